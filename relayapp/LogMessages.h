#pragma once
// The lines of the relay's message log: one TLogMessage per line on its way from any thread to
// the window, and the ring of the latest lines the window shows.

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One log line for the window (not the relay core's log event of the same name).
class TLogMessage {
public:
  TLogMessage(const SYSTEMTIME& Time, std::wstring Msg, std::wstring Details)
      : Time(Time), Msg(std::move(Msg)), Details(std::move(Details)) {}
  SYSTEMTIME Time;
  std::wstring Msg;
  std::wstring Details;
};

// "HH:NN:SS  MM-DD-YYYY", the time separator the user's regional settings name.
std::wstring LogTimestampText(const SYSTEMTIME& Time, wchar_t TimeSeparator);
// The time separator of the user's regional settings (":" when none is set).
wchar_t UserTimeSeparator();

// The latest Capacity lines, oldest first. Adding to a full ring frees the oldest line.
class TLogMessageRing {
public:
  explicit TLogMessageRing(size_t Capacity) : FCapacity(Capacity ? Capacity : 1) {}

  void Add(std::unique_ptr<TLogMessage> Message);
  void Clear();
  size_t Count() const { return FRows.size(); }
  size_t Capacity() const { return FCapacity; }
  // Row 0 is the oldest line; null past the end.
  const TLogMessage* Row(size_t Index) const;

private:
  size_t FCapacity;
  std::vector<std::unique_ptr<TLogMessage>> FRows;  // grows up to FCapacity, then wraps
  size_t FFirst = 0;                                // the oldest row once the ring is full
};
