// Time stamps against the C library's UTC calendar (timegm, gmtime_r), and the hex digit helper.

#include "image/time_stamps.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The distance between the two epochs, 10957 days of 86400 seconds; subtracting it turns a Unix
// time into a stamp.
constexpr time_t kUnix2000 = 946684800; // 2000-01-01 00:00:00 UTC

// std::tm counts years from 1900 and months from 0, hence the two subtractions. timegm reads the
// fields as UTC, so the time zone of the machine does not matter; mktime would apply it.
time_t Timegm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// The fields are narrowed without a range check, so callers must pass values that fit: a year in
// 16 bits, the rest in 8.
TCalendarTime Cal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return TCalendarTime{uint16_t(year), uint8_t(month), uint8_t(day), uint8_t(hour), uint8_t(minute),
                       uint8_t(second)};
}

void ExpectSameTime(const TCalendarTime& a, const TCalendarTime& b) {
  EXPECT_EQ(a.year, b.year);
  EXPECT_EQ(a.month, b.month);
  EXPECT_EQ(a.day, b.day);
  EXPECT_EQ(a.hour, b.hour);
  EXPECT_EQ(a.minute, b.minute);
  EXPECT_EQ(a.second, b.second);
}

TEST(TimeStamps, KnownValuesBothWays) {
  struct Case {
    TCalendarTime time;
    uint32_t stamp;
  };
  // The cases sit around leap days. March 1, 2000 is 31 + 29 = 60 days in, or 5184000 seconds;
  // noon on February 29, 2004 is 1520 days and 43200 seconds, or 131371200.
  const Case cases[] = {
      {Cal(2000, 1, 1), 0u},
      {Cal(2000, 3, 1), 5184000u},
      {Cal(2001, 1, 1), 31622400u},
      {Cal(2004, 2, 29, 12), 131371200u},
      {Cal(2099, 12, 31, 23, 59, 59), 3155759999u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecondsSince2000(c.time), c.stamp);
    TCalendarTime back{};
    SecondsToDateTime(c.stamp, back);
    ExpectSameTime(back, c.time);
  }
  EXPECT_EQ(kLastTimeStamp, 3155759999u);
}

TEST(TimeStamps, EveryDayFrom2000To2099AgreesWithTimegm) {
  // The first and last second of the day catch a carry into the neighbouring date.
  const int times[][3] = {{0, 0, 0}, {0, 0, 1}, {12, 34, 56}, {23, 59, 59}};
  int days = 0;
  // Unix time has 86400 seconds in every day, without leap seconds, so this step lands on each UTC
  // midnight. The counter days advances with it and serves as the expected day number.
  for (time_t midnight = kUnix2000; midnight < Timegm(2100, 1, 1); midnight += 86400, ++days) {
    std::tm tm{};
    ASSERT_NE(gmtime_r(&midnight, &tm), nullptr);
    const TCalendarTime date = Cal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    ASSERT_EQ(DaysSince2000(date), uint32_t(days)) << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-" << tm.tm_mday;

    TCalendarTime fromDays{};
    DaysToDate(uint32_t(days), fromDays);
    ASSERT_EQ(fromDays.year, date.year) << "day " << days;
    ASSERT_EQ(fromDays.month, date.month) << "day " << days;
    ASSERT_EQ(fromDays.day, date.day) << "day " << days;

    for (const auto& hms : times) {
      const TCalendarTime t = Cal(date.year, date.month, date.day, hms[0], hms[1], hms[2]);
      const time_t unix = Timegm(t.year, t.month, t.day, t.hour, t.minute, t.second);
      const uint32_t stamp = SecondsSince2000(t);
      ASSERT_EQ(time_t(stamp), unix - kUnix2000);
      ASSERT_EQ(TimeStampFromUnix(unix), stamp);
      TCalendarTime back{};
      SecondsToDateTime(stamp, back);
      // The date part is checked by converting back to a stamp, the time of day field by field.
      ASSERT_EQ(SecondsSince2000(back), stamp);
      ASSERT_EQ(back.hour, t.hour);
      ASSERT_EQ(back.minute, t.minute);
      ASSERT_EQ(back.second, t.second);
    }
  }
  // 100 * 365 days plus 25 leap days; 2000 is a leap year and 2100 lies outside the loop.
  EXPECT_EQ(days, 36525);
}

TEST(TimeStamps, DaysInMonth) {
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    for (int cycle = 0; cycle < 8; ++cycle) {
      // The second argument is the year's place in the four-year leap cycle, taken modulo 4:
      // cycles 0 and 4 give February 29 days, the others 28.
      const int expected = month == 2 && cycle % 4 == 0 ? 29 : lengths[month - 1];
      EXPECT_EQ(DaysInMonth(month, cycle), expected) << month << "/" << cycle;
    }
  }
}

TEST(TimeStamps, UnixTimesOutsideTheRangeAreClamped) {
  EXPECT_EQ(TimeStampFromUnix(kUnix2000), 0u);
  // One second before the first representable moment must give 0; an unsigned subtraction would
  // wrap to a huge stamp instead.
  EXPECT_EQ(TimeStampFromUnix(kUnix2000 - 1), 0u);
  EXPECT_EQ(TimeStampFromUnix(Timegm(1999, 6, 15, 10, 0, 0)), 0u);
  EXPECT_EQ(TimeStampFromUnix(0), 0u);
  EXPECT_EQ(TimeStampFromUnix(-1000000000), 0u);

  const time_t last = Timegm(2099, 12, 31, 23, 59, 59);
  // The second before the end must still convert exactly, which shows that clamping does not start
  // too early.
  EXPECT_EQ(TimeStampFromUnix(last - 1), kLastTimeStamp - 1);
  EXPECT_EQ(TimeStampFromUnix(last), kLastTimeStamp);
  EXPECT_EQ(TimeStampFromUnix(last + 1), kLastTimeStamp);
  EXPECT_EQ(TimeStampFromUnix(Timegm(2150, 1, 1)), kLastTimeStamp);
  // Past 2136 a plain 32-bit cut would wrap to a small stamp.
  EXPECT_EQ(TimeStampFromUnix(kUnix2000 + time_t(0x100000000LL) + 5), kLastTimeStamp);
}

TEST(HexCharToInt, AllCharacters) {
  for (int i = 0; i < 256; ++i) {
    // Where char is signed, values from 128 up arrive as negative numbers, for example 200 as -56,
    // and must still give 0.
    const char c = char(i);
    // The C library's reading of one hex digit (in the C locale), 0 for anything else.
    const int expected = std::isxdigit(i) ? int(std::strtol(std::string(1, c).c_str(), nullptr, 16)) : 0;
    EXPECT_EQ(HexCharToInt(c), expected) << "char " << i;
  }
  // A result of 0 stands both for the digit '0' and for a character that is no digit, so callers
  // cannot detect bad input from it.
  EXPECT_EQ(HexCharToInt('f'), 15);
  EXPECT_EQ(HexCharToInt('G'), 0);
  EXPECT_EQ(HexCharToInt(' '), 0);
}

} // namespace
