// The packed FDATE/FTIME words and their conversion to and from the local clock.
#pragma once

#include <cstdint>
#include <ctime>

// FDATE: day bits 0-4, month bits 5-8, years since 1980 bits 9-15.
// FTIME: seconds / 2 bits 0-4, minutes bits 5-10, hours bits 11-15.
uint16_t packDate(int year, int month, int day);
uint16_t packTime(int hour, int minute, int second);
inline int dateDay(uint16_t d) { return d & 0x1F; }
inline int dateMonth(uint16_t d) { return (d >> 5) & 0x0F; }
inline int dateYears(uint16_t d) { return (d >> 9) & 0x7F; }  // since 1980
inline int timeHour(uint16_t t) { return (t >> 11) & 0x1F; }
inline int timeMinute(uint16_t t) { return (t >> 5) & 0x3F; }
inline int timeTwoSeconds(uint16_t t) { return t & 0x1F; }

// Local time of t, cut to two seconds; before 1980 gives 1 January 1980 00:00:00, after 2107
// gives 31 December 2107 23:59:58.
void stampFromTime(time_t t, uint16_t* date, uint16_t* time);
// The moment a stamp names in local time; false for a date or time that does not exist
// (month 0, 31 February, hour 24, ...).
bool timeFromStamp(uint16_t date, uint16_t time, time_t* t);
