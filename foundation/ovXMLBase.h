#pragma once
// The abstract XML writer shared by TXMLUnicode and TXML, and the one text form of every
// value that either document stores. The forms never depend on the user's locale.

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/ovStreams.h"

// Days since 30-12-1899 in the integral part, the time of day in the fraction (the time of
// a negative value is taken from the absolute fraction).
using TDateTime = double;

// Number and date settings of the XML documents. Only these fields are ever consulted;
// they are fixed, whatever the locale says.
struct TFormatSettings {
  wchar_t DecimalSeparator;
  wchar_t DateSeparator;
  wchar_t TimeSeparator;
  const wchar_t* ShortDateFormat;
  const wchar_t* ShortTimeFormat;
};

inline constexpr TFormatSettings XMLFormatSettings{L'.', L'-', L':', L"dd-mm-yyyy", L"hh:nn:ss"};

// ---- Value forms (writing) -------------------------------------------------------------

std::wstring XMLBoolToStr(bool Value);      // "1" / "0"
std::wstring XMLIntToStr(int64_t Value);    // decimal
std::wstring XMLUIntToStr(uint64_t Value);  // unsigned decimal
// General float: at most 15 significant digits, plain from 1E-4 up to below 1E15.
// NaN and infinities give "NAN", "INF" and "-INF", which the readers refuse.
std::wstring XMLFloatToStr(long double Value);
// Fixed float with Digits decimals (0..18), 18 significant digits.
std::wstring XMLFloatToStrF(long double Value, int32_t Digits);
std::wstring XMLGUIDToStr(const GUID& Value);  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
std::wstring XMLColorToStr(uint32_t Value);    // RRGGBB from 0x00BBGGRR
std::wstring XMLHexToStr(uint32_t Value);      // 32-bit hexadecimal, no prefix
std::wstring XMLHex64ToStr(int64_t Value);     // 64-bit two's complement hexadecimal
// "dd-mm-yyyy hh:nn:ss": rounded to whole milliseconds first, milliseconds not written.
// A name the building operations of both documents accept: it must read back as the same
// single name (the parsers cut names at blanks, take "/" as markup, a leading "!" or "?" and a
// trailing "?" as a declaration or processing instruction).
bool XMLIsValidName(const std::wstring& Name);

// Proleptic Gregorian calendar: days since 01-01-1970 from a date, and back.
int64_t DaysFromCivil(int64_t Year, int64_t Month, int64_t Day);
void CivilFromDays(int64_t Days, int64_t& Year, int64_t& Month, int64_t& Day);

// A date-time as calendar fields, rounded to whole milliseconds (the time of a negative value
// comes from its absolute fraction); false for a value that is no date of the years 1 to 9999.
bool DateTimeToSystemTime(TDateTime Value, SYSTEMTIME& St);
TDateTime SystemTimeToDateTime(const SYSTEMTIME& St);

// A value that is no date of the years 1 to 9999 gives XMLInvalidDateTime.
std::wstring XMLDateTimeToStr(TDateTime Value);
inline constexpr const wchar_t* XMLInvalidDateTime = L"00-00-0000 00:00:00";
// ISO 8601 with milliseconds: "Z" when IsUTC, else the local zone's offset at that time.
std::wstring XMLISODateTimeToStr(TDateTime Value, bool IsUTC);
// As above with an explicit offset in minutes east of UTC (0 gives "Z").
std::wstring XMLISODateTimeToStrOffset(TDateTime Value, int32_t OffsetMinutes);

// ---- Value forms (reading) -------------------------------------------------------------

// The integer rule: leading spaces, optional "+"/"-", then decimal digits, or hexadecimal
// digits after "x", "X", "$", "0x" or "0X"; nothing may follow. 32-bit: signed range for
// decimal, at most 8 hexadecimal digits (from 80000000 negative). 64-bit likewise with 16.
bool XMLTryStrToInt(const std::wstring& S, int32_t& Value);
bool XMLTryStrToInt64(const std::wstring& S, int64_t& Value);
// The integer rule, else hexadecimal digits alone (the form hex values are stored in).
bool XMLTryIntOrHex(const std::wstring& S, int32_t& Value);
bool XMLTryIntOrHex64(const std::wstring& S, int64_t& Value);
// Decimal number with "." (blanks around allowed, optional exponent); no NaN or infinity.
bool XMLTryStrToFloat(const std::wstring& S, long double& Value);
// "d-m-yyyy", "d-m-yyyy h:n[:s[.z]]" or "h:n[:s[.z]]" with the XML separators.
bool XMLTryStrToDateTime(const std::wstring& S, TDateTime& Value);
// Strict: exactly 38 characters, braces, hexadecimal digits of either case, dashes.
bool XMLTryStrToGUID(const std::wstring& S, GUID& Value);

// Trims the characters from 0 to 32 at both ends.
std::wstring XMLTrim(const std::wstring& S);
std::string XMLTrim(const std::string& S);

// ---- Text conversions shared by both documents -----------------------------------------

std::wstring XMLAnsiToWide(const std::string& S);  // system ANSI code page
std::string XMLWideToAnsi(const std::wstring& S);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string XMLWideToUTF8(const std::wstring& S);
void XMLAppendUTF8(std::string& Dest, const wchar_t* S, size_t Len);
// UTF-8 to UTF-16; each byte that is not part of a valid sequence becomes U+FFFD.
std::wstring XMLUTF8ToWide(const char* S, size_t Len);
inline std::wstring XMLUTF8ToWide(const std::string& S) {
  return XMLUTF8ToWide(S.data(), S.size());
}

// ---- The writer interface --------------------------------------------------------------

// Every operation is abstract. The virtual overloads take exact types only; the inline
// forwarders catch the literal and platform types that would otherwise convert silently
// (a string literal to bool, a double to an integer), and every other argument type is
// rejected at compile time by the deleted templates.
class TXMLBase {
public:
  virtual ~TXMLBase() = default;

  virtual void AddAttrib(const std::wstring& Name, const std::wstring& Value) = 0;
  virtual void AddAttrib(const std::wstring& Name, bool Value) = 0;
  virtual void AddAttrib(const std::wstring& Name, int32_t Value) = 0;
  virtual void AddAttrib(const std::wstring& Name, long double Value) = 0;
  virtual void AddAttrib(const std::wstring& Name, long double Value, int32_t Digits) = 0;
  virtual void AddAttrib(const std::wstring& Name, int64_t Value) = 0;
  virtual void AddAttrib(const std::wstring& Name, const GUID& Value) = 0;
  virtual void AddAttribColor(const std::wstring& Name, uint32_t Value) = 0;
  virtual void AddAttribHex(const std::wstring& Name, int32_t Value) = 0;
  virtual void CreateElement(const std::wstring& Name, const std::wstring& Value) = 0;
  virtual void CloseElement() = 0;
  virtual void WriteElement(const std::wstring& Name, const std::wstring& Value) = 0;
  virtual void WriteElement(const std::wstring& Name, const std::string& Value) = 0;
  virtual void WriteElement(const std::wstring& Name, int32_t Value) = 0;
  virtual void WriteElement(const std::wstring& Name, int64_t Value) = 0;
  virtual void WriteElement(const std::wstring& Name, uint32_t Value) = 0;
  virtual void WriteElement(const std::wstring& Name, long double Value) = 0;
  virtual void WriteElement(const std::wstring& Name, bool Value) = 0;
  virtual void WriteElement(const std::wstring& Name, uint16_t Value) = 0;
  virtual void WriteElement(const std::wstring& Name, const GUID& Value) = 0;
  virtual void WriteHex(const std::wstring& Name, uint32_t Value) = 0;
  virtual void WriteHex(const std::wstring& Name, int64_t Value) = 0;
  virtual void WriteDateTime(const std::wstring& Name, TDateTime Value) = 0;
  virtual bool SaveToStream(TStream& Stream, bool IncludeCRLF) = 0;

  // Forwarders (derived classes bring them in with using-declarations).
  void AddAttrib(const std::wstring& Name, const wchar_t* Value) {
    AddAttrib(Name, std::wstring(Value ? Value : L""));
  }
  void AddAttrib(const std::wstring& Name, double Value) {
    AddAttrib(Name, static_cast<long double>(Value));
  }
  void AddAttrib(const std::wstring& Name, double Value, int32_t Digits) {
    AddAttrib(Name, static_cast<long double>(Value), Digits);
  }
  void AddAttrib(const std::wstring& Name, long Value) {
    AddAttrib(Name, static_cast<int32_t>(Value));
  }
  template <class T>
  void AddAttrib(const std::wstring& Name, T Value) = delete;
  template <class T>
  void AddAttrib(const std::wstring& Name, T Value, int32_t Digits) = delete;

  void WriteElement(const std::wstring& Name, const wchar_t* Value) {
    WriteElement(Name, std::wstring(Value ? Value : L""));
  }
  void WriteElement(const std::wstring& Name, const char* Value) {
    WriteElement(Name, std::string(Value ? Value : ""));
  }
  void WriteElement(const std::wstring& Name, double Value) {
    WriteElement(Name, static_cast<long double>(Value));
  }
  void WriteElement(const std::wstring& Name, long Value) {
    WriteElement(Name, static_cast<int32_t>(Value));
  }
  void WriteElement(const std::wstring& Name, unsigned long Value) {
    WriteElement(Name, static_cast<uint32_t>(Value));
  }
  template <class T>
  void WriteElement(const std::wstring& Name, T Value) = delete;

  void WriteHex(const std::wstring& Name, int32_t Value) {
    WriteHex(Name, static_cast<uint32_t>(Value));
  }
  void WriteHex(const std::wstring& Name, unsigned long Value) {
    WriteHex(Name, static_cast<uint32_t>(Value));
  }
  template <class T>
  void WriteHex(const std::wstring& Name, T Value) = delete;
};
