/*
 * Reads the monitoring settings from the process's command line: options are matched by a
 * case-insensitive prefix, the port falls back to the registry and then to a default, and the
 * heartbeat has only the command line. It also lists the members of an application-type set and
 * hashes a table index.
 */
#include "net/tsMonitorCommon.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>

#include "foundation/ovHandles.h"
#include "foundation/ovStringTools.h"
#include "net/tsMonitorPrivateUtils.h"

namespace {

bool StartsWithUpper(const std::wstring& Text, const std::wstring& Prefix) {
  if (Text.size() < Prefix.size()) return false;
  std::wstring Head = Text.substr(0, Prefix.size());
  // Only the copied head is upper-cased, so "monitorport:" matches the upper-case prefix.
  CharUpperBuffW(Head.data(), static_cast<DWORD>(Head.size()));
  return Head == Prefix;
}

// Walks the parameters that begin with Prefix; Value takes the number after the last ":" of
// each whose number reads. Returns whether any parameter began with Prefix.
bool ScanOption(const std::vector<std::wstring>& Params, const std::wstring& Prefix, int& Value) {
  bool Found = false;
  for (const std::wstring& Param : Params) {
    if (!StartsWithUpper(Param, Prefix)) continue;
    Found = true;
    int32_t Number;
    // The prefix ends in ":", so rfind always finds one. A later parameter overrides an earlier
    // one, and one whose number does not read leaves Value as it was.
    if (TryStrToInt(Param.substr(Param.rfind(L':') + 1), Number, ifLeadingSpaces | ifHex))
      Value = Number;
  }
  return Found;
}

bool ReadRegistryPort(int& Port) { return GetMonitorServerPortFromRegistry(Port); }

}  // namespace

std::vector<TTamsolinAppType> TTamsolinAppTypes::Members() const {
  std::vector<TTamsolinAppType> Result;
  // Members are listed in this fixed order whatever order they were added in.
  for (TTamsolinAppType Type : {tatEngine, tatGateway})
    if (Contains(Type)) Result.push_back(Type);
  return Result;
}

size_t TMonitorTableIndex::GetHashCode() const {
  const std::hash<std::wstring> Hash;
  // The size_t arithmetic wraps on overflow, which is harmless for a hash.
  return 31 * Hash(Identifier) + Hash(Value);
}

std::vector<std::wstring> CommandLineParams() {
  std::vector<std::wstring> Result;
  int Count = 0;
  LPWSTR* Args = CommandLineToArgvW(GetCommandLineW(), &Count);
  if (!Args) return Result;
  TLocalMemory Owner(reinterpret_cast<HLOCAL>(Args));
  // Index 0, the program itself, is skipped; Owner releases the argument array when the function
  // returns.
  for (int I = 1; I < Count; ++I) Result.emplace_back(Args[I]);
  return Result;
}

int GetMonitorPort(const std::vector<std::wstring>& Params, bool (*ReadRegistry)(int& Port)) {
  int Port = DefaultMonitorPort;
  // A present but unreadable option keeps the default and skips the registry.
  if (!ScanOption(Params, L"MONITORPORT:", Port)) {
    int Stored;
    if (ReadRegistry && ReadRegistry(Stored)) Port = Stored;
  }
  // A value outside 1 to 65535, such as 0 or 70000, falls back to the default.
  return Port >= 1 && Port <= 65535 ? Port : DefaultMonitorPort;
}

int GetMonitorPort() { return GetMonitorPort(CommandLineParams(), ReadRegistryPort); }

int GetMonitorHeartbeat(const std::vector<std::wstring>& Params) {
  int Period = DefaultMonitorHeartbeat;
  // The period is not range-checked here.
  ScanOption(Params, L"MONITORHEARTBEAT:", Period);
  return Period;
}

int GetMonitorHeartbeat() { return GetMonitorHeartbeat(CommandLineParams()); }
