// The program settings record: one instance for the whole run of the
// program, owned by the main window module and filled from "setup.ini" and
// the per-user "veltar.ini". Field names are their INI keys wherever they
// have one.
//
// This header holds the part of the record that the device framework, the
// model and the logs read: the station table, the device lists, the mark and
// plot styles, the logging switches and the default units.
#pragma once

#include <cstdint>

#include "services/units.h"

#define SET_STATION_COUNT 8
#define SET_PLOTSTYLE_COUNT 16
#define SET_FCCOLOR_COUNT 8

// One station of the station table ("Config01" to "Config08").
struct StationConfig {
    wchar_t name[64];     // at most 63 characters
    int32_t ownSettings;  // non-zero: the station has its own per-user settings file
};

// The graph's mark style: eight 32-bit words, the colour in the third.
struct MarkStyle {
    double height;      // relative height of flag and label, 0 bottom to 1 top
    uint32_t color;     // COLORREF 0x00BBGGRR
    int32_t lineStyle;
    double lineWidth;
    int32_t flagSize;   // 1/96 inch
};

// One plot style block of the graph control.
struct PlotStyle {
    int32_t lineStyle;
    double lineWidth;
    uint32_t lineColor;    // COLORREF
    int32_t pointStyle;    // marker code, 0 = none
    uint32_t pointBorder;  // COLORREF
    uint32_t pointFace;    // COLORREF
    double pointSize;
};

struct ProgramSettings {
    // Station table (global file, section "Station").
    uint32_t Max = 8;      // number of stations
    uint32_t Default = 1;  // the current station, 1 to 8; 0 = ask at start
    StationConfig Config[SET_STATION_COUNT] = {};

    // Marks and plots (per-user file, section "Graph"). Colours are
    // COLORREFs (red in the low byte); the file writes them as RRGGBB.
    MarkStyle MarkStyleMan = {0.6, 0x00FF00, 2, 0.6, 3};   // 00FF00
    MarkStyle MarkStyleExt = {0.6, 0xFF8000, 2, 0.6, 3};   // 0080FF
    MarkStyle MarkStyleRec = {0.6, 0x8080FF, 2, 0.6, 3};   // FF8080
    MarkStyle MarkStyleFrac = {0.6, 0x80FFFF, 2, 0.6, 3};  // FFFF80
    uint32_t MarkFCColorMode = 1;  // 0: a fraction mark of type 6 advances the colour before it is taken
    // FFFF80, 80FFFF, FF80FF, 80FF80, twice.
    uint32_t MarkFCColor[SET_FCCOLOR_COUNT] = {0x80FFFF, 0xFFFF80, 0xFF80FF, 0x80FF80,
                                              0x80FFFF, 0xFFFF80, 0xFF80FF, 0x80FF80};
    PlotStyle DefPlotStyle[SET_PLOTSTYLE_COUNT] = {};   // see SET_InitPlotStyles
    PlotStyle DefPlot2Style[SET_PLOTSTYLE_COUNT] = {};
    uint32_t PlotStyleByFile = 0;  // 0: plots read from a file take the default styles

    // Logging (per-user file).
    uint32_t CommLogging = 0;
    uint32_t ProcessLogging = 0;
    uint32_t NotOverwriteLogs = 1;

    // Section "Units": the preferred unit of each quantity, -1 = none.
    DefaultUnits Units = {{-1, -1, -1, -1, -1, -1, -1, -1}};

    // Device lists (per-user file): heap multi-strings (items separated by
    // one NUL, ended by an empty item) owned by the record, or null.
    wchar_t* AutoDetection = nullptr;  // driver ids for the automatic detection
    wchar_t* DeviceFilter = nullptr;   // driver categories; "TAVO_INTERNAL" = internal mode
};

// Fills the two default plot-style tables with their initial palette.
// Returns 0, 6 for null.
int SET_InitPlotStyles(ProgramSettings* settings);
// Frees the record's multi-strings and clears their references. 0, 6 for null.
int SET_FreeRecord(ProgramSettings* settings);

// The record that the program-wide accessors read; the main window module
// hands in the one it owns (null: none). Returns the previous one.
ProgramSettings* SET_SetCurrent(ProgramSettings* settings);
ProgramSettings* SET_GetCurrent();

// The name of the current station (Default) from the station table, owned by
// the record (at most 63 characters; callers copy it); null for a null record
// or a station number outside 1 to 8.
const wchar_t* SET_GetStationName(const ProgramSettings* settings);
// The same for the program's current record.
const wchar_t* SET_GetStationName();
