/*
 * Checks two pieces of the log. The timestamp text is hours, minutes and seconds joined by the
 * given separator, then two spaces, then month-day-year with a four-digit year. The ring of log
 * lines never holds more than its capacity and drops the oldest line when full. Its rows are
 * indexed from the oldest, Row returns null past the end, and after Clear it fills again from row
 * 0.
 */
#include "relayapp/LogMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Zeroed time and empty details: only Msg is compared in these tests.
std::unique_ptr<TLogMessage> Line(int Number) {
  SYSTEMTIME Time{};
  return std::make_unique<TLogMessage>(Time, L"line " + std::to_wstring(Number), L"");
}

TEST(LogMessages, TimestampIsHoursMinutesSecondsThenMonthDayYear) {
  // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds. The
  // first case is therefore 14 December 2026 at 09:05:07, and neither day of week nor milliseconds
  // show in the text.
  const struct {
    SYSTEMTIME Time;
    wchar_t Separator;
    const wchar_t* Text;
  } Cases[] = {
      {{2026, 12, 1, 14, 9, 5, 7, 123}, L':', L"09:05:07  12-14-2026"},
      {{2026, 1, 3, 2, 23, 59, 59, 999}, L'.', L"23.59.59  01-02-2026"},
      {{999, 7, 0, 4, 0, 0, 0, 0}, L':', L"00:00:00  07-04-0999"},
  };
  // The third case shows a year below 1000 is zero-padded, 999 becoming 0999.
  for (const auto& Case : Cases) EXPECT_EQ(LogTimestampText(Case.Time, Case.Separator), Case.Text);
}

TEST(LogMessages, TheRingKeepsTheLatestLinesOldestFirst) {
  TLogMessageRing Ring(300);
  for (int I = 1; I <= 300; ++I) Ring.Add(Line(I));
  EXPECT_EQ(Ring.Count(), 300u);
  EXPECT_EQ(Ring.Row(0)->Msg, L"line 1");
  Ring.Add(Line(301));  // the oldest goes
  EXPECT_EQ(Ring.Count(), 300u);
  EXPECT_EQ(Ring.Row(0)->Msg, L"line 2");
  EXPECT_EQ(Ring.Row(299)->Msg, L"line 301");
  EXPECT_EQ(Ring.Row(300), nullptr);
  for (int I = 302; I <= 1000; ++I) Ring.Add(Line(I));
  EXPECT_EQ(Ring.Row(0)->Msg, L"line 701");
  EXPECT_EQ(Ring.Row(299)->Msg, L"line 1000");

  Ring.Clear();
  EXPECT_EQ(Ring.Count(), 0u);
  EXPECT_EQ(Ring.Row(0), nullptr);
  Ring.Add(Line(1));
  EXPECT_EQ(Ring.Count(), 1u);
  EXPECT_EQ(Ring.Row(0)->Msg, L"line 1");
}

}  // namespace
