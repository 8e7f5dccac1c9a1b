/*
 * Formats log timestamps with the user's time separator and keeps the newest log lines in a
 * fixed-capacity ring that overwrites its oldest line when full.
 */
#include "relayapp/LogMessages.h"

#include <cwchar>

std::wstring LogTimestampText(const SYSTEMTIME& Time, wchar_t TimeSeparator) {
  wchar_t Text[40];
  swprintf(Text, 40, L"%02u%lc%02u%lc%02u  %02u-%02u-%04u", Time.wHour, TimeSeparator, Time.wMinute,
           TimeSeparator, Time.wSecond, Time.wMonth, Time.wDay, Time.wYear);
  return Text;
}

wchar_t UserTimeSeparator() {
  wchar_t Separator[8] = {};
  // The returned count includes the terminating zero, so more than 1 means at least one separator
  // character was read.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, Separator, 8) > 1) return Separator[0];
  return L':';
}

void TLogMessageRing::Add(std::unique_ptr<TLogMessage> Message) {
  if (FRows.size() < FCapacity) {
    FRows.push_back(std::move(Message));
    return;
  }
  // Example with capacity 3: after A, B and C, adding D gives [D, B, C] and FFirst 1, so Row(0) is
  // B.
  FRows[FFirst] = std::move(Message);  // frees the oldest
  FFirst = (FFirst + 1) % FCapacity;
}

void TLogMessageRing::Clear() {
  FRows.clear();
  FFirst = 0;
}

const TLogMessage* TLogMessageRing::Row(size_t Index) const {
  if (Index >= FRows.size()) return nullptr;
  // Before the ring wraps FFirst is 0 and the rows are in insertion order.
  return FRows[(FFirst + Index) % FRows.size()].get();
}
