// Time stamps in seconds since 2000-01-01 00:00:00, on the calendar of the years 2000-2099, where every
// fourth year is a leap year. Also the hex digit helper.

#include "image/time_stamps.h"

namespace {

constexpr uint32_t kDaysPerCycle = 1461; // four years, the first of them a leap year
constexpr uint32_t kSecondsPerDay = 86400;
// POSIX time of 2000-01-01 00:00:00 UTC.
constexpr time_t kUnixTimeOf2000 = 946684800;

} // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int HexCharToInt(char c) { return HexDigitValue(c) < 0 ? 0 : HexDigitValue(c); }

int DaysInMonth(int month, int yearInCycle) {
  switch (month) {
  case 1: case 3: case 5: case 7: case 8: case 10: case 12:
    return 31;
  case 2:
    return (yearInCycle % 4) == 0 ? 29 : 28;
  default:
    return 30;
  }
}

uint32_t DaysSince2000(const TCalendarTime& t) {
  const int cycleYear = t.year % 4;
  uint32_t days = uint32_t((t.year - 2000) / 4) * kDaysPerCycle + uint32_t(cycleYear) * 365u;
  if (cycleYear != 0) days += 1; // the leap day of the cycle's first year
  for (int m = 1; m < t.month; ++m) days += uint32_t(DaysInMonth(m, cycleYear));
  return days + uint32_t(t.day) - 1u;
}

uint32_t SecondsSince2000(const TCalendarTime& t) {
  return DaysSince2000(t) * kSecondsPerDay + uint32_t(t.hour) * 3600u + uint32_t(t.minute) * 60u + t.second;
}

void DaysToDate(uint32_t days, TCalendarTime& t) {
  uint32_t d = days % kDaysPerCycle;
  uint32_t y = 0;
  if (d >= 366) {
    y = (d - 366) / 365 + 1;
    d = (d - 366) % 365;
  }
  t.year = uint16_t((days / kDaysPerCycle) * 4 + y + 2000);
  int month = 1;
  while (month < 12 && uint32_t(DaysInMonth(month, int(y))) <= d) {
    d -= uint32_t(DaysInMonth(month, int(y)));
    ++month;
  }
  t.month = uint8_t(month);
  t.day = uint8_t(d + 1);
}

void SecondsToDateTime(uint32_t stamp, TCalendarTime& t) {
  DaysToDate(stamp / kSecondsPerDay, t);
  t.hour = uint8_t((stamp % kSecondsPerDay) / 3600);
  t.minute = uint8_t((stamp % 3600) / 60);
  t.second = uint8_t(stamp % 60);
}

// The stamp has no meaning outside 2000-2099, so file dates beyond either end are held at the end
// rather than wrapped into an unrelated date.
uint32_t TimeStampFromUnix(time_t unixSeconds) {
  if (unixSeconds <= kUnixTimeOf2000) return 0;
  const time_t since2000 = unixSeconds - kUnixTimeOf2000;
  if (since2000 >= time_t(kLastTimeStamp)) return kLastTimeStamp;
  return uint32_t(since2000);
}
