#pragma once
// What a program and the local monitoring service share: the application states and types,
// the row key of an indexed status, and the port and heartbeat options.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Reported to the service as the ordinal.
enum TTamsolinAppStatus : uint8_t {
  tasOffline,
  tasInitializing,
  tasRunning,
  tasTerminating,
  tasCriticalError
};

enum TTamsolinAppType : uint8_t { tatEngine, tatGateway };

// A set of application types.
class TTamsolinAppTypes {
public:
  constexpr TTamsolinAppTypes() = default;
  constexpr TTamsolinAppTypes(std::initializer_list<TTamsolinAppType> Types) {
    for (TTamsolinAppType Type : Types) FBits |= Bit(Type);
  }
  constexpr bool Contains(TTamsolinAppType Type) const { return (FBits & Bit(Type)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  // The members in ordinal order.
  std::vector<TTamsolinAppType> Members() const;

private:
  static constexpr uint32_t Bit(TTamsolinAppType Type) { return 1u << Type; }
  uint32_t FBits = 0;
};

// One row key of an indexed status.
struct TMonitorTableIndex {
  std::wstring Identifier;
  std::wstring Value;

  TMonitorTableIndex() = default;
  TMonitorTableIndex(std::wstring Id, std::wstring Val)
      : Identifier(std::move(Id)), Value(std::move(Val)) {}
  TMonitorTableIndex(std::wstring Id, int Val)
      : Identifier(std::move(Id)), Value(std::to_wstring(Val)) {}

  bool operator==(const TMonitorTableIndex& Other) const = default;
  size_t GetHashCode() const;
};

constexpr int DefaultMonitorPort = 9875;
constexpr int DefaultMonitorHeartbeat = 5000;

// The program's command-line parameters, without the program name.
std::vector<std::wstring> CommandLineParams();

// The service's port: the last "MONITORPORT:" parameter (case-insensitive) whose number reads,
// else - when no parameter names the port at all - the registry's value, else 9875. A port
// outside 1..65535 gives 9875.
int GetMonitorPort();
// The same over given parameters and a registry reader (tests).
int GetMonitorPort(const std::vector<std::wstring>& Params, bool (*ReadRegistry)(int& Port));

// The heartbeat period in ms: the last "MONITORHEARTBEAT:" parameter whose number reads, else
// 5000. 0 or less leaves the heartbeat idle.
int GetMonitorHeartbeat();
int GetMonitorHeartbeat(const std::vector<std::wstring>& Params);
