#pragma once

#include <string>

// A Linux path of the build tree as Wine sees it (drive Z: is the root).
inline std::wstring WinePath(const char* LinuxPath) {
  std::wstring path = L"Z:";
  for (const char* p = LinuxPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}
