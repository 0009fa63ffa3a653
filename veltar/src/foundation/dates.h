// Dates and times: a local time stamp that carries the zone offsets in force
// when it was taken (stored with measured data, exports and audit records),
// the fixed date formats of the program's texts and file names, and day,
// month and minute differences between dates.
//
// Part of the utility module `useful`.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/win32.h"

// A local time with the offsets in force when it was taken:
// UTC = time + bias + daylightBias.
struct LocalTimeTz {
    SYSTEMTIME time;       // local time
    int32_t bias;          // minutes, the zone's standard offset (CET: -60)
    int32_t daylightBias;  // minutes while daylight-saving time is in force, else 0 (CEST: -60)
};

// Format codes of UTL_FormatDateTime.
enum {
    DTF_DMY_HMS = 0,    // "5.3.2024 07:08:09"
    DTF_DDMMY_HMS = 1,  // "05.03.2024 07:08:09"
    DTF_DMY_HM = 2,     // "5.3.2024 07:08"
    DTF_DDMMY_HM = 3,   // "05.03.2024 07:08"
    DTF_STAMP = 4,      // "20240305_070809"
    DTF_STAMP_MS = 5,   // "20240305_070809_010"
    DTF_DMYY_HM = 6,    // "5.3.24 07:08"
};

// Clears the stamp, reads the local time (with milliseconds and day of the
// week) and the offsets in force. Nothing for nullptr.
void UTL_GetLocalTimeTz(LocalTimeTz* stamp);
// Sets bias and daylightBias from the zone's current state; daylightBias is
// 0 in standard time or when the state is unknown. Nothing for nullptr or
// when the zone cannot be read.
void UTL_GetTimeZoneBias(LocalTimeTz* stamp);

// The stamp's zone as every text and export of the program writes it after
// the time: "+HHMM" east of UTC, "-HHMM" west of it, from the sum of the two
// biases (bias -330: "+0530", bias 210: "-0330", bias 30: "-0030"). The sign
// belongs to the whole offset, not to its hours, so a zone less than an hour
// west of UTC keeps its minus. Any two biases a stored file holds give a
// text (more hour digits past 99 hours).
std::string UTL_ZoneText(const LocalTimeTz& stamp);

// Formats the time (nullptr: now) by code into a buffer of 72 characters
// that the next call on the same thread overwrites. An unknown code returns
// the buffer unchanged.
wchar_t* UTL_FormatDateTime(const SYSTEMTIME* time, int code);

// Signed days from first (nullptr: 1 January 1900) to second; the time of
// day is ignored. 0 for a missing second date.
int UTL_DaysBetween(const SYSTEMTIME* first, const SYSTEMTIME* second);
// Signed months from first (nullptr: January 1900) to second, days ignored.
int UTL_MonthsBetween(const SYSTEMTIME* first, const SYSTEMTIME* second);
// Minutes from first (nullptr: 1 January 1900 0:00) to second (nullptr:
// no days, time of day 0).
double UTL_MinutesBetween(const SYSTEMTIME* first, const SYSTEMTIME* second);
// 1 when a is later than b, -1 when earlier (or a date is missing), 0 when
// equal down to the precision: 6+ years, 5 months, 4 days, 3 hours,
// 2 minutes, below 2 milliseconds. The day of the week is ignored.
int UTL_CompareSystemTime(const SYSTEMTIME* a, const SYSTEMTIME* b, int precision);

// Gregorian rule on the low 16 bits of the year.
int UTL_IsLeapYear(int year);
int UTL_DaysInYear(int year);
