#include "foundation/ovStringTools.h"

#include <algorithm>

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
