// Test helper: stores the support account's password the way a site administrator
// would, protected with the Windows data-protection API under the collector's key.

#include "logcollect/tsRegIniFile.h"

#include <windows.h>
#include <shellapi.h>

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 2) return 2;
  TRegIniFile(L"Software\\Kestrane\\tsLogTool")
      .WriteProtectedString(L"info", L"ftppassword", args[1]);
  LocalFree(args);
  return 0;
}
