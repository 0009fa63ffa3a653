/*
 * Checks a fresh ProgramSettings record, the layout of MarkStyle, the station name lookup and the
 * release of heap strings. Plot styles are read after SET_InitPlotStyles has run on the record.
 * The lookup takes a record or, with no argument, uses the one installed by SET_SetCurrent, which
 * is state that outlives a single call.
 */
#include "services/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>

namespace {

TEST(Settings, InitialValues) {
    ProgramSettings s;
    EXPECT_EQ(s.Max, 8u);
    EXPECT_EQ(s.Default, 1u);
    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q) EXPECT_EQ(s.Units.index[q], -1);
    // The text form is red, green, blue, while the value keeps red in its lowest byte, so the
    // pairs swap ends.
    EXPECT_EQ(s.MarkStyleExt.color, 0xFF8000u);  // "0080FF" in the file
    EXPECT_EQ(s.MarkFCColor[0], 0x80FFFFu);
    EXPECT_EQ(s.MarkFCColorMode, 1u);
    EXPECT_EQ(s.PlotStyleByFile, 0u);
    EXPECT_EQ(s.AutoDetection, nullptr);
    EXPECT_EQ(s.DeviceFilter, nullptr);
    ASSERT_EQ(SET_InitPlotStyles(&s), 0);
    EXPECT_EQ(s.DefPlotStyle[0].lineColor, 0x0000CCu);  // "CC0000"
    EXPECT_EQ(s.DefPlotStyle[0].pointFace, 0x0000CCu);
    EXPECT_EQ(s.DefPlotStyle[8].pointStyle, 1);
    EXPECT_EQ(s.DefPlotStyle[8].pointFace, 0xFFFFFFu);
    EXPECT_EQ(s.DefPlot2Style[15].lineStyle, 1);
    EXPECT_EQ(s.DefPlot2Style[15].lineColor, 0xCCC000u);  // "00C0CC"
    EXPECT_EQ(SET_InitPlotStyles(nullptr), 6);
}

TEST(Settings, MarkStyleIsEightWordsWithTheColourThird) {
    EXPECT_EQ(sizeof(MarkStyle), 32u);
    EXPECT_EQ(offsetof(MarkStyle, color), 8u);
}

TEST(Settings, StationNameOfTheCurrentStation) {
    ProgramSettings s;
    std::wcscpy(s.Config[2].name, L"HPLC room 3");
    // Default counts from 1, so 3 selects Config[2]; 0 and 9 select no station and give null.
    s.Default = 3;
    EXPECT_STREQ(SET_GetStationName(&s), L"HPLC room 3");
    s.Default = 0;
    EXPECT_EQ(SET_GetStationName(&s), nullptr);
    s.Default = 9;
    EXPECT_EQ(SET_GetStationName(&s), nullptr);
    EXPECT_EQ(SET_GetStationName(nullptr), nullptr);

    s.Default = 3;
    // The previous pointer is put back at the end, or the current record would still point at the
    // local s after it is gone.
    ProgramSettings* before = SET_SetCurrent(&s);
    EXPECT_EQ(SET_GetCurrent(), &s);
    EXPECT_STREQ(SET_GetStationName(), L"HPLC room 3");
    SET_SetCurrent(nullptr);
    EXPECT_EQ(SET_GetStationName(), nullptr);
    SET_SetCurrent(before);
}

TEST(Settings, FreeRecordReleasesTheDeviceLists) {
    ProgramSettings s;
    s.DeviceFilter = static_cast<wchar_t*>(std::calloc(20, sizeof(wchar_t)));
    std::wcscpy(s.DeviceFilter, L"TAVO_INTERNAL");
    s.AutoDetection = static_cast<wchar_t*>(std::calloc(4, sizeof(wchar_t)));
    EXPECT_EQ(SET_FreeRecord(&s), 0);
    EXPECT_EQ(s.DeviceFilter, nullptr);
    EXPECT_EQ(s.AutoDetection, nullptr);
    EXPECT_EQ(SET_FreeRecord(nullptr), 6);
}

}  // namespace
