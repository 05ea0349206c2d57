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

// Days from 1 January 1970 to the date, in the proleptic Gregorian calendar.
static int64_t daysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// mktime looks at the zone's file on every call, which costs more than the rest of a small
// file's stamp. The offset it gave last serves instead while the local clock agrees with it, and
// for a second at most, so that a change of zone is seen.
struct ZoneOffset {
    bool known;
    time_t offset;  // local clock minus UTC, in seconds
    time_t foundAt;
};

static ZoneOffset lastZoneOffset;

static time_t monotonicSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

static bool showsClock(time_t t, const struct tm& wanted) {
    struct tm tm;
    return localtime_r(&t, &tm) != nullptr && tm.tm_year == wanted.tm_year &&
           tm.tm_mon == wanted.tm_mon && tm.tm_mday == wanted.tm_mday &&
           tm.tm_hour == wanted.tm_hour && tm.tm_min == wanted.tm_min && tm.tm_sec == wanted.tm_sec;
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
    time_t asUtc = time_t(daysFromCivil(year, month, day) * 86400 + tm.tm_hour * 3600 +
                          tm.tm_min * 60 + tm.tm_sec);
    ZoneOffset& zone = lastZoneOffset;
    time_t now = monotonicSeconds();
    if (zone.known && now - zone.foundAt < 1 && showsClock(asUtc - zone.offset, tm)) {
        *t = asUtc - zone.offset;
        return true;
    }
    tm.tm_isdst = -1;  // the sender's clock said whatever was in force on that day
    time_t result = mktime(&tm);
    if (result == time_t(-1)) return false;
    zone = ZoneOffset{true, asUtc - result, now};
    *t = result;
    return true;
}
