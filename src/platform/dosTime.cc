// FDATE/FTIME packing and the conversion between stamps and the local clock.
#include "platform/dosTime.h"

uint16_t packDate(int year, int month, int day) {
    return uint16_t(((year - 1980) & 0x7F) << 9 | (month & 0x0F) << 5 | (day & 0x1F));
}

uint16_t packTime(int hour, int minute, int second) {
    return uint16_t((hour & 0x1F) << 11 | (minute & 0x3F) << 5 | ((second / 2) & 0x1F));
}

void stampFromTime(time_t t, uint16_t* date, uint16_t* time) {
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) tm.tm_year = t < 0 ? -10000 : 10000;  // off the calendar
    int year = tm.tm_year + 1900;
    if (year < 1980) {
        *date = packDate(1980, 1, 1);
        *time = packTime(0, 0, 0);
    } else if (year > 2107) {
        *date = packDate(2107, 12, 31);
        *time = packTime(23, 59, 58);
    } else {
        *date = packDate(year, tm.tm_mon + 1, tm.tm_mday);
        *time = packTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
}

static int daysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool timeFromStamp(uint16_t date, uint16_t time, time_t* t) {
    int year = 1980 + dateYears(date);
    int month = dateMonth(date);
    int day = dateDay(date);
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    if (timeHour(time) > 23 || timeMinute(time) > 59 || timeTwoSeconds(time) > 29) return false;
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = timeHour(time);
    tm.tm_min = timeMinute(time);
    tm.tm_sec = timeTwoSeconds(time) * 2;
    tm.tm_isdst = -1;  // the sender's clock said whatever was in force on that day
    time_t result = mktime(&tm);
    if (result == time_t(-1)) return false;
    *t = result;
    return true;
}
