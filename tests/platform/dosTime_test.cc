// FDATE/FTIME words: bit layout, the two-second local stamp, its limits and impossible dates.
#include "platform/dosTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

// A zone with summer time, so that a stamp read with the wrong daylight rule is an hour off.
class DosTime : public ::testing::Test {
   protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadZone = tz != nullptr;
        if (hadZone) savedZone = tz;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static time_t local(int y, int mo, int d, int h, int mi, int s) {
        struct tm tm = {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return mktime(&tm);
    }

   private:
    bool hadZone = false;
    std::string savedZone;
};

TEST_F(DosTime, WordsHoldTheFieldsInTheirBits) {
    EXPECT_EQ(0x0021, packDate(1980, 1, 1));
    EXPECT_EQ(0xFF9F, packDate(2107, 12, 31));
    EXPECT_EQ(0xBF7D, packTime(23, 59, 58));
    EXPECT_EQ(0xBF7D, packTime(23, 59, 59));  // cut to two seconds
    uint16_t d = packDate(2024, 2, 29);
    EXPECT_EQ(44, dateYears(d));
    EXPECT_EQ(2, dateMonth(d));
    EXPECT_EQ(29, dateDay(d));
    uint16_t t = packTime(13, 7, 42);
    EXPECT_EQ(13, timeHour(t));
    EXPECT_EQ(7, timeMinute(t));
    EXPECT_EQ(21, timeTwoSeconds(t));
}

TEST_F(DosTime, StampsSurviveARoundTripAtTwoSeconds) {
    struct Row {
        int y, mo, d, h, mi, s;
    } rows[] = {
        {1980, 1, 1, 0, 0, 0},      {1999, 12, 31, 23, 59, 59},
        {2024, 2, 29, 12, 0, 1},    {2024, 7, 15, 14, 30, 20},  // summer time
        {2024, 10, 27, 3, 30, 0},                               // after the clocks went back
        {2107, 12, 31, 23, 59, 58},
    };
    for (const Row& r : rows) {
        time_t t = local(r.y, r.mo, r.d, r.h, r.mi, r.s);
        uint16_t date, time;
        stampFromTime(t, &date, &time);
        EXPECT_EQ(packDate(r.y, r.mo, r.d), date) << r.y << "-" << r.mo << "-" << r.d;
        EXPECT_EQ(packTime(r.h, r.mi, r.s), time) << r.h << ":" << r.mi << ":" << r.s;
        time_t back = 0;
        ASSERT_TRUE(timeFromStamp(date, time, &back));
        EXPECT_EQ(t - r.s % 2, back) << r.y << "-" << r.mo << "-" << r.d;
    }
}

TEST_F(DosTime, TimesOutsideTheRangeGiveItsEnds) {
    const uint16_t firstDate = packDate(1980, 1, 1), firstTime = packTime(0, 0, 0);
    const uint16_t lastDate = packDate(2107, 12, 31), lastTime = packTime(23, 59, 58);
    struct Row {
        time_t t;
        uint16_t date, time;
    } rows[] = {
        {0, firstDate, firstTime},
        {local(1979, 12, 31, 23, 59, 59), firstDate, firstTime},
        {-(time_t(1) << 60), firstDate, firstTime},  // beyond what localtime reaches
        {local(2107, 12, 31, 23, 59, 59), lastDate, lastTime},
        {local(2108, 1, 1, 0, 0, 0), lastDate, lastTime},
        {time_t(1) << 60, lastDate, lastTime},
    };
    for (const Row& r : rows) {
        uint16_t date = 0, time = 0;
        stampFromTime(r.t, &date, &time);
        EXPECT_EQ(r.date, date) << r.t;
        EXPECT_EQ(r.time, time) << r.t;
    }
}

TEST_F(DosTime, DatesAndTimesThatDoNotExistAreRefused) {
    struct Row {
        uint16_t date, time;
        bool exists;
    } rows[] = {
        {packDate(2023, 2, 31), 0, false},
        {packDate(2023, 2, 29), 0, false},
        {packDate(2024, 2, 29), 0, true},   // leap year
        {packDate(2100, 2, 29), 0, false},  // no leap year in a century
        {packDate(2000, 2, 29), 0, true},   // but every fourth century
        {packDate(2023, 4, 31), 0, false},
        {packDate(2023, 12, 31), 0, true},
        {packDate(2023, 0, 10), 0, false},
        {packDate(2023, 13, 10), 0, false},
        {packDate(2023, 5, 0), 0, false},
        {packDate(2023, 5, 1), packTime(24, 0, 0), false},
        {packDate(2023, 5, 1), packTime(23, 60, 0), false},
        {packDate(2023, 5, 1), 30, false},  // sixty seconds
        {packDate(2023, 5, 1), packTime(23, 59, 58), true},
    };
    for (const Row& r : rows) {
        time_t t = 12345;
        EXPECT_EQ(r.exists, timeFromStamp(r.date, r.time, &t))
            << std::hex << r.date << " " << r.time;
        if (!r.exists) {
            EXPECT_EQ(12345, t);  // nothing written
        }
    }
}

// One after the other, so that each stamp meets the zone offset that the one before it left.
TEST_F(DosTime, StampsInTurnAcrossSummerTimeGiveTheLocalClock) {
    struct Row {
        int y, mo, d, h, mi;
    } rows[] = {
        {2024, 1, 10, 12, 0},  {2024, 1, 10, 12, 2}, {2024, 7, 1, 12, 0},  // into summer time
        {2024, 7, 1, 23, 58},  {2024, 7, 2, 0, 0},   {2024, 1, 1, 0, 0},   // and out again
        {2024, 3, 31, 1, 58},  {2024, 3, 31, 3, 0},                        // around the gap
        {2024, 10, 27, 1, 58}, {2024, 10, 27, 3, 0}, {2107, 12, 31, 23, 58}, {1980, 1, 1, 0, 0},
    };
    for (const Row& r : rows) {
        time_t t = 0;
        ASSERT_TRUE(timeFromStamp(packDate(r.y, r.mo, r.d), packTime(r.h, r.mi, 0), &t));
        EXPECT_EQ(local(r.y, r.mo, r.d, r.h, r.mi, 0), t)
            << r.y << "-" << r.mo << "-" << r.d << " " << r.h << ":" << r.mi;
    }
    // 02:30 on the last Sunday of October comes twice; either moment shows it.
    time_t t = 0;
    ASSERT_TRUE(timeFromStamp(packDate(2024, 10, 27), packTime(2, 30, 0), &t));
    struct tm tm;
    ASSERT_TRUE(localtime_r(&t, &tm));
    EXPECT_EQ(2, tm.tm_hour);
    EXPECT_EQ(30, tm.tm_min);
}
