/*
 * Text helpers of the log collector that keep no state between calls. They narrow exception texts
 * to ASCII, find the host's IPv4 address through Winsock and turn file paths into ZIP entry names.
 * A sanitizer makes file names, a formatter fills date-time tokens with names and separators from
 * the user's locale, and small helpers serve the command line. Among the public functions only
 * SanitizeFileName raises, with ECollectLogError, when nothing usable is left.
 */
#include "logcollect/tsLogTools.h"

#include "foundation/ovStringTools.h"
#include "foundation/ovWinsock.h"

#include <winsock2.h>

#include <vector>

namespace {

// Every character at or above 0x80 becomes '?', so what() is plain ASCII in any code page; the
// error keeps the full wide texts beside it.
std::string Narrow(const std::wstring& Text) {
  std::string result;
  for (wchar_t c : Text) result += c < 0x80 ? static_cast<char>(c) : '?';
  return result;
}

bool IsForbiddenFileChar(wchar_t c) {
  if (c < 0x20) return true;  // every control character, not only TAB, LF and CR
  switch (c) {
    case L' ':
    case L'"':
    case L'*':
    case L'/':
    case L':':
    case L'<':
    case L'>':
    case L'?':
    case L'\\':
    case L'|':
      return true;
    default:
      return false;
  }
}

// GetLocaleInfoW counts the terminating zero in its result: 0 means failure and 1 an empty text,
// and both give the fallback; otherwise the zero is cut off.
std::wstring LocaleText(LCTYPE type, const wchar_t* fallback) {
  wchar_t buffer[100];
  int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 100);
  if (length <= 1) return fallback;
  return std::wstring(buffer, length - 1);
}

std::wstring TwoDigits(int value) {
  wchar_t buffer[16];
  wsprintfW(buffer, L"%02d", value);
  return buffer;
}

// Length of the run of letter from index at; '| 0x20' folds an ASCII capital to its small letter,
// so YYyy and yyyy both count 4.
size_t CountRun(const std::wstring& Format, size_t at, wchar_t letter) {
  size_t n = 0;
  while (at + n < Format.size() && (Format[at + n] | 0x20) == letter) ++n;
  return n;
}

}  // namespace

ECollectLogError::ECollectLogError(std::wstring className, std::wstring message)
    : std::runtime_error(Narrow(className + L": " + message)),
      FClassName(std::move(className)),
      FMessage(std::move(message)) {}

std::wstring MessageOf(const std::exception& E) {
  if (auto* error = dynamic_cast<const ECollectLogError*>(&E)) return error->Message();
  return CodePageToWide(E.what(), CP_ACP);
}

std::wstring GetLocalIP() {
  // Each call starts Winsock and, once started, cleans it up before returning; a failed start
  // gives an empty address.
  if (WinsockStartup() != 0) return L"";
  std::wstring result;
  char name[129] = {};
  if (gethostname(name, 128) == 0) {
    hostent* host = gethostbyname(name);
    if (host && host->h_addrtype == AF_INET && host->h_addr_list && host->h_addr_list[0]) {
      in_addr address;
      memcpy(&address, host->h_addr_list[0], sizeof(address));
      const char* dotted = inet_ntoa(address);
      if (dotted) result.assign(dotted, dotted + strlen(dotted));
    }
  }
  WinsockCleanup();
  return result;
}

std::wstring PathToArchiveName(const std::wstring& Path) {
  std::wstring result;
  for (size_t i = 0; i < Path.size(); ++i) {
    // Example: C:\Data\a.log gives C\Data\a.log; a colon not followed by a backslash becomes one,
    // so a:b gives a\b.
    if (Path[i] == L':' && i + 1 < Path.size() && Path[i + 1] == L'\\') continue;  // ":\" -> "\"
    result += Path[i] == L':' ? L'\\' : Path[i];
  }
  // A UNC or rooted path must not give an absolute entry name.
  size_t first = result.find_first_not_of(L"\\/");
  // A UNC path \\srv\share\x becomes srv\share\x; a path of separators only gives an empty name.
  return first == std::wstring::npos ? L"" : result.substr(first);
}

std::wstring SanitizeFileName(const std::wstring& Text) {
  std::wstring s = Text;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsForbiddenFileChar(s[i])) continue;
    // A forbidden character becomes a blank, or a '*' marker when it follows a blank or marker;
    // the markers are then dropped, so each run collapses to one blank. Example: "Lab: 3/West"
    // becomes "Lab 3 West".
    s[i] = (i == 0 || (s[i - 1] != L' ' && s[i - 1] != L'*')) ? L' ' : L'*';
  }
  std::wstring result;
  for (wchar_t c : s)
    if (c != L'*') result += c;
  // Characters up to the blank are trimmed from both ends, which also removes the blank left by a
  // forbidden first or last character.
  size_t first = 0;
  while (first < result.size() && result[first] <= L' ') ++first;
  size_t last = result.size();
  while (last > first && result[last - 1] <= L' ') --last;
  result = result.substr(first, last - first);
  if (result.empty())
    throw ECollectLogError(L"Exception", L"Resulting FileName was empty Input string was: " + Text);
  return result;
}

std::wstring FormatDateTimeLocale(const std::wstring& Format, const SYSTEMTIME& Time) {
  std::wstring result;
  bool afterHour = false;  // "mm" after an hour means minutes
  // Runs of one token letter are consumed together, in either case. A literal character or
  // separator does not reset afterHour, so in hh:mm the mm after the colon is minutes, while in
  // dd/mm/yyyy it is the month.
  for (size_t i = 0; i < Format.size();) {
    wchar_t c = Format[i];
    wchar_t lower = c | 0x20;
    if (lower == L'y') {
      size_t n = CountRun(Format, i, L'y');
      wchar_t buffer[16];
      wsprintfW(buffer, L"%04d", Time.wYear);
      // One or two y give the last two digits of the year; three or more give four digits.
      result += n <= 2 ? TwoDigits(Time.wYear % 100) : std::wstring(buffer);
      afterHour = false;
      i += n;
    } else if (lower == L'm') {
      size_t n = CountRun(Format, i, L'm');
      if (afterHour && n <= 2) {
        result += TwoDigits(Time.wMinute);
      } else if (n >= 3) {
        // The abbreviated month-name constants are consecutive, so month 1 selects the first; a
        // failed lookup gives empty text.
        result += LocaleText(LOCALE_SABBREVMONTHNAME1 + Time.wMonth - 1, L"");
      } else {
        result += TwoDigits(Time.wMonth);
      }
      afterHour = false;
      i += n;
    } else if (lower == L'd') {
      size_t n = CountRun(Format, i, L'd');
      if (n >= 3) {
        // Windows counts the abbreviated day names from Monday; SYSTEMTIME from Sunday.
        int day = (Time.wDayOfWeek + 6) % 7;
        // Example: Sunday, wDayOfWeek 0, maps to 6 and so to the seventh name.
        result += LocaleText(LOCALE_SABBREVDAYNAME1 + day, L"");
      } else {
        result += TwoDigits(Time.wDay);
      }
      afterHour = false;
      i += n;
    } else if (lower == L'h') {
      size_t n = CountRun(Format, i, L'h');
      result += TwoDigits(Time.wHour);
      afterHour = true;
      i += n;
    } else if (lower == L'n') {
      size_t n = CountRun(Format, i, L'n');
      result += TwoDigits(Time.wMinute);
      afterHour = false;
      i += n;
    } else if (lower == L's') {
      size_t n = CountRun(Format, i, L's');
      result += TwoDigits(Time.wSecond);
      afterHour = false;
      i += n;
    } else if (c == L'/') {
      result += LocaleText(LOCALE_SDATE, L"/");
      ++i;
    } else if (c == L':') {
      result += LocaleText(LOCALE_STIME, L":");
      ++i;
    } else {
      result += c;
      ++i;
    }
  }
  return result;
}

void ReadSiteArguments(const std::vector<std::wstring>& Args, std::wstring& Station,
                       std::wstring& Desc) {
  for (const std::wstring& Arg : Args) {
    if (Arg.size() < 2) continue;
    std::wstring Lower = Arg;
    CharLowerBuffW(Lower.data(), static_cast<DWORD>(Lower.size()));
    // Index 9 lies just past the first character and the eight letters of the key; a matching
    // argument is at least that long, so substr never starts past its end.
    if (Lower.compare(1, 8, L"station=") == 0) Station = Arg.substr(9);
    if (Lower.compare(1, 5, L"desc=") == 0) Desc = Arg.substr(6);
  }
}

std::wstring ShellFolderArgument(const std::wstring& Folder) {
  std::wstring Path = Folder;
  if (Path.size() > 1 && Path.back() == L'\\' && Path[Path.size() - 2] != L':') Path.pop_back();
  return L"\"" + Path + L"\"";
}
