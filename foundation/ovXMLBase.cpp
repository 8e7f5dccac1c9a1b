/*
 * Converts values to and from the text forms the XML writer and reader use: decimal, hex, float,
 * GUID, color and date-time, plus UTF-8/UTF-16 conversion, trimming and name checks. The float
 * writers get their digits from SignificantDigits and lay them out in fixed or scientific form.
 * XMLTryStrToFloat gathers significant digits and a power of ten and passes them to
 * DecimalToExtended, a big-integer routine that rounds to the nearest extended float. Date-times
 * are day numbers with a time fraction, mapped to calendar parts through DecodeRounded,
 * CivilFromDays and DaysFromCivil. The readers take their separators from XMLFormatSettings.
 */
#include "foundation/ovXMLBase.h"

#include "foundation/ovStringTools.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// ---- compile-time proof that no argument lands in the wrong overload -------------------

template <class T>
concept AttribTakes = requires(TXMLBase& X, T V) {
  // True when some AddAttrib overload accepts a T after a wide name; the static_asserts below use
  // it to pin overload resolution.
  X.AddAttrib(std::wstring(), V);
};
template <class T>
concept ElementTakes = requires(TXMLBase& X, T V) {
  X.WriteElement(std::wstring(), V);
};
template <class T>
concept HexTakes = requires(TXMLBase& X, T V) {
  X.WriteHex(std::wstring(), V);
};

// Each assertion breaks the build if a change to TXMLBase's overloads lets one of these argument
// types slip into an unintended overload, or stops a listed type from being accepted.
static_assert(!AttribTakes<const char*>, "an 8-bit literal must not become a Boolean attribute");
static_assert(!AttribTakes<std::string>);
static_assert(!AttribTakes<unsigned int>, "unsigned values must pick their form explicitly");
static_assert(!AttribTakes<float>);
static_assert(!AttribTakes<std::nullptr_t>);
// The accepted side: these types must still find an overload, so removing one also fails the
// build.
static_assert(AttribTakes<const wchar_t*> && AttribTakes<double> && AttribTakes<bool> &&
              AttribTakes<int>);
// These types must not compile with WriteElement, so callers convert to one of the widths the
// overloads list.
static_assert(!ElementTakes<float> && !ElementTakes<char> && !ElementTakes<std::nullptr_t>);
static_assert(!ElementTakes<unsigned long long> && !ElementTakes<short>);
static_assert(ElementTakes<const char*> && ElementTakes<const wchar_t*> && ElementTakes<double>);
static_assert(!HexTakes<double> && !HexTakes<const char*> && !HexTakes<bool>);

// Index 0 to 15 gives the uppercase hex digit; shared by the GUID, color and hex writers.
constexpr wchar_t HexDigits[] = L"0123456789ABCDEF";

// Decimal digits of |Value| rounded to Count significant digits, and the decimal exponent
// of the first digit. The C runtime only supplies the digits, never a separator.
void SignificantDigits(long double Value, int Count, std::string& Digits, int& Exponent) {
  char Buf[128];
  // "%.*Le" with Count-1 decimals prints exactly Count significant digits in d.ddde±x form, and
  // fabs keeps any sign out. Example: 1234.5 with Count 3 prints "1.23e+03", giving Digits "123"
  // and Exponent 3.
  __mingw_snprintf(Buf, sizeof Buf, "%.*Le", Count - 1, std::fabs(Value));
  Digits.clear();
  const char* P = Buf;
  // Only digits are kept, so whatever separator the runtime prints between them is skipped.
  for (; *P && *P != 'e' && *P != 'E'; ++P)
    if (*P >= '0' && *P <= '9') Digits += *P;
  Exponent = 0;
  // The text after the 'e', such as "+03", gives the exponent.
  if (*P) TryStrToInt(std::string_view(P + 1), Exponent);
}

// Each byte becomes the wide unit of the same value; only used on strings built from digits, '.',
// '-' and 'E'.
std::wstring Widen(const std::string& S) { return std::wstring(S.begin(), S.end()); }

// NaN gives "NAN"; an infinity gets "-INF" or "INF" by its sign.
std::wstring NonFinite(long double Value) {
  if (std::isnan(Value)) return L"NAN";
  return Value < 0 ? L"-INF" : L"INF";
}

// Trailing zeros go, but one digit always stays; Digits must not be empty. Example: Digits
// "120000", Exponent 20, Negative gives "-1.2E20".
std::wstring Scientific(bool Negative, std::string Digits, int Exponent) {
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
  std::string R = Negative ? "-" : "";
  R += Digits[0];
  if (Digits.size() > 1) {
    R += '.';
    R.append(Digits, 1);
  }
  R += 'E';
  R += std::to_string(Exponent);
  return Widen(R);
}

// Lets XMLFloatToStrF drop the minus sign when rounding printed only zeros, so -0.001 with 2
// digits gives "0.00", not "-0.00".
bool HasNonZeroDigit(const std::wstring& S) {
  for (wchar_t C : S)
    if (C >= L'1' && C <= L'9') return true;
  return false;
}

constexpr int64_t UnixEpochDay = 25569;  // 01-01-1970 as a date-time day number
constexpr int64_t MinDay = -693593;      // 01-01-0001
constexpr int64_t MaxDay = 2958465;      // 31-12-9999
constexpr int64_t MsPerDay = 86400000;

struct TDateTimeParts {
  int Year, Month, Day, Hour, Minute, Second, MSec;
};

// Rounds to whole milliseconds first, so 23:59:59.9996 becomes the next midnight; the time of
// a negative value comes from its absolute fraction.
bool DecodeRounded(TDateTime Value, TDateTimeParts& P) {
  // NaN and infinities have no date.
  if (!std::isfinite(Value)) return false;
  double DayPart = std::trunc(Value);
  // Checked before the cast to int64_t so a huge value cannot overflow it; the one-day slack on
  // each side is there because rounding the time can move the day by one, and the exact range is
  // checked after that.
  if (DayPart < MinDay - 1 || DayPart > MaxDay + 1) return false;
  // The time comes from the absolute fraction: -1.25 has DayPart -1 and fraction 0.25, so 06:00 on
  // day -1.
  int64_t Ms = static_cast<int64_t>(std::nearbyint(std::fabs(Value - DayPart) * MsPerDay));
  int64_t Day = static_cast<int64_t>(DayPart);
  // A fraction that rounds to a full day moves to the next midnight: 2.9999999999 gives 86400000
  // ms, so day 3 at 00:00:00.000.
  if (Ms >= MsPerDay) {
    Ms -= MsPerDay;
    ++Day;
  }
  if (Day < MinDay || Day > MaxDay) return false;
  int64_t Year, Month, DayOfMonth;
  // CivilFromDays counts from 1970-01-01, hence the shift by UnixEpochDay.
  CivilFromDays(Day - UnixEpochDay, Year, Month, DayOfMonth);
  P.Year = static_cast<int>(Year);
  P.Month = static_cast<int>(Month);
  P.Day = static_cast<int>(DayOfMonth);
  // Ms is below MsPerDay here, so Hour stays within 0 to 23.
  P.Hour = static_cast<int>(Ms / 3600000);
  P.Minute = static_cast<int>(Ms / 60000 % 60);
  P.Second = static_cast<int>(Ms / 1000 % 60);
  P.MSec = static_cast<int>(Ms % 1000);
  return true;
}

bool IsDigit(wchar_t C) { return C >= L'0' && C <= L'9'; }

// Reads 1 to MaxLen decimal digits at I.
bool ReadNumber(const std::wstring& S, size_t& I, int MaxLen, int& Value, int* Len = nullptr) {
  int Count = 0;
  Value = 0;
  while (I < S.size() && IsDigit(S[I]) && Count < MaxLen) {
    Value = Value * 10 + (S[I++] - L'0');
    ++Count;
  }
  if (Len) *Len = Count;
  return Count > 0 && !(I < S.size() && IsDigit(S[I]));
}

// ---- correctly rounded decimal to extended float ----------------------------------------

// A non-negative integer in 32-bit limbs, lowest first, without high zero limbs.
using TBigNum = std::vector<uint32_t>;

// N = N * Factor + Add, the last carry becoming a new top limb; an empty N with Add 0 stays empty,
// keeping zero as the empty vector.
void MulAdd(TBigNum& N, uint32_t Factor, uint32_t Add) {
  uint64_t Carry = Add;
  for (uint32_t& Limb : N) {
    const uint64_t V = uint64_t{Limb} * Factor + Carry;
    Limb = static_cast<uint32_t>(V);
    Carry = V >> 32;
  }
  if (Carry) N.push_back(static_cast<uint32_t>(Carry));
}

// Multiplies by 10^Count in steps of 10^9, the largest power of ten that fits in a limb; a Count
// of zero or less leaves N as it is.
void MulPow10(TBigNum& N, int64_t Count) {
  static constexpr uint32_t Pow10[] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};
  for (; Count >= 9; Count -= 9) MulAdd(N, Pow10[9], 0);
  if (Count > 0) MulAdd(N, Pow10[Count], 0);
}

// Number of significant bits, 0 for zero; {5} gives 3, {0, 1} gives 33.
int64_t BitLength(const TBigNum& N) {
  if (N.empty()) return 0;
  uint32_t Top = N.back();
  int64_t Bits = static_cast<int64_t>(N.size() - 1) * 32;
  while (Top) {
    ++Bits;
    Top >>= 1;
  }
  return Bits;
}

// Bits above the top limb read as 0.
bool BitAt(const TBigNum& N, int64_t I) {
  const size_t Limb = static_cast<size_t>(I / 32);
  return Limb < N.size() && (N[Limb] >> (I % 32)) & 1;
}

bool AnyBitBelow(const TBigNum& N, int64_t I) {
  for (size_t Limb = 0; Limb < N.size() && static_cast<int64_t>(Limb) * 32 < I; ++Limb) {
    const int64_t Left = I - static_cast<int64_t>(Limb) * 32;
    const uint32_t Mask = Left >= 32 ? 0xFFFFFFFFu : (1u << Left) - 1;
    if (N[Limb] & Mask) return true;
  }
  return false;
}

// Whole zero limbs are inserted at the bottom, then the remaining bits move up with the high bits
// carried into the next limb; zero stays empty.
void ShiftLeft(TBigNum& N, int64_t Bits) {
  if (N.empty() || Bits <= 0) return;
  const size_t Limbs = static_cast<size_t>(Bits / 32);
  const int Rest = static_cast<int>(Bits % 32);
  N.insert(N.begin(), Limbs, 0);
  if (Rest) {
    uint32_t Carry = 0;
    for (size_t I = Limbs; I < N.size(); ++I) {
      const uint32_t V = N[I];
      N[I] = (V << Rest) | Carry;
      Carry = V >> (32 - Rest);
    }
    if (Carry) N.push_back(Carry);
  }
}

// Halves N and drops a top limb that became zero, keeping the no-high-zero-limb form Compare
// relies on.
void ShiftRightOne(TBigNum& N) {
  for (size_t I = 0; I < N.size(); ++I)
    N[I] = (N[I] >> 1) | (I + 1 < N.size() ? N[I + 1] << 31 : 0);
  if (!N.empty() && N.back() == 0) N.pop_back();
}

// Because neither number has high zero limbs, the longer one is the larger.
int Compare(const TBigNum& A, const TBigNum& B) {
  if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
  for (size_t I = A.size(); I > 0; --I)
    if (A[I - 1] != B[I - 1]) return A[I - 1] < B[I - 1] ? -1 : 1;
  return 0;
}

// The borrow is always 0 or 1; high zero limbs left by the subtraction are trimmed.
void Subtract(TBigNum& A, const TBigNum& B) {  // A >= B
  int64_t Borrow = 0;
  for (size_t I = 0; I < A.size(); ++I) {
    int64_t V = int64_t{A[I]} - (I < B.size() ? int64_t{B[I]} : 0) - Borrow;
    Borrow = V < 0;
    A[I] = static_cast<uint32_t>(V + (Borrow << 32));
  }
  while (!A.empty() && A.back() == 0) A.pop_back();
}

// Significant digits beyond which a decimal cannot change the rounding of an extended float
// (its halfway points have fewer); the rest only counts as "something more".
constexpr size_t MaxSignificantDigits = 12000;

// Digits (significant, no leading zero) times 10^Exp10, rounded to the nearest extended float
// with ties to even. False when the result is beyond the largest finite value.
bool DecimalToExtended(const std::string& Digits, int64_t Exp10, long double& Value) {
  // Empty Digits means the value is zero.
  Value = 0;
  if (Digits.empty()) return true;
  // Short forms, such as every value the writers write: both operands are exact, so the one
  // multiplication or division rounds correctly.
  if (Digits.size() <= 19 && Exp10 >= -27 && Exp10 <= 27) {
    // Up to 19 digits fit in uint64_t, and 10^27 is exact in the 64-bit significand. Example:
    // "125" with Exp10 -2 gives 125 / 100 = 1.25.
    uint64_t D = 0;
    for (char C : Digits) D = D * 10 + uint64_t(C - '0');
    long double Scale = 1;
    for (int64_t I = 0; I < (Exp10 < 0 ? -Exp10 : Exp10); ++I) Scale *= 10;
    Value = Exp10 < 0 ? static_cast<long double>(D) / Scale : static_cast<long double>(D) * Scale;
    return true;
  }
  // Number of digits before the decimal point: "15" with Exp10 3 is 15000, Magnitude 5.
  const int64_t Magnitude = static_cast<int64_t>(Digits.size()) + Exp10;  // 10^(M-1) <= x < 10^M
  // Such a value is at least 10^(LDBL_MAX_10_EXP + 1), beyond the largest finite long double.
  if (Magnitude > LDBL_MAX_10_EXP + 1) return false;
  if (Magnitude < LDBL_MIN_10_EXP - 30) return true;  // below half the smallest subnormal

  TBigNum Q;
  // Q is built from chunks of up to 9 digits; Scale ends as 10 to the chunk length, so a short
  // last chunk shifts Q correctly: "1234567891" goes in as 123456789, then times 10 plus 1.
  for (size_t I = 0; I < Digits.size(); I += 9) {
    const size_t End = std::min(Digits.size(), I + 9);
    uint32_t Chunk = 0;
    uint32_t Scale = 1;
    for (size_t J = I; J < End; ++J, Scale *= 10) Chunk = Chunk * 10 + uint32_t(Digits[J] - '0');
    MulAdd(Q, Scale, Chunk);
  }
  int64_t Exp2 = 0;
  bool Sticky = false;
  // A non-negative power keeps Q an exact integer, with Exp2 0 and no remainder.
  if (Exp10 >= 0) {
    MulPow10(Q, Exp10);
  } else {
    // Q / 10^-Exp10 as a quotient of 66 or 67 bits times 2^Exp2, and whether a remainder is left.
    TBigNum Divisor{1};
    MulPow10(Divisor, -Exp10);
    // The shift makes Q 66 bits longer than the divisor, so the quotient lies in [2^65, 2^67):
    // more bits than the 64-bit significand plus a rounding bit.
    Exp2 = BitLength(Q) - BitLength(Divisor) - 66;
    if (Exp2 < 0)
      ShiftLeft(Q, -Exp2);
    else
      ShiftLeft(Divisor, Exp2);
    TBigNum Quotient;
    // Restoring long division: the divisor starts 67 bits up and halves each step, producing
    // quotient bits 67 down to 0.
    ShiftLeft(Divisor, 67);
    for (int Bit = 67; Bit >= 0; --Bit) {
      ShiftLeft(Quotient, 1);
      if (Compare(Q, Divisor) >= 0) {
        Subtract(Q, Divisor);
        if (Quotient.empty()) Quotient.push_back(0);
        Quotient[0] |= 1;
      }
      ShiftRightOne(Divisor);
    }
    // A non-zero remainder makes the quotient inexact, which decides a rounding that would
    // otherwise look like a tie.
    Sticky = !Q.empty();
    Q = std::move(Quotient);
  }

  // Keep as many bits as the format holds at this exponent (fewer for a subnormal).
  const int64_t Length = BitLength(Q);
  // Leading is the binary exponent of the top bit; below the normal range Precision shrinks by one
  // bit per step, as a subnormal does.
  const int64_t Leading = Length - 1 + Exp2;
  const int64_t Precision =
      std::min<int64_t>(LDBL_MANT_DIG, Leading - (LDBL_MIN_EXP - 1) + LDBL_MANT_DIG);
  // A negative Precision means the value is below half the smallest subnormal and rounds to zero.
  if (Precision < 0) return true;
  const int64_t Drop = Length - Precision;
  uint64_t Mantissa = 0;
  // Takes the top Precision bits; when Q is shorter than that, all of its bits.
  for (int64_t I = Length - 1; I >= std::max<int64_t>(Drop, 0); --I)
    Mantissa = (Mantissa << 1) | (BitAt(Q, I) ? 1 : 0);
  long double Rounded = static_cast<long double>(Mantissa);
  // Round half to even: round up when the first dropped bit is 1 and either anything lies below it
  // (remainder or lower bits) or the kept part is odd.
  if (Drop > 0 && BitAt(Q, Drop - 1) && (Sticky || AnyBitBelow(Q, Drop - 1) || (Mantissa & 1)))
    Rounded += 1;  // exact: at most 2^64, which the format holds
  // A round-up to 2^64 is handled by ldexp as the next power of two; an overflow to infinity
  // returns false.
  Value = std::ldexp(Rounded, static_cast<int>(Exp2 + std::max<int64_t>(Drop, 0)));
  return std::isfinite(Value);
}
}  // namespace

// ---- writing forms ---------------------------------------------------------------------

std::wstring XMLBoolToStr(bool Value) { return Value ? L"1" : L"0"; }

std::wstring XMLIntToStr(int64_t Value) {
  // Negating in unsigned arithmetic also covers INT64_MIN, giving magnitude 9223372036854775808.
  const uint64_t Magnitude =
      Value < 0 ? uint64_t(0) - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  std::wstring S = XMLUIntToStr(Magnitude);
  return Value < 0 ? L"-" + S : S;
}

std::wstring XMLUIntToStr(uint64_t Value) {
  // 24 units hold the 20 digits of the largest uint64_t; digits are written right to left.
  wchar_t Buf[24];
  wchar_t* P = Buf + 24;
  do {
    *--P = static_cast<wchar_t>(L'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  return std::wstring(P, Buf + 24);
}

// 15 significant digits with trailing zeros removed; fixed layout for exponents -4 to 14,
// scientific otherwise. 0.000123 gives "0.000123", 1234.5 gives "1234.5", 1e15 gives "1E15". The
// point is always '.'.
std::wstring XMLFloatToStr(long double Value) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  if (Value == 0) return L"0";
  std::string Digits;
  int Exponent;
  SignificantDigits(Value, 15, Digits, Exponent);
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
  const bool Negative = Value < 0;
  if (Exponent < -4 || Exponent >= 15) return Scientific(Negative, Digits, Exponent);
  std::string R = Negative ? "-" : "";
  if (Exponent < 0) {
    R += "0.";
    // A first digit at exponent -4 needs three zeros after "0.".
    R.append(static_cast<size_t>(-Exponent - 1), '0');
    R += Digits;
  } else {
    const size_t IntLen = static_cast<size_t>(Exponent) + 1;
    // Digits shorter than the integer part are padded with zeros: "12" at exponent 4 gives
    // "12000".
    if (Digits.size() <= IntLen) {
      R += Digits;
      R.append(IntLen - Digits.size(), '0');
    } else {
      R.append(Digits, 0, IntLen);
      R += '.';
      R.append(Digits, IntLen);
    }
  }
  return Widen(R);
}

// Digits is clamped to 0 through 18 decimals. A value whose digits fit in 18 significant ones is
// printed by the runtime; otherwise the 18 digits are padded with zeros. Example: 1.5 with 18
// decimals needs 19, so the else branch gives "1.500000000000000000".
std::wstring XMLFloatToStrF(long double Value, int32_t Digits) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  if (Digits < 0) Digits = 0;
  if (Digits > 18) Digits = 18;
  std::string D18;
  int Exponent = 0;
  if (Value != 0) SignificantDigits(Value, 18, D18, Exponent);
  const bool Negative = Value < 0;
  // 10^18 and above are written in scientific form, ignoring Digits.
  if (Value != 0 && Exponent >= 18) return Scientific(Negative, D18, Exponent);
  std::wstring R;
  if (Value == 0 || Exponent + 1 + Digits <= 18) {
    char Buf[96];
    __mingw_snprintf(Buf, sizeof Buf, "%.*Lf", static_cast<int>(Digits), std::fabs(Value));
    for (const char* P = Buf; *P; ++P)
      R += (*P >= '0' && *P <= '9') ? static_cast<wchar_t>(*P) : L'.';
  } else {
    // More digits asked than 18 significant ones: the rest are zeros.
    const size_t IntLen = static_cast<size_t>(Exponent) + 1;
    std::string Frac = D18.substr(IntLen);
    Frac.resize(static_cast<size_t>(Digits), '0');
    std::string Plain = D18.substr(0, IntLen);
    if (Digits > 0) {
      Plain += '.';
      Plain += Frac;
    }
    R = Widen(Plain);
  }
  return Negative && HasNonZeroDigit(R) ? L"-" + R : R;
}

// Braced 8-4-4-4-12 uppercase form, 38 characters; Data4 bytes are written in order, and
// XMLTryStrToGUID reads this layout back.
std::wstring XMLGUIDToStr(const GUID& Value) {
  std::wstring S;
  S.reserve(38);
  auto Hex = [&S](uint64_t V, int Digits) {
    for (int I = Digits - 1; I >= 0; --I) S += HexDigits[(V >> (I * 4)) & 15];
  };
  S += L'{';
  Hex(Value.Data1, 8);
  S += L'-';
  Hex(Value.Data2, 4);
  S += L'-';
  Hex(Value.Data3, 4);
  S += L'-';
  Hex(Value.Data4[0], 2);
  Hex(Value.Data4[1], 2);
  S += L'-';
  for (int I = 2; I < 8; ++I) Hex(Value.Data4[I], 2);
  S += L'}';
  return S;
}

// Lowest byte first and the top byte ignored: 0x00112233 gives "332211".
std::wstring XMLColorToStr(uint32_t Value) {
  std::wstring S;
  for (int Byte = 0; Byte < 3; ++Byte) {
    const uint32_t B = (Value >> (Byte * 8)) & 0xFF;
    S += HexDigits[B >> 4];
    S += HexDigits[B & 15];
  }
  return S;
}

// Widened as unsigned, so the top bit never produces a sign.
std::wstring XMLHexToStr(uint32_t Value) { return XMLHex64ToStr(static_cast<int64_t>(Value)); }

// Uppercase with no prefix or padding; a negative value shows all 16 two's-complement digits, -1
// giving "FFFFFFFFFFFFFFFF".
std::wstring XMLHex64ToStr(int64_t Value) {
  uint64_t V = static_cast<uint64_t>(Value);
  wchar_t Buf[16];
  wchar_t* P = Buf + 16;
  do {
    *--P = HexDigits[V & 15];
    V >>= 4;
  } while (V != 0);
  return std::wstring(P, Buf + 16);
}

// Day, month, year and time with XMLFormatSettings separators and no milliseconds; a value
// DecodeRounded rejects gives XMLInvalidDateTime.
std::wstring XMLDateTimeToStr(TDateTime Value) {
  TDateTimeParts P;
  if (!DecodeRounded(Value, P)) return XMLInvalidDateTime;
  std::wstring S;
  S.reserve(19);
  AppendZeroPadded(S, P.Day, 2);
  S += XMLFormatSettings.DateSeparator;
  AppendZeroPadded(S, P.Month, 2);
  S += XMLFormatSettings.DateSeparator;
  AppendZeroPadded(S, P.Year, 4);
  S += L' ';
  AppendZeroPadded(S, P.Hour, 2);
  S += XMLFormatSettings.TimeSeparator;
  AppendZeroPadded(S, P.Minute, 2);
  S += XMLFormatSettings.TimeSeparator;
  AppendZeroPadded(S, P.Second, 2);
  return S;
}

// An undecodable value gives all-zero fields, "0000-00-00T00:00:00.000". A zero offset is written
// as 'Z'.
std::wstring XMLISODateTimeToStrOffset(TDateTime Value, int32_t OffsetMinutes) {
  TDateTimeParts P;
  if (!DecodeRounded(Value, P)) P = TDateTimeParts{0, 0, 0, 0, 0, 0, 0};
  std::wstring S;
  AppendZeroPadded(S, P.Year, 4);
  S += L'-';
  AppendZeroPadded(S, P.Month, 2);
  S += L'-';
  AppendZeroPadded(S, P.Day, 2);
  S += L'T';
  AppendZeroPadded(S, P.Hour, 2);
  S += L':';
  AppendZeroPadded(S, P.Minute, 2);
  S += L':';
  AppendZeroPadded(S, P.Second, 2);
  S += L'.';
  AppendZeroPadded(S, P.MSec, 3);
  if (OffsetMinutes == 0) {
    S += L'Z';
  } else {
    S += OffsetMinutes < 0 ? L'-' : L'+';
    const int Abs = OffsetMinutes < 0 ? -OffsetMinutes : OffsetMinutes;
    // An offset of -330 gives "-05:30"; hours are kept to two digits.
    AppendZeroPadded(S, Abs / 60 % 100, 2);
    S += L':';
    AppendZeroPadded(S, Abs % 60, 2);
  }
  return S;
}

// Local time: the offset is local minus UTC in FILETIME ticks of 100 ns, 600000000 to a minute.
// Years before 1601 are skipped since FILETIME starts there, and zeroing the milliseconds keeps
// the difference to whole minutes. When any step fails the offset stays 0 and the text ends in
// 'Z'.
std::wstring XMLISODateTimeToStr(TDateTime Value, bool IsUTC) {
  int32_t Offset = 0;
  SYSTEMTIME Local;
  if (!IsUTC && DateTimeToSystemTime(Value, Local) && Local.wYear >= 1601) {
    Local.wMilliseconds = 0;
    SYSTEMTIME Utc{};
    FILETIME FLocal, FUtc;
    if (TzSpecificLocalTimeToSystemTime(nullptr, &Local, &Utc) &&
        SystemTimeToFileTime(&Local, &FLocal) && SystemTimeToFileTime(&Utc, &FUtc)) {
      const int64_t L = static_cast<int64_t>(
          ULARGE_INTEGER{{FLocal.dwLowDateTime, FLocal.dwHighDateTime}}.QuadPart);
      const int64_t U =
          static_cast<int64_t>(ULARGE_INTEGER{{FUtc.dwLowDateTime, FUtc.dwHighDateTime}}.QuadPart);
      Offset = static_cast<int32_t>((L - U) / 600000000);
    }
  }
  return XMLISODateTimeToStrOffset(Value, Offset);
}

// ---- reading forms ---------------------------------------------------------------------

bool XMLTryStrToInt(const std::wstring& S, int32_t& Value) {
  // Accepts leading spaces and the hex form TryStrToInt admits under ifHex.
  return TryStrToInt(S, Value, ifLeadingSpaces | ifHex);
}

bool XMLTryStrToInt64(const std::wstring& S, int64_t& Value) {
  return TryStrToInt64(S, Value, ifLeadingSpaces | ifHex);
}

bool XMLTryIntOrHex(const std::wstring& S, int32_t& Value) {
  // Decimal is tried first, then bare hex digits, so "1F" gives 31 while "10" stays ten.
  return XMLTryStrToInt(S, Value) || TryStrToInt(S, Value, ifHexDigits);
}

bool XMLTryIntOrHex64(const std::wstring& S, int64_t& Value) {
  return XMLTryStrToInt64(S, Value) || TryStrToInt64(S, Value, ifHexDigits);
}

bool XMLTryStrToFloat(const std::wstring& Text, long double& Value) {
  // Trimmed text: optional sign, digits, optional fraction after
  // XMLFormatSettings.DecimalSeparator, optional exponent, nothing else. "-1.50e2" gives Digits
  // "15", Exp10 -1 after the zero trim, Exponent 2, so -150. On failure Value is left unchanged.
  const std::wstring S = XMLTrim(Text);
  size_t I = 0;
  const size_t N = S.size();
  bool Negative = false;
  if (I < N && (S[I] == L'+' || S[I] == L'-')) Negative = S[I++] == L'-';
  // The significant digits, at most MaxSignificantDigits of them and then one non-zero digit
  // when anything non-zero follows; Exp10 places the decimal point after them.
  std::string Digits;
  int64_t Exp10 = 0;
  bool AnyDigit = false;
  bool MoreNonZero = false;
  // Leading zeros are not kept, but in a fraction they still move the point: "0.005" gives Digits
  // "5", Exp10 -3.
  auto Take = [&](wchar_t C, bool Fraction) {
    AnyDigit = true;
    if (Digits.empty() && C == L'0') {
      if (Fraction) --Exp10;
      return;
    }
    if (Digits.size() < MaxSignificantDigits) {
      Digits += static_cast<char>(C);
      if (Fraction) --Exp10;
    } else {
      MoreNonZero = MoreNonZero || C != L'0';
      if (!Fraction) ++Exp10;
    }
  };
  for (; I < N && IsDigit(S[I]); ++I) Take(S[I], false);
  if (I < N && S[I] == XMLFormatSettings.DecimalSeparator)
    for (++I; I < N && IsDigit(S[I]); ++I) Take(S[I], true);
  // At least one digit is required, so "." and "e5" fail.
  if (!AnyDigit) return false;
  int64_t Exponent = 0;
  if (I < N && (S[I] == L'e' || S[I] == L'E')) {
    ++I;
    bool NegExp = false;
    if (I < N && (S[I] == L'+' || S[I] == L'-')) NegExp = S[I++] == L'-';
    if (I >= N || !IsDigit(S[I])) return false;
    for (; I < N && IsDigit(S[I]); ++I)
      if (Exponent < 1000000000) Exponent = Exponent * 10 + (S[I] - L'0');
    if (NegExp) Exponent = -Exponent;
  }
  if (I != N) return false;
  if (MoreNonZero) {
    // A 1 one place past the kept digits stands for the non-zero tail, so DecimalToExtended cannot
    // take the value for a tie.
    Digits += '1';
    --Exp10;
  }
  size_t Kept = Digits.size();
  while (Kept > 0 && Digits[Kept - 1] == '0') --Kept;
  Exp10 += static_cast<int64_t>(Digits.size() - Kept);
  Digits.resize(Kept);
  long double R;
  if (!DecimalToExtended(Digits, Exp10 + Exponent, R)) return false;
  Value = Negative ? -R : R;
  return true;
}

// The defaults are 30-12-1899, day 0, so a time on its own gives a value below 1. The text is a
// date, a time, or a date, spaces and a time.
bool XMLTryStrToDateTime(const std::wstring& Text, TDateTime& Value) {
  const std::wstring S = XMLTrim(Text);
  size_t I = 0;
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  bool HaveDate = false;
  // A date starts with digits followed by the date separator.
  size_t J = 0;
  while (J < S.size() && IsDigit(S[J])) ++J;
  if (J < S.size() && S[J] == XMLFormatSettings.DateSeparator) {
    int YearLen = 0;
    // Day and month take 1 or 2 digits, the year exactly 4.
    if (!ReadNumber(S, I, 2, Day) || I >= S.size() || S[I++] != XMLFormatSettings.DateSeparator)
      return false;
    if (!ReadNumber(S, I, 2, Month) || I >= S.size() || S[I++] != XMLFormatSettings.DateSeparator)
      return false;
    if (!ReadNumber(S, I, 4, Year, &YearLen) || YearLen != 4) return false;
    HaveDate = true;
    if (I < S.size()) {
      if (S[I] != L' ') return false;
      while (I < S.size() && S[I] == L' ') ++I;
    }
  }
  // Hour and minute, then optional seconds and milliseconds; one to three millisecond digits are
  // scaled, so ".5" is 500.
  if (I < S.size()) {
    if (!ReadNumber(S, I, 2, Hour) || I >= S.size() || S[I++] != XMLFormatSettings.TimeSeparator)
      return false;
    if (!ReadNumber(S, I, 2, Minute)) return false;
    if (I < S.size() && S[I] == XMLFormatSettings.TimeSeparator) {
      ++I;
      if (!ReadNumber(S, I, 2, Second)) return false;
      if (I < S.size() && S[I] == XMLFormatSettings.DecimalSeparator) {
        ++I;
        int Len = 0;
        if (!ReadNumber(S, I, 3, MSec, &Len)) return false;
        for (; Len < 3; ++Len) MSec *= 10;
      }
    }
    // Anything left after the time fails the whole read.
    if (I != S.size()) return false;
  } else if (!HaveDate) {
    // Neither a date nor a time, such as an empty text.
    return false;
  }
  static constexpr int DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 29 February passes only in a leap year; seconds above 59 are rejected.
  if (Year < 1 || Month < 1 || Month > 12 || Day < 1) return false;
  const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  if (Day > DaysIn[Month - 1] + (Month == 2 && Leap ? 1 : 0)) return false;
  if (Hour > 23 || Minute > 59 || Second > 59) return false;
  const double Days = static_cast<double>(DaysFromCivil(Year, Month, Day) + UnixEpochDay);
  const double Time = (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + MSec) / MsPerDay;
  // For negative days the time is subtracted, the same form DecodeRounded expects: 29-12-1899
  // 12:00 gives -1 - 0.5 = -1.5.
  Value = Days < 0 ? Days - Time : Days + Time;
  return true;
}

bool XMLTryStrToGUID(const std::wstring& S, GUID& Value) {
  // Exactly 38 characters with braces and dashes at fixed positions; the 16 bytes fill Data1 to
  // Data3 high byte first, then Data4 in order.
  if (S.size() != 38 || S[0] != L'{' || S[37] != L'}') return false;
  uint8_t Bytes[16];
  int Count = 0;
  for (size_t I = 1; I < 37;) {
    if (I == 9 || I == 14 || I == 19 || I == 24) {
      if (S[I] != L'-') return false;
      ++I;
      continue;
    }
    const int Hi = HexDigitValue(S[I]), Lo = HexDigitValue(S[I + 1]);
    if (Hi < 0 || Lo < 0) return false;
    Bytes[Count++] = static_cast<uint8_t>(Hi << 4 | Lo);
    I += 2;
  }
  Value.Data1 = static_cast<unsigned long>(Bytes[0]) << 24 |
                static_cast<unsigned long>(Bytes[1]) << 16 |
                static_cast<unsigned long>(Bytes[2]) << 8 | Bytes[3];
  Value.Data2 = static_cast<unsigned short>(Bytes[4] << 8 | Bytes[5]);
  Value.Data3 = static_cast<unsigned short>(Bytes[6] << 8 | Bytes[7]);
  for (int I = 0; I < 8; ++I) Value.Data4[I] = Bytes[8 + I];
  return true;
}

// Every unit at or below a space is trimmed, control characters included.
std::wstring XMLTrim(const std::wstring& S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= L' ') ++B;
  while (E > B && S[E - 1] <= L' ') --E;
  return S.substr(B, E - B);
}

std::string XMLTrim(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return S.substr(B, E - B);
}

// ---- text conversions ------------------------------------------------------------------

std::wstring XMLAnsiToWide(const std::string& S) { return CodePageToWide(S, CP_ACP); }

// Uses the system ANSI code page, as XMLAnsiToWide does.
std::string XMLWideToAnsi(const std::wstring& S) { return WideToCodePage(S, CP_ACP); }

void XMLAppendUTF8(std::string& Dest, const wchar_t* S, size_t Len) {
  const size_t Start = Dest.size();
  // Three bytes per unit covers the worst case: a surrogate pair is two units that become four
  // bytes. The string is shrunk to the bytes written.
  Dest.resize(Start + Len * 3);  // the most one UTF-16 unit can take
  char* Out = Dest.data() + Start;
  for (size_t I = 0; I < Len; ++I) {
    uint32_t C = static_cast<uint16_t>(S[I]);
    if (C < 0x80) {
      *Out++ = static_cast<char>(C);
      continue;
    }
    if (C >= 0xD800 && C <= 0xDFFF) {
      if (C <= 0xDBFF && I + 1 < Len && static_cast<uint16_t>(S[I + 1]) >= 0xDC00 &&
          static_cast<uint16_t>(S[I + 1]) <= 0xDFFF) {
        // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x1F600,
        // written as F0 9F 98 80. A lone surrogate becomes U+FFFD.
        C = 0x10000 + ((C - 0xD800) << 10) + (static_cast<uint16_t>(S[++I]) - 0xDC00);
      } else {
        C = 0xFFFD;
      }
    }
    if (C < 0x800) {
      *Out++ = static_cast<char>(0xC0 | C >> 6);
    } else if (C < 0x10000) {
      *Out++ = static_cast<char>(0xE0 | C >> 12);
      *Out++ = static_cast<char>(0x80 | (C >> 6 & 0x3F));
    } else {
      *Out++ = static_cast<char>(0xF0 | C >> 18);
      *Out++ = static_cast<char>(0x80 | (C >> 12 & 0x3F));
      *Out++ = static_cast<char>(0x80 | (C >> 6 & 0x3F));
    }
    *Out++ = static_cast<char>(0x80 | (C & 0x3F));
  }
  Dest.resize(static_cast<size_t>(Out - Dest.data()));
}

std::string XMLWideToUTF8(const std::wstring& S) {
  std::string R;
  // The reserve fits ASCII text; longer output grows inside XMLAppendUTF8.
  R.reserve(S.size());
  XMLAppendUTF8(R, S.data(), S.size());
  return R;
}

std::wstring XMLUTF8ToWide(const char* S, size_t Len) {
  // A sequence of one to three bytes gives one unit and a four-byte one gives two, so no more
  // units than bytes are needed.
  std::wstring R(Len, L'\0');  // never more units than bytes
  wchar_t* Out = R.data();
  const auto* P = reinterpret_cast<const uint8_t*>(S);
  size_t I = 0;
  while (I < Len) {
    const uint8_t B = P[I];
    if (B < 0x80) {
      *Out++ = static_cast<wchar_t>(B);
      ++I;
      continue;
    }
    int More = 0;
    uint32_t C = 0, Min = 0;
    // C0, C1, F5 and higher, and stray continuation bytes are no lead byte; they leave More at 0
    // and become U+FFFD.
    if (B >= 0xC2 && B <= 0xDF) {
      More = 1;
      C = B & 0x1F;
      Min = 0x80;
    } else if (B >= 0xE0 && B <= 0xEF) {
      More = 2;
      C = B & 0x0F;
      Min = 0x800;
    } else if (B >= 0xF0 && B <= 0xF4) {
      More = 3;
      C = B & 0x07;
      Min = 0x10000;
    }
    bool Valid = More > 0;
    for (int K = 1; Valid && K <= More; ++K) {
      // A missing or wrong continuation byte makes the sequence invalid; only the lead byte is
      // consumed, so the next byte is read again as a possible lead.
      if (I + static_cast<size_t>(K) >= Len || (P[I + K] & 0xC0) != 0x80) {
        Valid = false;
      } else {
        C = C << 6 | (P[I + K] & 0x3F);
      }
    }
    // Overlong forms below Min, values past U+10FFFF and encoded surrogates are rejected.
    if (Valid && (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF))) Valid = false;
    if (!Valid) {
      *Out++ = static_cast<wchar_t>(0xFFFD);
      ++I;
      continue;
    }
    I += static_cast<size_t>(More) + 1;
    // Code points above U+FFFF are written as a surrogate pair.
    if (C >= 0x10000) {
      C -= 0x10000;
      *Out++ = static_cast<wchar_t>(0xD800 + (C >> 10));
      *Out++ = static_cast<wchar_t>(0xDC00 + (C & 0x3FF));
    } else {
      *Out++ = static_cast<wchar_t>(C);
    }
  }
  R.resize(static_cast<size_t>(Out - R.data()));
  return R;
}

void CivilFromDays(int64_t Days, int64_t& Year, int64_t& Month, int64_t& Day) {
  // Days since 1970-01-01 to a proleptic Gregorian date. The year is counted from March so the
  // leap day falls last, and 146097 is the number of days in 400 Gregorian years; the division
  // rounds toward minus infinity for dates before the era start.
  const int64_t Z = Days + 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t Doe = Z - Era * 146097;
  const int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const int64_t Mp = (5 * Doy + 2) / 153;
  Day = Doy - (153 * Mp + 2) / 5 + 1;
  Month = Mp < 10 ? Mp + 3 : Mp - 9;
  Year = Yoe + Era * 400 + (Month <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t Year, int64_t Month, int64_t Day) {
  // Inverse of CivilFromDays: January and February count in the previous March-based year; (1970,
  // 1, 1) gives 0.
  const int64_t Y = Year - (Month <= 2 ? 1 : 0);
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const int64_t Yoe = Y - Era * 400;
  const int64_t Doy = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const int64_t Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + Doe - 719468;
}

bool XMLIsValidName(const std::wstring& Name) {
  // A tag that ends in "?" reads back as a processing instruction.
  if (Name.empty() || Name[0] == L'!' || Name[0] == L'?' || Name.back() == L'?') return false;
  // Control characters, space, quotes, '=', '/' and the markup characters are not allowed anywhere
  // in the name.
  for (const wchar_t C : Name)
    if (C <= 32 || C == L'<' || C == L'>' || C == L'&' || C == L'"' || C == L'\'' || C == L'=' ||
        C == L'/')
      return false;
  return true;
}

bool DateTimeToSystemTime(TDateTime Value, SYSTEMTIME& St) {
  TDateTimeParts P;
  // Fails for non-finite values and days outside 0001 to 9999; wDayOfWeek stays 0.
  if (!DecodeRounded(Value, P)) return false;
  St = {};
  St.wYear = static_cast<WORD>(P.Year);
  St.wMonth = static_cast<WORD>(P.Month);
  St.wDay = static_cast<WORD>(P.Day);
  St.wHour = static_cast<WORD>(P.Hour);
  St.wMinute = static_cast<WORD>(P.Minute);
  St.wSecond = static_cast<WORD>(P.Second);
  St.wMilliseconds = static_cast<WORD>(P.MSec);
  return true;
}

// The inverse of DateTimeToSystemTime; for negative days the time is subtracted, as in
// XMLTryStrToDateTime.
TDateTime SystemTimeToDateTime(const SYSTEMTIME& St) {
  const double Days =
      static_cast<double>(DaysFromCivil(St.wYear, St.wMonth, St.wDay) + UnixEpochDay);
  const double Time =
      (((St.wHour * 60.0 + St.wMinute) * 60.0 + St.wSecond) * 1000.0 + St.wMilliseconds) / MsPerDay;
  return Days < 0 ? Days - Time : Days + Time;
}
