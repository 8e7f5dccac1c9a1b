#pragma once
// The severity scale, the filter of a log writer and one queued log entry.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

// A smaller number is more severe.
enum TInfoLevel : uint8_t {
  ilEmergency,
  ilAlert,
  ilCritical,
  ilError,
  ilWarning,
  ilNotice,
  ilInfo,
  ilDebug
};

// Components: bits that are always logged; InfoLevel: the least severe level logged.
struct TLogLevel {
  uint32_t Components = 0;
  TInfoLevel InfoLevel = ilEmergency;
};

// The 14-character tag written before a message; empty for a level outside the scale.
const wchar_t* InfoLevelTag(TInfoLevel Level);

// True when an entry of Level and Components passes Filter.
bool PassesLogFilter(const TLogLevel& Filter, TInfoLevel Level, uint32_t Components);

// One log entry; TimeStamp is local time.
class TLogObject {
public:
  SYSTEMTIME TimeStamp{};
  std::wstring Msg;
  std::unique_ptr<std::string> Stream;  // bytes written after the line, when given
  bool Flush = false;
  TInfoLevel InfoLevel = ilInfo;
  uint32_t Components = 0;
};
