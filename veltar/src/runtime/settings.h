// The program settings record: one instance for the whole run of the
// program, owned by the main window module and filled from the global
// "setup.ini" in the program folder (this file's SET_LoadGlobal) and the
// per-user "veltar.ini" (user_settings.h). Field names are their INI keys
// wherever they have one.
//
// Settings files are INI text in the "C" numeric locale; they are written to
// a temporary file beside the target and renamed over it, so a failed write
// never leaves a half-written file in place of a good one.
#pragma once

#include <cstdint>

#include "foundation/plot_style.h"
#include "runtime/shortcuts.h"
#include "runtime/units.h"

struct RecentList;

#define SET_STATION_COUNT 8
#define SET_PLOTSTYLE_COUNT 16
#define SET_FCCOLOR_COUNT 8
#define SET_PATH_CHARS 260
#define SET_LANGUAGE_CHARS 32

// The sound events, in the order of ProgramSettings::SoundPath. The test
// sound is not stored in any file.
#define SND_INIT 0
#define SND_RUN 1
#define SND_MARK 2
#define SND_ZERO 3
#define SND_DONE 4
#define SND_ERROR 5
#define SND_BEEP 6
#define SND_PAUSE 7
#define SND_TEST 8
#define SND_COUNT 9

// Results of the settings files.
#define SET_ERR_BADFILE 5004   // the file exists but cannot be read as INI
#define SET_ERR_NOWRITE 5005   // the file cannot be written

// One station of the station table ("Config01" to "Config08", "name,flag").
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

// PlotStyle, the graph control's plot style block, is foundation/plot_style.h.

// A window's place in unscaled units (the windows multiply by the screen
// scale). For the main window the state is 0 normal, 1 maximised,
// 2 minimised.
struct WindowPosition {
    int32_t x, y, width, height, state;
};

// Plot-style initialisers: the palette colour as COLORREF, ordinary
// (line style 0) or control plots (line style 1), plain (point style 0,
// filled) or marked (point style 1, white face).
#define SET_PS_PLAIN(ls, c) {ls, 0, 1.0, c, 0, c, c, 4.0}
#define SET_PS_MARKED(ls, c) {ls, 0, 1.0, c, 1, c, 0xFFFFFFu, 4.0}
#define SET_PS_TABLE(ls)                                                                                    \
    {SET_PS_PLAIN(ls, 0x0000CCu),  SET_PS_PLAIN(ls, 0xCC0000u),  SET_PS_PLAIN(ls, 0x00CC00u),             \
     SET_PS_PLAIN(ls, 0x0080FFu),  SET_PS_PLAIN(ls, 0x800080u),  SET_PS_PLAIN(ls, 0xFF00FFu),             \
     SET_PS_PLAIN(ls, 0x00CCCCu),  SET_PS_PLAIN(ls, 0xCCC000u),  SET_PS_MARKED(ls, 0x0000CCu),            \
     SET_PS_MARKED(ls, 0xCC0000u), SET_PS_MARKED(ls, 0x00CC00u), SET_PS_MARKED(ls, 0x0080FFu),            \
     SET_PS_MARKED(ls, 0x800080u), SET_PS_MARKED(ls, 0xFF00FFu), SET_PS_MARKED(ls, 0x00CCCCu),            \
     SET_PS_MARKED(ls, 0xCCC000u)}

// The initial values below are the defaults: the first load overwrites only
// the fields whose keys are present, and a restart keeps what the previous
// pass left. Colours are COLORREFs (red in the low byte); the files write
// them as RRGGBB.
struct ProgramSettings {
    // 1. Directories (per-user, section "Directories"); start-up fills an
    //    empty one with the program folder and "backup/", "data/",
    //    "methods/" or "sequences/".
    wchar_t Backup[SET_PATH_CHARS] = {};
    wchar_t Data[SET_PATH_CHARS] = {};
    wchar_t Methods[SET_PATH_CHARS] = {};
    wchar_t Sequences[SET_PATH_CHARS] = {};

    // 2. Derived paths, set by start-up, never stored.
    wchar_t ProgramFolder[SET_PATH_CHARS] = {};
    wchar_t UserFolder[SET_PATH_CHARS] = {};     // per-user folder, or the program folder
    wchar_t UserSettingsPath[SET_PATH_CHARS] = {};
    wchar_t UsersFilePath[SET_PATH_CHARS] = {};  // ".passwd"
    wchar_t BackupFilePath[SET_PATH_CHARS] = {};
    wchar_t CommLogPath[SET_PATH_CHARS] = {};
    wchar_t ProcessLogPath[SET_PATH_CHARS] = {};

    // 3. Station table (global, section "Station").
    uint32_t Max = 8;      // number of stations
    uint32_t Default = 1;  // the current station, 1 to 8; 0 = ask at start
    StationConfig Config[SET_STATION_COUNT] = {};

    // 4. Global options (global, section "Global").
    uint32_t UpdateTime = 200;       // main timer period, ms
    uint32_t BackupMultiply = 40;    // backup append every this many main-timer ticks
    double BackupQuoteMiB = 20.0;    // free space the backup folder keeps; <= 0: no check
    double BackupFreeMiB = 0.0;      // last measured free space of the backup volume; not stored
    int32_t EnableOnLine = 0;
    int32_t EnableDataEdit = 0;
    int32_t EnablePause = 1;

    // 5. Miscellaneous (per-user).
    int32_t PrepareMode = 0;
    int32_t DeviceErrorOper = 0;
    wchar_t LastSaveDirPath[SET_PATH_CHARS] = {};
    uint32_t LastSaveFileType = 1;  // 1 to 5
    int32_t SaveOnExit = 0;
    int32_t OnlineShown = 0;        // the on-line configuration window is shown; not stored
    uint32_t GraphUpdateMultiply = 1;
    int32_t OpenPreview = 1;
    int32_t ShowAllPlots = 0;

    // 6. Window placement (per-user, section "Miscellaneous").
    WindowPosition MainWindowPosition = {100, 202, 980, 620, 0};
    WindowPosition DataWindowPosition = {200, 150, 800, 600, -1};
    WindowPosition MethodDialogPosition = {150, 150, 650, 520, 0};
    WindowPosition SequenceDialogPosition = {100, 2, 880, 200, -1};
    int32_t DataTabRightWidth = 300;
    int32_t DataTabRightHeight = 200;
    int32_t MainRightPanel = 0;
    int32_t OnlineMinWidth = 200;

    // 7. Graph (per-user, section "Graph").
    int32_t XAxisManual = 0;
    double XAxisMin = 0.0;
    double XAxisMax = 10.0;
    int32_t YAxisManual = 0;
    double YAxisMin = -10.0;
    double YAxisMax = 1000.0;
    uint32_t GeneralFgColor = 0x000000;
    uint32_t GeneralBgColor = 0xFFFFFF;
    uint32_t GeneralAreaColor = 0xFFFFFF;
    uint32_t GeneralGridColor = 0x000000;
    uint32_t SelFrameColor = 0x808080;
    int32_t MarkShowMode = 3;
    MarkStyle MarkStyleMan = {0.6, 0x00FF00, 2, 0.6, 3};   // 00FF00
    MarkStyle MarkStyleExt = {0.6, 0xFF8000, 2, 0.6, 3};   // 0080FF
    MarkStyle MarkStyleRec = {0.6, 0x8080FF, 2, 0.6, 3};   // FF8080
    MarkStyle MarkStyleFrac = {0.6, 0x80FFFF, 2, 0.6, 3};  // FFFF80
    uint32_t MarkFCColorMode = 1;  // 0: a fraction mark of type 6 advances the colour before it is taken
    // FFFF80, 80FFFF, FF80FF, 80FF80, twice.
    uint32_t MarkFCColor[SET_FCCOLOR_COUNT] = {0x80FFFF, 0xFFFF80, 0xFF80FF, 0x80FF80,
                                              0x80FFFF, 0xFFFF80, 0xFF80FF, 0x80FF80};
    int32_t MarkFCStripHeight = 30;
    int32_t BorderVisibility = 1;
    int32_t XGridVisibility = 0;
    int32_t YGridVisibility = 0;
    int32_t LegendVisibility = 1;
    int32_t LegendPosition = 3;  // -4 to 3
    int32_t BoxTitleMode = 1;
    // Ordinary plots take DefPlotStyle in turn, the control program's plots
    // DefPlot2Style; the 17th plot of a kind starts again at the first.
    PlotStyle DefPlotStyle[SET_PLOTSTYLE_COUNT] = SET_PS_TABLE(0);
    PlotStyle DefPlot2Style[SET_PLOTSTYLE_COUNT] = SET_PS_TABLE(1);
    PlotStyle DefBGPlotStyle = {0, 0, 1.0, 0x808080, 0, 0x808080, 0x808080, 4.0};
    double StandbyRatioBgColor = 0.25;  // state shading, 0 to 1
    double ReadyRatioBgColor = 0.5;
    double RunningRatioBgColor = 1.0;
    int32_t MoveMode = 0;
    double ResizeParam = 2.0;
    double MoveStepParam = 0.01;
    double MoveMinParam = 0.5;
    int32_t UnderText = 1;
    uint32_t PlotStyleByFile = 0;  // 0: plots read from a file take the default styles

    // 8. Table, data window, fonts, toolbar (per-user).
    int32_t EmphasizeRows = 1;
    int32_t IntervalMode = 0;
    int32_t DataMarkShowMode = 3;     // key "MarkShowMode" of section "Data"
    int32_t FCViewRackTube1 = 0;      // first tube: 0 left-top, 1 right-top, 2 left-bottom, 3 right-bottom
    int32_t FCViewRackDirection = 0;  // filling: 0 "SH", 1 "SV", 2 "ZH", 3 "ZV"
    int32_t EnableOverlay = 0;
    double OverlayRatio = 0.4;
    double ASTMNoiseInterval = 0.5;
    int32_t MeasureFontMode = 0;
    int32_t BoxesFontMode = 0;
    int32_t DataFontMode = 0;
    int32_t IconSize = 0;

    // 9. Print. Margins left, top, right, bottom in 1/100 mm (the file holds
    //    whole millimetres).
    int32_t MarginsMM[4] = {1000, 1000, 1000, 1000};
    int32_t Landscape = 1;
    int32_t HeaderOn = 1;  // global file
    int32_t FooterOn = 1;  // global file
    int32_t BW = 0;        // key "B&W"
    int32_t TruePlotting = 0;

    // 10. Network.
    int32_t CheckLatestVersion = 1;
    int32_t CheckPeriod = 1;  // 0 to 5

    // 11. Keyboard shortcuts; the defaults are filled by the main window.
    ShortcutKey Shortcuts[SET_SHORTCUT_COUNT] = {};

    // 12. Recent files: capacities and the lists start-up creates (owned).
    uint32_t MaxFiles = 20;
    RecentList* RecentFiles = nullptr;
    uint32_t MaxMethods = 20;
    RecentList* RecentMethods = nullptr;
    uint32_t MaxSequences = 16;
    RecentList* RecentSequences = nullptr;

    // 13. Logging (per-user).
    uint32_t CommLogging = 0;
    uint32_t ProcessLogging = 0;
    uint32_t NotOverwriteLogs = 1;

    // 14. Sounds (per-user, section "Sounds"): keys "Enable", "External" and
    //     the paths in SND_ order.
    int32_t Enable = 1;
    int32_t External = 0;
    wchar_t SoundPath[SND_COUNT][SET_PATH_CHARS] = {
        L"sounds/init.wav", L"sounds/run.wav",   L"sounds/mark.wav",  L"sounds/zero.wav", L"sounds/done.wav",
        L"sounds/error.wav", L"sounds/beep.wav", L"sounds/pause.wav", L"sounds/test.wav",
    };

    // 15. Section "Units": the preferred unit of each quantity, -1 = none.
    DefaultUnits Units = {{-1, -1, -1, -1, -1, -1, -1, -1}};

    // 16. Language.
    wchar_t GeneralLanguage[SET_LANGUAGE_CHARS] = L"user";  // global; other than "user" fixes the language
    wchar_t Language[SET_LANGUAGE_CHARS] = {};              // per-user; empty = English, "auto" = the system's
    int32_t UserLocale = 1;
    int32_t LastUserIndex = -1;

    // 17. Device lists (per-user): heap multi-strings (items separated by
    //     one NUL, ended by an empty item) owned by the record, or null.
    wchar_t* AutoDetection = nullptr;  // driver ids for the automatic detection
    wchar_t* DeviceFilter = nullptr;   // driver categories; "TAVO_INTERNAL" = internal mode
};

// Puts the dynamic references into their initial state before the first
// load (the device lists and recent lists cleared without freeing). 0, 6 for null.
int SET_InitRecord(ProgramSettings* settings);
// Reads "setup.ini" into the record. 0 (also when the file was missing and
// has been created); 5004 when it exists but cannot be read as INI (record
// unchanged); 5005 when it was missing and cannot be written; 6 for a null
// record or when no INI document can be had. Start-up goes on in every case.
int SET_LoadGlobal(const wchar_t* path, ProgramSettings* settings);
// Writes "setup.ini" from the record (keys the program does not know are not
// kept). 0, 5005 when it cannot be written, 6 as above.
int SET_SaveGlobal(const wchar_t* path, const ProgramSettings* settings);
// Frees the recent lists and the device lists and clears their references. 0, 6 for null.
int SET_FreeRecord(ProgramSettings* settings);

// Fills the two default plot-style tables with their initial palette.
// Returns 0, 6 for null.
int SET_InitPlotStyles(ProgramSettings* settings);

// Nonzero when GeneralLanguage is not exactly "user": the installation fixes
// the interface language. 0 for a null record.
int SET_IsLanguageFixed(const ProgramSettings* settings);

// One StationConfig as the wide value "name,flag". Reading: 1, or 0 when the
// key is missing (entry unchanged); an empty name or flag keeps the field.
// Writing: 1, 0 for a null entry or when the INI store refuses.
int SET_ReadNameNumber(int ini, const char* section, const char* key, StationConfig* entry);
int SET_WriteNameNumber(int ini, const char* section, const char* key, const StationConfig* entry, int overwrite);

// Writes an INI document to a temporary file beside the path, then renames it
// over the path (keeping the old file's permissions). 0, or a negative INI
// store result; the old file is untouched on failure, and a read-only file
// is not replaced. A file that already holds exactly the document's bytes
// (a plain file, as the new one would be owned and permitted) is left as it
// is.
int SET_SaveIniFile(int ini, const wchar_t* path);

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
