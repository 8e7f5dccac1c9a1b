#include "foundation/ovStringTools.h"

#include <windows.h>

#include <algorithm>
#include <type_traits>

std::wstring CutBeforeSeparator(std::wstring& S, const std::wstring& Separator, int Pos) {
  if (Pos < 1 && !Separator.empty()) {
    size_t found = S.find(Separator);
    Pos = found == std::wstring::npos ? 0 : static_cast<int>(found) + 1;
  }
  if (Pos < 1) {
    std::wstring token;
    token.swap(S);
    return token;
  }
  std::wstring token = S.substr(0, std::min(S.size(), static_cast<size_t>(Pos - 1)));
  S.erase(0, std::min(S.size(), static_cast<size_t>(Pos - 1) + Separator.size()));
  return token;
}

std::wstring CutAfterLastSeparator(std::wstring& S, const std::wstring& Separators) {
  size_t at = Separators.empty() ? std::wstring::npos : S.find_last_of(Separators);
  if (at == std::wstring::npos) {
    std::wstring token = std::move(S);
    S.clear();
    return token;
  }
  std::wstring token = S.substr(at + 1);
  S.erase(at);
  return token;
}

namespace {

// Every ANSI code page and UTF-8 keep 7-bit text as it is, and most text is just that.
template <class TChar>
bool IsAscii(std::basic_string_view<TChar> Text) {
  for (TChar c : Text)
    if (static_cast<std::make_unsigned_t<TChar>>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string WideToCodePage(std::wstring_view Text, unsigned CodePage) {
  if (IsAscii(Text)) return std::string(Text.begin(), Text.end());
  const int Length = WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string Result(static_cast<size_t>(std::max(Length, 0)), '\0');
  if (Length > 0)
    WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), Result.data(),
                        Length, nullptr, nullptr);
  return Result;
}

std::wstring CodePageToWide(std::string_view Bytes, unsigned CodePage) {
  if (IsAscii(Bytes)) return std::wstring(Bytes.begin(), Bytes.end());
  const int Length =
      MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
  std::wstring Result(static_cast<size_t>(std::max(Length, 0)), L'\0');
  if (Length > 0)
    MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), Result.data(),
                        Length);
  return Result;
}

std::string WideToUtf8(std::wstring_view Text) { return WideToCodePage(Text, CP_UTF8); }

std::wstring Utf8ToWide(std::string_view Bytes) { return CodePageToWide(Bytes, CP_UTF8); }

void AppendZeroPadded(std::wstring& Text, unsigned Value, int Width) {
  wchar_t Digits[8];
  for (int I = Width - 1; I >= 0; --I) {
    Digits[I] = static_cast<wchar_t>(L'0' + Value % 10);
    Value /= 10;
  }
  Text.append(Digits, static_cast<size_t>(Width));
}
