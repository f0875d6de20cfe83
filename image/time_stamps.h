#pragma once
// Time stamps are seconds since 2000-01-01 00:00:00, valid for the years 2000 to 2099 (every year
// divisible by 4 is a leap year there). Also the hex digit helper of the byte editors.

#include <cstdint>
#include <ctime>

struct TCalendarTime {
  uint16_t year;  // 2000-2099
  uint8_t month;  // 1-12
  uint8_t day;    // 1-31
  uint8_t hour;   // 0-23
  uint8_t minute; // 0-59
  uint8_t second; // 0-59
};

constexpr uint32_t kLastTimeStamp = 3155759999u; // 2099-12-31 23:59:59

// 0-15 for a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c);
// '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15, every other character 0.
int HexCharToInt(char c);

// Days of the month; yearInCycle is the year's position in the 4-year cycle (taken modulo 4).
int DaysInMonth(int month, int yearInCycle);
uint32_t DaysSince2000(const TCalendarTime& t);
uint32_t SecondsSince2000(const TCalendarTime& t);
void DaysToDate(uint32_t days, TCalendarTime& t);
void SecondsToDateTime(uint32_t stamp, TCalendarTime& t);

// A POSIX time (UTC) as a time stamp, clamped to 2000-01-01 00:00:00 .. 2099-12-31 23:59:59.
uint32_t TimeStampFromUnix(time_t unixSeconds);
