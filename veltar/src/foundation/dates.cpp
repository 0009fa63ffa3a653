/*
 * Reads the clock together with the zone offsets valid at that moment, turns dates into fixed
 * texts, and measures or compares two dates by their calendar fields. Day differences rest on the
 * day of the year plus the whole years between, and minute differences build on the day count. No
 * zone or daylight shift enters a difference, so both dates should be local to the same offset.
 * The formatted text stays in a buffer that the caller does not own.
 */
#include "foundation/dates.h"

#include <time.h>

#include <cstring>

#include "platform/core/plt_printf.h"

namespace {

// The buffer is per thread so that two threads formatting at once cannot
// hand each other half-written text.
thread_local wchar_t g_dateText[72];

// December is absent because only the months before the current one are summed; DayOfYear adds the
// leap day.
constexpr int kMonthDays[11] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};

int DayOfYear(const SYSTEMTIME& t)
{
    // The clamp keeps the sum inside the table: month 0 counts as January, 13 as December. For 5
    // March 2024 two months are added, 5 + 31 + 28 = 64, and the leap day makes it 65.
    const int months = t.wMonth > 12 ? 11 : (t.wMonth > 0 ? t.wMonth - 1 : 0);
    int day = t.wDay;
    for (int m = 0; m < months; ++m) day += kMonthDays[m];
    if (months >= 2 && UTL_IsLeapYear(t.wYear)) ++day;
    return day;
}

// Days from a to b, a and b given as (year, day of the year).
int DaysForward(int yearA, int dayA, int yearB, int dayB)
{
    // Needs yearA < yearB: the rest of the first year, the whole years between, then the days into
    // the last. From 30 December 2022 (day 364) to 2 January 2024: 1 + 365 + 2 = 368.
    int days = UTL_DaysInYear(yearA) - dayA;
    for (int y = yearA + 1; y < yearB; ++y) days += UTL_DaysInYear(y);
    return days + dayB;
}

double TimeOfDayMinutes(const SYSTEMTIME& t)
{
    return t.wHour * 60.0 + t.wMinute + t.wSecond / 60.0 + t.wMilliseconds / 60000.0;
}

// Windows sign convention: UTC = local + bias (+ daylight bias), in minutes.
bool ReadBias(time_t when, int32_t& bias, int32_t& daylightBias)
{
    // localtime_r need not look at TZ again by itself.
    tzset();
    struct tm local {};
    if (!localtime_r(&when, &local)) return false;
    // tm_gmtoff counts seconds east of UTC and includes daylight time, timezone counts seconds
    // west without it. In central European summer they are 7200 and -3600, so standardEast is 3600
    // and both biases become -60.
    const long standardEast = local.tm_isdst == 0 ? local.tm_gmtoff : -timezone;
    bias = static_cast<int32_t>(-standardEast / 60);
    daylightBias = local.tm_isdst > 0 ? static_cast<int32_t>(-(local.tm_gmtoff - standardEast) / 60) : 0;
    return true;
}

bool ReadLocalTime(SYSTEMTIME& out, time_t& when)
{
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    tzset();
    struct tm local {};
    if (!localtime_r(&now.tv_sec, &local)) return false;
    out.wYear = static_cast<WORD>(local.tm_year + 1900);
    out.wMonth = static_cast<WORD>(local.tm_mon + 1);
    out.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    out.wDay = static_cast<WORD>(local.tm_mday);
    out.wHour = static_cast<WORD>(local.tm_hour);
    out.wMinute = static_cast<WORD>(local.tm_min);
    // A leap second has no place in a SYSTEMTIME.
    out.wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    out.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
    when = now.tv_sec;
    return true;
}

}  // namespace

void UTL_GetLocalTimeTz(LocalTimeTz* stamp)
{
    if (!stamp) return;
    std::memset(stamp, 0, sizeof *stamp);
    time_t when = 0;
    if (!ReadLocalTime(stamp->time, when)) return;
    // The offsets of the same instant, so a stamp taken at a change-over is
    // never half summer, half winter.
    int32_t bias = 0, daylight = 0;
    if (ReadBias(when, bias, daylight)) {
        stamp->bias = bias;
        stamp->daylightBias = daylight;
    }
}

void UTL_GetTimeZoneBias(LocalTimeTz* stamp)
{
    if (!stamp) return;
    int32_t bias = 0, daylight = 0;
    if (!ReadBias(time(nullptr), bias, daylight)) return;
    stamp->bias = bias;
    stamp->daylightBias = daylight;
}

std::string UTL_ZoneText(const LocalTimeTz& stamp)
{
    // UTC = local + offset: a positive offset lies west of UTC. Summed in 64
    // bits, where no two stored biases overflow.
    const int64_t offset = int64_t{stamp.bias} + stamp.daylightBias;
    const int64_t magnitude = offset < 0 ? -offset : offset;
    // Dividing the magnitude keeps a sign out of the remainder: -330 gives 5 and 30. An offset of
    // 0 takes the plus sign, "+0000".
    return PLT_FormatA("%c%02lld%02lld", offset > 0 ? '-' : '+', static_cast<long long>(magnitude / 60),
                       static_cast<long long>(magnitude % 60));
}

wchar_t* UTL_FormatDateTime(const SYSTEMTIME* time, int code)
{
    SYSTEMTIME now {};
    if (!time) {
        time_t when = 0;
        // The result is ignored: if the clock cannot be read, now stays all zero and is formatted
        // that way.
        ReadLocalTime(now, when);
        time = &now;
    }
    const SYSTEMTIME& t = *time;
    wchar_t* b = g_dateText;
    const size_t n = sizeof g_dateText / sizeof g_dateText[0];
    switch (code) {
    case DTF_DMY_HMS:
        PLT_swprintf(b, n, L"%hu.%hu.%04hu %02hu:%02hu:%02hu", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
        break;
    case DTF_DDMMY_HMS:
        PLT_swprintf(b, n, L"%02hu.%02hu.%04hu %02hu:%02hu:%02hu", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
        break;
    case DTF_DMY_HM:
        PLT_swprintf(b, n, L"%hu.%hu.%04hu %02hu:%02hu", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
        break;
    case DTF_DDMMY_HM:
        PLT_swprintf(b, n, L"%02hu.%02hu.%04hu %02hu:%02hu", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
        break;
    case DTF_STAMP:
        PLT_swprintf(b, n, L"%04hu%02hu%02hu_%02hu%02hu%02hu", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
        break;
    case DTF_STAMP_MS:
        PLT_swprintf(b, n, L"%04hu%02hu%02hu_%02hu%02hu%02hu_%03hu", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                     t.wSecond, t.wMilliseconds);
        break;
    case DTF_DMYY_HM:
        PLT_swprintf(b, n, L"%hu.%hu.%02hu %02hu:%02hu", t.wDay, t.wMonth, static_cast<WORD>(t.wYear % 100), t.wHour,
                     t.wMinute);
        break;
    default:
        break;
    }
    return b;
}

int UTL_DaysBetween(const SYSTEMTIME* first, const SYSTEMTIME* second)
{
    if (!second) return 0;
    const int yearA = first ? first->wYear : 1900;
    const int dayA = first ? DayOfYear(*first) : 1;
    const int yearB = second->wYear;
    const int dayB = DayOfYear(*second);
    if (yearA == yearB) return dayB - dayA;
    if (yearB > yearA) return DaysForward(yearA, dayA, yearB, dayB);
    // DaysForward needs the earlier year first, so the dates are swapped and the result negated: 1
    // January 2024 to 31 December 2023 gives -(365 - 365 + 1) = -1.
    return -DaysForward(yearB, dayB, yearA, dayA);
}

int UTL_MonthsBetween(const SYSTEMTIME* first, const SYSTEMTIME* second)
{
    if (!second) return 0;
    // Numbering the months consecutively carries over the turn of the year: November 2023 is
    // 24287, February 2024 is 24290, difference 3.
    const int a = first ? first->wYear * 12 + first->wMonth : 1900 * 12 + 1;
    return second->wYear * 12 + second->wMonth - a;
}

double UTL_MinutesBetween(const SYSTEMTIME* first, const SYSTEMTIME* second)
{
    const double days = UTL_DaysBetween(first, second);
    const double from = first ? TimeOfDayMinutes(*first) : 0.0;
    const double to = second ? TimeOfDayMinutes(*second) : 0.0;
    // The time of day may run against the day count: 23:30 to 0:15 the next day is 1440 + (15 -
    // 1410) = 45.
    return days * 1440.0 + (to - from);
}

int UTL_CompareSystemTime(const SYSTEMTIME* a, const SYSTEMTIME* b, int precision)
{
    if (!a || !b) return -1;
    // Coarsest field first; precision n stops after the field of level n.
    const struct {
        WORD x, y;
        int level;
    } fields[] = {
        {a->wYear, b->wYear, 6},       {a->wMonth, b->wMonth, 5},   {a->wDay, b->wDay, 4},
        {a->wHour, b->wHour, 3},       {a->wMinute, b->wMinute, 2}, {a->wSecond, b->wSecond, 1},
        {a->wMilliseconds, b->wMilliseconds, 0},
    };
    for (const auto& f : fields) {
        if (f.x != f.y) return f.x > f.y ? 1 : -1;
        // Levels 1 and 0 never stop the comparison, so precision 1 still goes down to the
        // milliseconds. Precision 4 returns here once year, month and day are equal, whatever the
        // times.
        if (precision >= f.level && f.level >= 2) return 0;
    }
    return 0;
}

int UTL_IsLeapYear(int year)
{
    const unsigned y = static_cast<unsigned>(year) & 0xFFFFu;
    return ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0;
}

int UTL_DaysInYear(int year) { return UTL_IsLeapYear(year) ? 366 : 365; }
