/*
 * Exercises calendar arithmetic, date comparison, text formatting and time zone offsets, chiefly
 * through tables of inputs and expected results. Date() builds the SYSTEMTIME inputs, and several
 * tests also run their cases with the arguments swapped. The zone tests share the TimeZone fixture
 * because they change the process-wide TZ variable: it is saved before a test, set through Use()
 * and restored afterwards. Tests that read the clock work out what they expect from the current
 * time.
 */
#include "foundation/dates.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The fields are not range-checked, which lets a table hold a month of 13, and wDayOfWeek stays 0
// whatever the date.
SYSTEMTIME Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    SYSTEMTIME t {};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

struct DaysCase {
    SYSTEMTIME a, b;
    int days;
};

TEST(Dates, DaysBetweenTable)
{
    const DaysCase cases[] = {
        {Date(2000, 2, 28), Date(2000, 3, 1), 2},   // 2000 is a leap year
        {Date(1900, 2, 28), Date(1900, 3, 1), 1},   // 1900 is not
        {Date(2024, 3, 1), Date(2024, 2, 28), -2},
        {Date(2023, 12, 31), Date(2024, 1, 1), 1},
        {Date(2024, 1, 1), Date(2023, 12, 31), -1},
        {Date(2023, 1, 1), Date(2024, 1, 1), 365},
        {Date(2024, 1, 1), Date(2025, 1, 1), 366},
        {Date(2000, 1, 1), Date(2024, 6, 15), 8932},
        {Date(2024, 6, 15, 23, 59), Date(2024, 6, 16, 0, 1), 1},  // time of day ignored
        {Date(2024, 1, 31), Date(2024, 2, 29), 29},
        {Date(2023, 12, 31), Date(2023, 12, 31), 0},
        {Date(2024, 13, 5), Date(2024, 12, 5), 0},  // month above 12 counts as December
        {Date(2100, 2, 28), Date(2100, 3, 1), 1},
    };
    // The span from 2000-01-01 to 2024-06-15 shows the sum: 24 years of 365 days give 8760, the
    // leap days of 2000 to 2020 add 6, and the 166 days from 1 January to 15 June 2024 bring it to
    // 8932.
    for (const auto& c : cases) {
        EXPECT_EQ(c.days, UTL_DaysBetween(&c.a, &c.b)) << c.a.wYear << "-" << c.a.wMonth << "-" << c.a.wDay << " -> "
                                                       << c.b.wYear << "-" << c.b.wMonth << "-" << c.b.wDay;
        EXPECT_EQ(-c.days, UTL_DaysBetween(&c.b, &c.a));
    }
    // A null first date counts as 1 January 1900, so 1 March 1900 is 31 + 28 = 59 days away. A
    // null second date has no such default and gives 0.
    const SYSTEMTIME start = Date(1900, 1, 1);
    EXPECT_EQ(0, UTL_DaysBetween(nullptr, &start));
    const SYSTEMTIME later = Date(1900, 3, 1);
    EXPECT_EQ(59, UTL_DaysBetween(nullptr, &later));
    EXPECT_EQ(0, UTL_DaysBetween(&later, nullptr));
}

TEST(Dates, DaysBetweenLeavesDatesUnchanged)
{
    const SYSTEMTIME a0 = Date(2020, 5, 6, 7, 8, 9, 10), b0 = Date(2010, 1, 2, 3, 4, 5, 6);
    SYSTEMTIME a = a0, b = b0;
    UTL_DaysBetween(&a, &b);
    EXPECT_EQ(0, std::memcmp(&a, &a0, sizeof a));
    EXPECT_EQ(0, std::memcmp(&b, &b0, sizeof b));
}

TEST(Dates, MonthsAndMinutesBetween)
{
    const SYSTEMTIME jan31 = Date(2024, 1, 31), feb1 = Date(2024, 2, 1), dec = Date(2023, 12, 1);
    // Only year and month count: 31 January to 1 February is one month though a single day passes.
    EXPECT_EQ(1, UTL_MonthsBetween(&jan31, &feb1));
    EXPECT_EQ(-2, UTL_MonthsBetween(&feb1, &dec));
    const SYSTEMTIME y1901 = Date(1901, 3, 9);
    EXPECT_EQ(14, UTL_MonthsBetween(nullptr, &y1901));
    EXPECT_EQ(0, UTL_MonthsBetween(&jan31, nullptr));

    const struct {
        SYSTEMTIME a, b;
        double minutes;
    } cases[] = {
        {Date(2024, 6, 1, 23, 30), Date(2024, 6, 2, 0, 15), 45},
        {Date(2024, 6, 2, 0, 15), Date(2024, 6, 1, 23, 30), -45},
        {Date(2024, 2, 28, 12), Date(2024, 3, 1, 12), 2 * 1440},
        {Date(2024, 6, 1, 0, 0, 30), Date(2024, 6, 1, 0, 1, 0, 500), 0.5 + 0.5 / 60},
        {Date(2023, 12, 31, 23, 59, 59, 999), Date(2024, 1, 1), 1.0 / 60000},
    };
    // From 00:00:30.000 to 00:01:00.500 is 30.5 seconds, about 0.5083 minutes. Such fractions are
    // not exact in a double, hence the tolerance.
    for (const auto& c : cases) EXPECT_NEAR(c.minutes, UTL_MinutesBetween(&c.a, &c.b), 1e-9);

    const SYSTEMTIME first = Date(1900, 1, 2, 1, 30);
    EXPECT_NEAR(1440 + 90, UTL_MinutesBetween(nullptr, &first), 1e-9);
    // With a null second date the days count as 0, as in UTL_DaysBetween, but the time of day is
    // still measured to midnight: 01:30 back to 00:00 is -90.
    EXPECT_NEAR(-90, UTL_MinutesBetween(&first, nullptr), 1e-9);
    EXPECT_EQ(0.0, UTL_MinutesBetween(nullptr, nullptr));
}

TEST(Dates, CompareSystemTimeByPrecision)
{
    const SYSTEMTIME base = Date(2024, 5, 6, 7, 8, 9, 10);
    const struct {
        SYSTEMTIME other;  // compared as (other, base)
        int precision;
        int expected;
    } cases[] = {
        {Date(2024, 5, 6, 7, 8, 9, 10), 0, 0},  {Date(2024, 5, 6, 7, 8, 9, 11), 0, 1},
        {Date(2024, 5, 6, 7, 8, 9, 11), 1, 1},  {Date(2024, 5, 6, 7, 8, 9, 11), 2, 0},
        {Date(2024, 5, 6, 7, 8, 8, 999), 1, -1}, {Date(2024, 5, 6, 7, 8, 8, 999), 2, 0},
        {Date(2024, 5, 6, 7, 9), 2, 1},          {Date(2024, 5, 6, 7, 9), 3, 0},
        {Date(2024, 5, 6, 6, 59), 3, -1},        {Date(2024, 5, 6, 6, 59), 4, 0},
        {Date(2024, 5, 7), 4, 1},                {Date(2024, 5, 7), 5, 0},
        {Date(2024, 4, 30), 5, -1},              {Date(2024, 4, 30), 6, 0},
        {Date(2025, 1, 1), 6, 1},                {Date(2023, 12, 31), 9, -1},
        {Date(2024, 12, 31), 9, 0},              {Date(2024, 5, 6, 7, 8, 9, 10), -3, 0},
    };
    // Precision sets the smallest unit still compared: 0 and 1 both reach milliseconds, 2 stops at
    // minutes, 3 at hours, 4 at days, 5 at months, and the cases from 6 up look at the year alone.
    // So 07:08:08.999 is earlier than 07:08:09.010 at precision 1 but equal to it at 2.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, UTL_CompareSystemTime(&c.other, &base, c.precision)) << c.precision;
        EXPECT_EQ(-c.expected, UTL_CompareSystemTime(&base, &c.other, c.precision)) << c.precision;
    }
    SYSTEMTIME otherWeekday = base;
    otherWeekday.wDayOfWeek = 3;
    EXPECT_EQ(0, UTL_CompareSystemTime(&otherWeekday, &base, 0));
    // A null on either side gives -1, so swapping the arguments does not flip the sign here as it
    // does for two real dates.
    EXPECT_EQ(-1, UTL_CompareSystemTime(nullptr, &base, 0));
    EXPECT_EQ(-1, UTL_CompareSystemTime(&base, nullptr, 0));
}

TEST(Dates, LeapYears)
{
    const std::pair<int, int> cases[] = {{2000, 1}, {1900, 0}, {2024, 1}, {2023, 0}, {2100, 0}, {2400, 1}, {0, 1},
                                         {0x10000 + 2024, 1}, {0x10000 + 1900, 0}};
    // The year is cut to 16 bits, the width of wYear. 0x10000 + 1900 is 67436, which divides by 4
    // but not by 100 and would be a leap year if taken whole; cut down to 1900 it is not.
    for (const auto& [year, leap] : cases) {
        EXPECT_EQ(leap, UTL_IsLeapYear(year)) << year;
        EXPECT_EQ(leap ? 366 : 365, UTL_DaysInYear(year)) << year;
    }
}

TEST(Dates, FormatDateTimeCodes)
{
    const SYSTEMTIME t = Date(2024, 3, 5, 7, 8, 9, 10);
    const struct {
        int code;
        const wchar_t* expected;
    } cases[] = {
        {DTF_DMY_HMS, L"5.3.2024 07:08:09"}, {DTF_DDMMY_HMS, L"05.03.2024 07:08:09"}, {DTF_DMY_HM, L"5.3.2024 07:08"},
        {DTF_DDMMY_HM, L"05.03.2024 07:08"}, {DTF_STAMP, L"20240305_070809"},      {DTF_STAMP_MS, L"20240305_070809_010"},
        {DTF_DMYY_HM, L"5.3.24 07:08"},
    };
    // UTL_FormatDateTime returns a buffer that the next call on the same thread writes again, so
    // each text is compared before another is made.
    for (const auto& c : cases) EXPECT_STREQ(c.expected, UTL_FormatDateTime(&t, c.code)) << c.code;

    const SYSTEMTIME y2005 = Date(2005, 12, 31, 23, 59);
    EXPECT_STREQ(L"31.12.05 23:59", UTL_FormatDateTime(&y2005, DTF_DMYY_HM));
    // An unknown code leaves the previous text.
    EXPECT_STREQ(L"31.12.05 23:59", UTL_FormatDateTime(&t, 7));
    EXPECT_STREQ(L"31.12.05 23:59", UTL_FormatDateTime(&t, -1));
    // Now: the stamp form has a fixed length.
    EXPECT_EQ(15u, std::wcslen(UTL_FormatDateTime(nullptr, DTF_STAMP)));
}

TEST(Dates, FormatDateTimeBufferIsPerThread)
{
    const SYSTEMTIME t = Date(2024, 3, 5, 7, 8, 9, 10);
    const wchar_t* mine = UTL_FormatDateTime(&t, DTF_STAMP);
    std::thread other([] {
        const SYSTEMTIME u = Date(1999, 1, 2, 3, 4, 5);
        UTL_FormatDateTime(&u, DTF_STAMP);
    });
    other.join();
    EXPECT_STREQ(L"20240305_070809", mine);
}

TEST(Dates, ZoneTextSignBelongsToTheWholeOffset)
{
    // bias and daylight bias as a stamp holds them (UTC = local + both).
    const struct {
        int32_t bias, daylightBias;
        const char* expected;
    } cases[] = {
        {720, 0, "-1200"},   {570, 0, "-0930"},  {210, 0, "-0330"},  {60, 0, "-0100"},  {59, 0, "-0059"},
        {30, 0, "-0030"},    {1, 0, "-0001"},    {0, 0, "+0000"},    {-1, 0, "+0001"},  {-30, 0, "+0030"},
        {-60, 0, "+0100"},   {-330, 0, "+0530"}, {-345, 0, "+0545"}, {-840, 0, "+1400"},
        // The two biases count together: summer time west and east of UTC.
        {60, -60, "+0000"},  {90, -60, "-0030"}, {-60, -60, "+0200"}, {300, -60, "-0400"}, {30, -60, "+0030"},
        // Whatever a damaged file holds.
        {INT32_MAX, INT32_MAX, "-7158278814"}, {INT32_MIN, INT32_MIN, "+7158278816"},
        {INT32_MIN, INT32_MAX, "+0001"},        {6000, 0, "-10000"},
    };
    // The biases are added before the sign is chosen, and the sum needs more than 32 bits: twice
    // INT32_MAX is 4294967294 minutes, or 71582788 hours and 14 minutes, printed as -7158278814.
    // Hours are padded to two digits but never cut, so 6000 minutes gives -10000.
    for (const auto& c : cases) {
        LocalTimeTz stamp {};
        stamp.bias = c.bias;
        stamp.daylightBias = c.daylightBias;
        EXPECT_EQ(c.expected, UTL_ZoneText(stamp)) << c.bias << " " << c.daylightBias;
    }
    // Every minute from UTC-12:00 to UTC+14:00 reads back as its own offset.
    for (int east = -720; east <= 840; ++east) {
        LocalTimeTz stamp {};
        stamp.bias = -east;
        const std::string text = UTL_ZoneText(stamp);
        ASSERT_EQ(5u, text.size()) << east;
        // The digits are read without the sign, because -0030 has zero hours and a sign attached
        // to the hours alone would be lost. For -0930 this gives 9 * 60 + 30 = 570, negated in the
        // comparison.
        const int minutes = std::stoi(text.substr(1, 2)) * 60 + std::stoi(text.substr(3, 2));
        EXPECT_EQ(east, text[0] == '-' ? -minutes : minutes) << text;
        EXPECT_EQ(east < 0 ? '-' : '+', text[0]) << east;
    }
}

// ---- Local time and zone offsets ------------------------------------------------

class TimeZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        // The text is copied because the pointer from getenv may not keep the old value once
        // setenv has run.
        if (old) old_ = old;
    }
    void TearDown() override
    {
        // A TZ that was not set before is removed again rather than left with some value. tzset
        // then makes the C library take up the restored state for later tests.
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void Use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    std::string old_;
    bool hadOld_ = false;
};

struct ZoneCase {
    const char* zone;
    int bias, daylightBias;
};

TEST_F(TimeZone, BiasFollowsTheWindowsSignConvention)
{
    // Rules that hold the whole year make the answer independent of today.
    const ZoneCase cases[] = {
        {"UTC0", 0, 0},
        {"CET-1", -60, 0},                         // Central European winter
        {"CET-1CEST,0/0,J365/25", -60, -60},       // Central European summer all year
        {"EST5", 300, 0},
        {"EST5EDT,0/0,J365/25", 300, -60},
        {"IST-5:30", -330, 0},
        {"NPT-5:45", -345, 0},
        {"LHST-10:30LHDT-11,0/0,J365/25", -630, -30},  // half-hour daylight saving
    };
    // TZ strings count west of UTC as positive, as the bias does: EST5 is 5 * 60 = 300 and CET-1
    // is -60. The rule 0/0,J365/25 starts summer time as the year begins and ends it past the
    // year's last midnight, so it never lapses. LHDT-11 is 30 minutes ahead of LHST-10:30, hence
    // -630 and -30.
    for (const auto& c : cases) {
        Use(c.zone);
        LocalTimeTz stamp {};
        // 12345 is no expected result, so a field left unwritten shows up even where 0 is wanted.
        stamp.bias = 12345;
        stamp.daylightBias = 12345;
        UTL_GetTimeZoneBias(&stamp);
        EXPECT_EQ(c.bias, stamp.bias) << c.zone;
        EXPECT_EQ(c.daylightBias, stamp.daylightBias) << c.zone;
        UTL_GetLocalTimeTz(&stamp);
        EXPECT_EQ(c.bias, stamp.bias) << c.zone;
        EXPECT_EQ(c.daylightBias, stamp.daylightBias) << c.zone;
    }
}

TEST_F(TimeZone, CentralEuropeanRuleGivesSummerOrWinterByDate)
{
    Use("CET-1CEST,M3.5.0,M10.5.0/3");
    LocalTimeTz stamp {};
    UTL_GetLocalTimeTz(&stamp);
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    EXPECT_EQ(-60, stamp.bias);
    EXPECT_EQ(local.tm_isdst > 0 ? -60 : 0, stamp.daylightBias);
}

TEST_F(TimeZone, LocalTimeStampMatchesTheClock)
{
    Use("CET-1CEST,0/0,J365/25");
    LocalTimeTz stamp {};
    std::memset(&stamp, 0xAB, sizeof stamp);
    UTL_GetLocalTimeTz(&stamp);
    const time_t now = time(nullptr);

    // local time + bias + daylight bias is UTC.
    struct tm utc {};
    gmtime_r(&now, &utc);
    const SYSTEMTIME utcTime = Date(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    SYSTEMTIME local = stamp.time;
    local.wMilliseconds = 0;
    const double minutes = UTL_MinutesBetween(&local, &utcTime);
    // Both biases are -60 under this rule, so the expected difference is -120 minutes.
    // Milliseconds were cleared because gmtime_r gives whole seconds, and the tolerance of two
    // seconds covers the clock moving on between the two readings.
    EXPECT_NEAR(stamp.bias + stamp.daylightBias, minutes, 2.0 / 60);

    EXPECT_LT(stamp.time.wMilliseconds, 1000);
    EXPECT_LE(stamp.time.wSecond, 59);
    // The day of the week agrees with the date: 7 January 1900 was a Sunday.
    const SYSTEMTIME sunday = Date(1900, 1, 7);
    const int days = UTL_DaysBetween(&sunday, &stamp.time);
    // Sunday is 0 in wDayOfWeek, so the days since a Sunday modulo 7 give the weekday directly; 8
    // January 1900 would give 1, a Monday.
    EXPECT_EQ(days % 7, stamp.time.wDayOfWeek);

    UTL_GetLocalTimeTz(nullptr);
    UTL_GetTimeZoneBias(nullptr);
}

}  // namespace
