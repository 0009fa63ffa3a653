/*
 * Moves the user's program settings between a ProgramSettings structure and an INI file. Loading
 * parses the file into an in-memory document and ReadAll copies the keys found over the values
 * already in the structure, so the caller's defaults survive where a key is missing or rejected.
 * Saving builds a document, optionally on top of the existing file, and Writer sets each key with
 * a flag telling whether its group is in the caller's mask. A missing or unparsable file makes the
 * load end in a full save. Reading and writing must agree on key names, item order and units.
 */
#include "services/user_settings.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/ini.h"
#include "foundation/numbers.h"
#include "foundation/recent_list.h"
#include "foundation/str_util.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "runtime/process_log.h"
#include "runtime/settings.h"

namespace {

// Results of INI_Load that SET_LoadUser tells apart. kIniNoFile also covers a file that exists but
// cannot be opened; any other non-zero result is treated as a file that does not parse.
constexpr int kIniNoMemory = -1;
constexpr int kIniNoFile = -2;

constexpr char kDirs[] = "Directories";
constexpr char kGraph[] = "Graph";
constexpr char kTable[] = "Table";
constexpr char kData[] = "Data";
constexpr char kFonts[] = "Fonts";
constexpr char kToolbars[] = "Toolbars";
constexpr char kPrint[] = "Print";
constexpr char kNetwork[] = "Network";
constexpr char kSounds[] = "Sounds";
constexpr char kUnits[] = "Units";
constexpr char kMisc[] = "Miscellaneous";

// Upper bounds applied to the entry counts while reading. The writing side uses the counts as they
// stand in the settings.
constexpr uint32_t kMaxRecentFiles = 20;
constexpr uint32_t kMaxRecentMethods = 20;
constexpr uint32_t kMaxRecentSequences = 16;

// The position in these tables is the value held in the settings and the text is what the file
// holds: "RB" reads as 3, and 3 is written as "RB". Reordering them would change the meaning of
// stored numbers in memory.
const char* const kRackTube[4] = {"LT", "RT", "LB", "RB"};
const char* const kRackDirection[4] = {"SH", "SV", "ZH", "ZV"};

// Indexed by the quantity number that is also passed to UNIT_FindUnit and UNIT_UnitName, so the
// order must follow the numbering of the quantities.
const char* const kUnitKeys[UNIT_QUANTITY_COUNT] = {
    "DefTimeUnit", "DefPressureUnit", "DefVolumeUnit", "DefFlowUnit",
    "DefTemperatureUnit", "DefAbsorbanceUnit", "DefConductivityUnit", "DefRefIndexUnit",
};

// The stored sound events (the test sound is not stored).
const char* const kSoundKeys[SND_TEST] = {
    "SoundPathInit", "SoundPathRun", "SoundPathMark", "SoundPathZero",
    "SoundPathDone", "SoundPathError", "SoundPathBeep", "SoundPathPause",
};

// Where one recent list is stored: its section, the key of its entry count, the stem of its
// numbered entry keys ("FilePath" gives "FilePath01") and the mask bit that Writer checks for it.
struct RecentSection {
    const char* section;
    const char* countKey;
    const char* entryKey;
    uint32_t group;
};
const RecentSection kRecentFiles = {"LastOpenedFiles", "MaxFiles", "FilePath", SETG_RECENTFILES};
const RecentSection kRecentMethods = {"LastOpenedMethods", "MaxMethods", "MethodPath", SETG_RECENTMETHODS};
const RecentSection kRecentSequences = {"LastOpenedSequences", "MaxSequences", "SequencePath", SETG_RECENTSEQ};

// Owns one INI document handle for the length of a scope, so every early return frees it. Only
// handles above 0 are valid. Copying is forbidden because two owners would free the same handle.
class IniDoc {
public:
    IniDoc() : handle_(INI_Create()) {}
    ~IniDoc() {
        if (handle_ > 0) INI_Free(&handle_);
    }
    IniDoc(const IniDoc&) = delete;
    IniDoc& operator=(const IniDoc&) = delete;
    int get() const { return handle_; }
    bool ok() const { return handle_ > 0; }

private:
    int handle_;
};

// COLORREF (red in the low byte) <-> the file's RRGGBB.
uint32_t SwapRedBlue(uint32_t c) { return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }

// Relative paths written on Windows name their folders with '\'; paths with
// a drive or a network share stay as they are (they will not open here).
void SlashRelativePath(wchar_t* path) {
    // Testing path[0] first keeps an empty string from being read past its terminator. "Data\runs"
    // becomes "Data/runs", while "C:\runs" and "\\host\runs" are left alone.
    if ((path[0] && path[1] == L':') || (path[0] == L'\\' && path[1] == L'\\')) return;
    for (wchar_t* p = path; *p; ++p)
        if (*p == L'\\') *p = L'/';
}

// ---- Reading -------------------------------------------------------------

class Reader {
public:
    // Keeps only the handle; the IniDoc must outlive the Reader. The getters return false when the
    // key gave no value, which lets ReadAll choose a fallback or skip a range check.
    explicit Reader(int ini) : h_(ini) {}

    // Reads into a local first, so a failed lookup cannot disturb the default already in field.
    bool Int(const char* sec, const char* key, int32_t& field) const {
        int v;
        if (INI_GetInt(h_, sec, key, &v) != 0) return false;
        field = v;
        return true;
    }
    bool UInt(const char* sec, const char* key, uint32_t& field) const {
        unsigned v;
        if (INI_GetUInt(h_, sec, key, &v) != 0) return false;
        field = v;
        return true;
    }
    // Hands field straight to the INI call, without the local that Int uses: keeping the default
    // relies on INI_GetDouble leaving its output alone when it fails.
    bool Double(const char* sec, const char* key, double& field) const {
        return INI_GetDouble(h_, sec, key, &field) == 0;
    }
    bool Flag(const char* sec, const char* key, int32_t& field) const {
        int v;
        if (INI_GetBool(h_, sec, key, &v) != 0) return false;
        field = v;
        return true;
    }
    // For settings declared unsigned. The int32_t local selects the overload above, so this does
    // not call itself.
    bool Flag(const char* sec, const char* key, uint32_t& field) const {
        int32_t v;
        if (!Flag(sec, key, v)) return false;
        field = static_cast<uint32_t>(v);
        return true;
    }
    // Up to size - 1 characters; the field is kept when the key is missing
    // or its text does not convert.
    bool Wide(const char* sec, const char* key, wchar_t* field, size_t size) const {
        // The text goes through a zeroed buffer, so a failed call never leaves half a string in
        // field. All size characters are copied back, which means field must really have room for
        // size characters, and size must be at least 1.
        std::vector<wchar_t> buf(size);
        if (INI_GetStringW(h_, sec, key, buf.data(), size) != 0) return false;
        std::wmemcpy(field, buf.data(), size);
        field[size - 1] = L'\0';
        return true;
    }
    // INI_DupStringW hands over a malloc'd copy of any length; it is copied into out and freed
    // here. Text does the same for narrow strings.
    bool WideAlloc(const char* sec, const char* key, std::wstring& out) const {
        wchar_t* text = nullptr;
        if (INI_DupStringW(h_, sec, key, &text) != 0) return false;
        out = text;
        std::free(text);
        return true;
    }
    bool Text(const char* sec, const char* key, std::string& out) const {
        char* text = nullptr;
        if (INI_DupString(h_, sec, key, &text) != 0) return false;
        out = text;
        std::free(text);
        return true;
    }
    // The file holds RRGGBB in hex and the settings hold a COLORREF: "FF8000" parses to 0xFF8000
    // and is stored as 0x0080FF. Text that is not hex gives 0, which is black.
    bool Colour(const char* sec, const char* key, uint32_t& field) const {
        std::string t;
        if (!Text(sec, key, t)) return false;
        field = SwapRedBlue(static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16)) & 0xFFFFFFu);
        return true;
    }
    // Comma-separated items; an item that is there and not empty is handed
    // to set(index, text).
    template <typename Set>
    bool Items(const char* sec, const char* key, Set set) const {
        std::string t;
        if (!Text(sec, key, t)) return false;
        size_t at = 0;
        // The index counts empty items too, so later items keep their place: "5,,7" calls set(0,
        // "5") and set(2, "7"). An empty value calls nothing but still returns true, because the
        // key exists.
        for (int index = 0;; ++index) {
            const size_t comma = t.find(',', at);
            const std::string item = t.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (!item.empty()) set(index, item.c_str());
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        return true;
    }

private:
    int h_;
};

// Text without a leading number gives 0, so a garbled item overwrites the default with 0; only an
// empty item keeps it.
int32_t ItemInt(const char* s) { return static_cast<int32_t>(std::strtol(s, nullptr, 10)); }
uint32_t ItemColour(const char* s) {
    return SwapRedBlue(static_cast<uint32_t>(std::strtoul(s, nullptr, 16)) & 0xFFFFFFu);
}
// The decimal mark is passed as '.', since a comma would already have split the item.
double ItemDouble(const char* s) { return static_cast<double>(UTL_ParseDoubleA(s, '.')); }

// Items are matched by position, in the order PlotStyleText writes them. A shorter list changes
// only what it holds: "0,FF0000,1" sets line style, line colour and point style and leaves the
// other four. Further items are ignored, so new fields can only be added at the end.
void ReadPlotStyle(const Reader& r, const char* sec, const char* key, PlotStyle& ps) {
    r.Items(sec, key, [&ps](int i, const char* s) {
        switch (i) {
        case 0: ps.lineStyle = ItemInt(s); break;
        case 1: ps.lineColor = ItemColour(s); break;
        case 2: ps.pointStyle = ItemInt(s); break;
        case 3: ps.pointBorder = ItemColour(s); break;
        case 4: ps.pointFace = ItemColour(s); break;
        case 5: ps.lineWidth = ItemDouble(s); break;
        case 6: ps.pointSize = ItemDouble(s); break;
        default: break;
        }
    });
}

// The same scheme as ReadPlotStyle, in the order of MarkStyleText. Here the colour is the second
// item, after the height.
void ReadMarkStyle(const Reader& r, const char* key, MarkStyle& ms) {
    r.Items(kGraph, key, [&ms](int i, const char* s) {
        switch (i) {
        case 0: ms.height = ItemDouble(s); break;
        case 1: ms.color = ItemColour(s); break;
        case 2: ms.lineStyle = ItemInt(s); break;
        case 3: ms.lineWidth = ItemDouble(s); break;
        case 4: ms.flagSize = ItemInt(s); break;
        default: break;
        }
    });
}

// Reads "x,y,width,height,state" as WindowText writes it. Without the key the position is left
// exactly as it was, corrections included.
void ReadWindow(const Reader& r, const char* key, WindowPosition& w) {
    if (!r.Items(kMisc, key, [&w](int i, const char* s) {
            int32_t* f[5] = {&w.x, &w.y, &w.width, &w.height, &w.state};
            if (i < 5) *f[i] = ItemInt(s);
        }))
        return;
    // Sizes are corrected first because the off-screen tests use them.
    if (w.width < 1) w.width = 1;
    if (w.height < 1) w.height = 1;
    // Off-screen to the left or top: the window would never be seen again.
    if (w.x < -w.width) w.x = 0;
    // With a height of 600, y = -700 puts the whole window above the screen and becomes 0, while y
    // = -500 leaves a part visible and stays. Positions too far right or down are not checked.
    if (w.y < -w.height) w.y = 0;
}

void ReadRecent(const Reader& r, const RecentSection& rs, uint32_t count, RecentList* list) {
    // From the oldest to the newest, so that entry 01 ends on top.
    for (uint32_t n = count; n >= 1; --n) {
        // Keys are numbered from 01 with two digits, the same pattern WriteRecent uses. A gap in
        // the numbering is skipped rather than ending the list.
        char key[40];
        PLT_sprintf(key, sizeof key, "%s%02d", rs.entryKey, static_cast<int>(n));
        std::wstring value;
        if (!r.WideAlloc(rs.section, key, value)) continue;
        // The path may hold commas itself: the number follows the last one.
        uint32_t number = 0;
        const size_t comma = value.rfind(L',');
        if (comma != std::wstring::npos) {
            // "runs/a,b.dat,3" gives the path "runs/a,b.dat" and the number 3. An entry without
            // any comma is all path and keeps the number 0.
            number = static_cast<uint32_t>(std::wcstoul(value.c_str() + comma + 1, nullptr, 10));
            value.resize(comma);
        }
        wchar_t path[SET_PATH_CHARS];
        UTL_CopyTextW(path, SET_PATH_CHARS, value.c_str());
        SlashRelativePath(path);
        if (list) UTL_AddRecentFile(list, path, number);
    }
}

// Turns comma-separated text into a list of strings that each end in a null, closed by one more
// null: "FC1, UV2" becomes "FC1\0UV2\0\0". All blanks go, inside the names too. DeviceListText is
// the reverse.
void ReadDeviceList(const Reader& r, const char* key, wchar_t*& list) {
    std::wstring text;
    if (!r.WideAlloc(kMisc, key, text)) return;
    std::wstring items;
    for (wchar_t c : text)
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') items += c;
    // The extra comma becomes the null of the last item, and the terminator added below closes the
    // list. Empty text thus gives two nulls, a valid empty list.
    items += L',';
    wchar_t* multi = static_cast<wchar_t*>(std::malloc((items.size() + 1) * sizeof(wchar_t)));
    if (!multi) return;
    for (size_t i = 0; i < items.size(); ++i) multi[i] = items[i] == L',' ? L'\0' : items[i];
    multi[items.size()] = L'\0';
    // The old list is released only once the new one is complete, so running out of memory keeps
    // the old one. The list must be null or come from malloc.
    std::free(list);
    list = multi;
}

void ReadPath(const Reader& r, const char* sec, const char* key, wchar_t* field) {
    if (r.Wide(sec, key, field, SET_PATH_CHARS)) SlashRelativePath(field);
}

// Reads over the values already in s, so the caller sets the defaults beforehand. The order
// matters where one setting falls back on another or limits a later read.
void ReadAll(int h, ProgramSettings& s) {
    const Reader r(h);

    ReadPath(r, kDirs, "Backup", s.Backup);
    ReadPath(r, kDirs, "Data", s.Data);
    ReadPath(r, kDirs, "Methods", s.Methods);
    ReadPath(r, kDirs, "Sequences", s.Sequences);

    r.Flag(kGraph, "XAxisManual", s.XAxisManual);
    r.Double(kGraph, "XAxisMin", s.XAxisMin);
    r.Double(kGraph, "XAxisMax", s.XAxisMax);
    // An axis needs a range above zero: Min 5 with Max 2 gives Max 6. The negated comparison also
    // catches a Max that is not a number. The check runs even when neither key was in the file.
    if (!(s.XAxisMin < s.XAxisMax)) s.XAxisMax = s.XAxisMin + 1.0;
    r.Flag(kGraph, "YAxisManual", s.YAxisManual);
    r.Double(kGraph, "YAxisMin", s.YAxisMin);
    r.Double(kGraph, "YAxisMax", s.YAxisMax);
    if (!(s.YAxisMin < s.YAxisMax)) s.YAxisMax = s.YAxisMin + 1.0;
    r.Colour(kGraph, "GeneralFgColor", s.GeneralFgColor);
    r.Colour(kGraph, "GeneralBgColor", s.GeneralBgColor);
    // A file without an area or grid colour gets the general background or foreground colour, so
    // those two must be read before this line.
    if (!r.Colour(kGraph, "GeneralAreaColor", s.GeneralAreaColor)) s.GeneralAreaColor = s.GeneralBgColor;
    if (!r.Colour(kGraph, "GeneralGridColor", s.GeneralGridColor)) s.GeneralGridColor = s.GeneralFgColor;
    r.Colour(kGraph, "SelFrameColor", s.SelFrameColor);
    r.Int(kGraph, "MarkShowMode", s.MarkShowMode);
    ReadMarkStyle(r, "MarkStyleMan", s.MarkStyleMan);
    ReadMarkStyle(r, "MarkStyleExt", s.MarkStyleExt);
    ReadMarkStyle(r, "MarkStyleFrac", s.MarkStyleFrac);
    ReadMarkStyle(r, "MarkStyleRec", s.MarkStyleRec);
    r.UInt(kGraph, "MarkFCColorMode", s.MarkFCColorMode);
    for (int i = 0; i < SET_FCCOLOR_COUNT; ++i) {
        char key[32];
        PLT_sprintf(key, sizeof key, "MarkFCColor%02d", i + 1);
        r.Colour(kGraph, key, s.MarkFCColor[i]);
    }
    r.Int(kGraph, "MarkFCStripHeight", s.MarkFCStripHeight);
    r.Flag(kGraph, "BorderVisibility", s.BorderVisibility);
    r.Flag(kGraph, "XGridVisibility", s.XGridVisibility);
    r.Flag(kGraph, "YGridVisibility", s.YGridVisibility);
    r.Flag(kGraph, "LegendVisibility", s.LegendVisibility);
    // The range is checked only when the key was read; a value outside -4 to 3 becomes 3.
    if (r.Int(kGraph, "LegendPosition", s.LegendPosition) && (s.LegendPosition < -4 || s.LegendPosition > 3))
        s.LegendPosition = 3;
    r.Int(kGraph, "BoxTitleMode", s.BoxTitleMode);
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        char key[32];
        PLT_sprintf(key, sizeof key, "DefPlotStyle%02d", i + 1);
        ReadPlotStyle(r, kGraph, key, s.DefPlotStyle[i]);
    }
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        char key[32];
        PLT_sprintf(key, sizeof key, "DefPlot2Style%02d", i + 1);
        ReadPlotStyle(r, kGraph, key, s.DefPlot2Style[i]);
    }
    ReadPlotStyle(r, kGraph, "DefBGPlotStyle", s.DefBGPlotStyle);
    auto clamp01 = [](double& v) {
        if (v < 0.0) v = 0.0;
        if (v > 1.0) v = 1.0;
    };
    // The three ratios are limited to 0 to 1: 1.7 becomes 1 and -0.2 becomes 0.
    if (r.Double(kGraph, "StandbyRatioBgColor", s.StandbyRatioBgColor)) clamp01(s.StandbyRatioBgColor);
    if (r.Double(kGraph, "ReadyRatioBgColor", s.ReadyRatioBgColor)) clamp01(s.ReadyRatioBgColor);
    if (r.Double(kGraph, "RunningRatioBgColor", s.RunningRatioBgColor)) clamp01(s.RunningRatioBgColor);
    r.Flag(kGraph, "MoveMode", s.MoveMode);
    // Too small a value goes back to 2.0 and not to the limit of 1.0. The two settings below are
    // raised to their limits instead.
    if (r.Double(kGraph, "ResizeParam", s.ResizeParam) && s.ResizeParam < 1.0) s.ResizeParam = 2.0;
    if (r.Double(kGraph, "MoveStepParam", s.MoveStepParam) && s.MoveStepParam < 0.001) s.MoveStepParam = 0.001;
    if (r.Double(kGraph, "MoveMinParam", s.MoveMinParam) && s.MoveMinParam < 0.05) s.MoveMinParam = 0.05;
    r.Flag(kGraph, "UnderText", s.UnderText);
    r.Flag(kGraph, "PlotStyleByFile", s.PlotStyleByFile);

    r.Int(kTable, "EmphasizeRows", s.EmphasizeRows);
    r.Int(kTable, "IntervalMode", s.IntervalMode);

    // The key has the same name as one in the Graph section but feeds a separate field; only the
    // section tells them apart.
    r.Int(kData, "MarkShowMode", s.DataMarkShowMode);
    std::string text;
    // A missing key keeps the default, but a text found in none of the table entries selects entry
    // 0. The comparison is exact, capitals included.
    if (r.Text(kData, "FCViewRackTube1", text)) {
        s.FCViewRackTube1 = 0;
        for (int i = 0; i < 4; ++i)
            if (text == kRackTube[i]) s.FCViewRackTube1 = i;
    }
    if (r.Text(kData, "FCViewRackDirection", text)) {
        s.FCViewRackDirection = 0;
        for (int i = 0; i < 4; ++i)
            if (text == kRackDirection[i]) s.FCViewRackDirection = i;
    }
    r.Flag(kData, "EnableOverlay", s.EnableOverlay);
    if (r.Double(kData, "OverlayRatio", s.OverlayRatio) && !(s.OverlayRatio >= 0.0 && s.OverlayRatio <= 1.0))
        s.OverlayRatio = 0.4;
    r.Double(kData, "ASTMNoiseInterval", s.ASTMNoiseInterval);

    r.Int(kFonts, "MeasureFontMode", s.MeasureFontMode);
    r.Int(kFonts, "BoxesFontMode", s.BoxesFontMode);
    r.Int(kFonts, "DataFontMode", s.DataFontMode);
    r.Int(kToolbars, "IconSize", s.IconSize);

    // The file holds whole millimetres and the settings hundredths: "15" becomes 1500. The product
    // is formed unsigned because overflow of a signed one would be undefined.
    r.Items(kPrint, "MarginsMM", [&s](int i, const char* item) {
        if (i < 4) s.MarginsMM[i] = static_cast<int32_t>(static_cast<uint32_t>(ItemInt(item)) * 100u);
    });
    r.Flag(kPrint, "Landscape", s.Landscape);
    r.Flag(kPrint, "B&W", s.BW);
    r.Flag(kPrint, "TruePlotting", s.TruePlotting);

    r.Flag(kNetwork, "CheckLatestVersion", s.CheckLatestVersion);
    r.Int(kNetwork, "CheckPeriod", s.CheckPeriod);

    SET_ReadShortcutKeys(h, s.Shortcuts);

    // The data-file list always keeps 20 entries: its count key is written
    // for information only.
    ReadRecent(r, kRecentFiles, s.MaxFiles > kMaxRecentFiles ? kMaxRecentFiles : s.MaxFiles, s.RecentFiles);
    // Limited before ReadRecent runs, because that looks up one key for each count: a damaged file
    // asking for a million entries would otherwise cause a million lookups.
    if (r.UInt(kRecentMethods.section, kRecentMethods.countKey, s.MaxMethods) && s.MaxMethods > kMaxRecentMethods)
        s.MaxMethods = kMaxRecentMethods;
    ReadRecent(r, kRecentMethods, s.MaxMethods, s.RecentMethods);
    if (r.UInt(kRecentSequences.section, kRecentSequences.countKey, s.MaxSequences) &&
        s.MaxSequences > kMaxRecentSequences)
        s.MaxSequences = kMaxRecentSequences;
    ReadRecent(r, kRecentSequences, s.MaxSequences, s.RecentSequences);

    r.Flag(kSounds, "Enable", s.Enable);
    r.Flag(kSounds, "External", s.External);
    for (int i = 0; i < SND_TEST; ++i) ReadPath(r, kSounds, kSoundKeys[i], s.SoundPath[i]);

    // The file stores units by name and the settings by index within the quantity; WriteRest turns
    // the index back into the name.
    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q) {
        std::wstring name;
        if (r.WideAlloc(kUnits, kUnitKeys[q], name)) s.Units.index[q] = UNIT_FindUnit(q, name.c_str());
    }

    ReadWindow(r, "MainWindowPosition", s.MainWindowPosition);
    ReadWindow(r, "DataWindowPosition", s.DataWindowPosition);
    ReadWindow(r, "MethodDialogPosition", s.MethodDialogPosition);
    ReadWindow(r, "SequenceDialogPosition", s.SequenceDialogPosition);
    r.Int(kMisc, "DataTabRightWidth", s.DataTabRightWidth);
    r.Int(kMisc, "DataTabRightHeight", s.DataTabRightHeight);
    r.Int(kMisc, "MainRightPanel", s.MainRightPanel);
    r.Int(kMisc, "OnlineMinWidth", s.OnlineMinWidth);
    // Unlike the other folders, this one is emptied when the key is missing, so an earlier value
    // does not stay.
    if (r.Wide(kMisc, "LastSaveDirPath", s.LastSaveDirPath, SET_PATH_CHARS))
        SlashRelativePath(s.LastSaveDirPath);
    else
        s.LastSaveDirPath[0] = L'\0';
    int32_t type;
    // Valid types are 1 to 5; 0 or 7 becomes 1. It is read as signed so that a negative number is
    // caught before the conversion.
    if (r.Int(kMisc, "LastSaveFileType", type)) s.LastSaveFileType = (type < 1 || type > 5) ? 1u : uint32_t(type);
    r.Flag(kMisc, "SaveOnExit", s.SaveOnExit);
    r.Flag(kMisc, "OpenPreview", s.OpenPreview);
    r.Int(kMisc, "PrepareMode", s.PrepareMode);
    r.Int(kMisc, "DeviceErrorOper", s.DeviceErrorOper);
    r.Flag(kMisc, "ShowAllPlots", s.ShowAllPlots);
    r.Flag(kMisc, "CommLogging", s.CommLogging);
    r.Flag(kMisc, "ProcessLogging", s.ProcessLogging);
    r.Flag(kMisc, "NotOverwriteLogs", s.NotOverwriteLogs);
    r.Wide(kMisc, "Language", s.Language, SET_LANGUAGE_CHARS);
    r.Flag(kMisc, "UserLocale", s.UserLocale);
    // A multiplier of 0 is raised to 1.
    if (r.UInt(kMisc, "GraphUpdateMultiply", s.GraphUpdateMultiply) && s.GraphUpdateMultiply == 0)
        s.GraphUpdateMultiply = 1;
    r.Int(kMisc, "LastUserIndex", s.LastUserIndex);
    ReadDeviceList(r, "AutoDetection", s.AutoDetection);
    ReadDeviceList(r, "DeviceFilter", s.DeviceFilter);
}

// ---- Writing -------------------------------------------------------------

class Writer {
public:
    // The mask holds the SETG_ bits of the groups to be saved. Every key is passed to the INI
    // calls whatever the mask says; the group only sets their last argument.
    Writer(int ini, uint32_t mask) : h_(ini), mask_(mask) {}
    // 0 when every call so far succeeded, else the first error. SET_SaveUser must ask for it
    // before saving, as the single setters report nothing.
    int result() const { return rc_; }

    void Int(uint32_t g, const char* sec, const char* key, int32_t v) { Keep(INI_SetInt(h_, sec, key, v, Ow(g))); }
    // "%ld" of a 32-bit long.
    void Long(uint32_t g, const char* sec, const char* key, int32_t v) {
        Keep(INI_SetLong(h_, sec, key, v, Ow(g)));
    }
    void Double(uint32_t g, const char* sec, const char* key, double v) {
        Keep(INI_SetDouble(h_, sec, key, v, Ow(g)));
    }
    void Flag(uint32_t g, const char* sec, const char* key, int32_t v) {
        Keep(INI_SetBool(h_, sec, key, v, Ow(g)));
    }
    void Wide(uint32_t g, const char* sec, const char* key, const wchar_t* v) {
        Keep(INI_SetStringW(h_, sec, key, v, Ow(g)));
    }
    void Text(uint32_t g, const char* sec, const char* key, const std::string& v) {
        Keep(INI_SetString(h_, sec, key, v.c_str(), Ow(g)));
    }
    void Colour(uint32_t g, const char* sec, const char* key, uint32_t c) {
        Text(g, sec, key, PLT_FormatA("%06lX", SwapRedBlue(c) & 0xFFFFFFu));
    }

private:
    // 1 for a group in the mask, 0 for the others.
    int Ow(uint32_t group) const { return (mask_ & group) ? 1 : 0; }
    // Keeps the first error; later calls still run but cannot replace it.
    void Keep(int rc) {
        if (rc_ == 0 && rc != 0) rc_ = rc;
    }
    int h_;
    uint32_t mask_;
    int rc_ = 0;
};

// The item order is the one ReadPlotStyle expects. Width and size keep one decimal, so 1.26 comes
// back as 1.3.
std::string PlotStyleText(const PlotStyle& p) {
    return PLT_FormatA("%d,%06lX,%d,%06lX,%06lX,%.1f,%.1f", p.lineStyle, SwapRedBlue(p.lineColor), p.pointStyle,
                       SwapRedBlue(p.pointBorder), SwapRedBlue(p.pointFace), p.lineWidth, p.pointSize);
}

// Must match ReadMarkStyle item for item. The height keeps two decimals, the line width one.
std::string MarkStyleText(const MarkStyle& m) {
    return PLT_FormatA("%.2f,%06lX,%d,%.1f,%d", m.height, SwapRedBlue(m.color), m.lineStyle, m.lineWidth,
                       m.flagSize);
}

std::string WindowText(const WindowPosition& w) {
    return PLT_FormatA("%d,%d,%d,%d,%d", w.x, w.y, w.width, w.height, w.state);
}

// Writes the count first, then one "path,number" entry for each file. List index 0 goes to key 01,
// which ReadRecent adds last so that it is on top again.
void WriteRecent(Writer& w, const RecentSection& rs, uint32_t count, const RecentList* list) {
    w.Long(rs.group, rs.section, rs.countKey, static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const wchar_t* path = nullptr;
        uint32_t number = 0;
        // A list shorter than count ends the loop here, so the stored count can be larger than the
        // number of entries written.
        if (!UTL_GetRecentFile(list, i, &path, &number)) break;
        char key[40];
        PLT_sprintf(key, sizeof key, "%s%02d", rs.entryKey, static_cast<int>(i + 1));
        w.Wide(rs.group, rs.section, key, PLT_FormatW(L"%s,%lu", path, number).c_str());
    }
}

// Joins the items with commas: "FC1\0UV2\0\0" becomes "FC1,UV2". The first empty item ends the
// walk, so the list must be closed by a second null. A null pointer gives empty text.
std::wstring DeviceListText(const wchar_t* multi) {
    std::wstring text;
    if (!multi) return text;
    for (const wchar_t* item = multi; *item; item += std::wcslen(item) + 1) {
        if (!text.empty()) text += L',';
        text += item;
    }
    return text;
}

// Writes the sections up to Network. SET_SaveUser then writes the shortcut keys and calls
// WriteRest for the others, the same sequence in which ReadAll reads them.
void WriteAll(Writer& w, const ProgramSettings& s) {
    w.Wide(SETG_DIRS, kDirs, "Backup", s.Backup);
    w.Wide(SETG_DIRS, kDirs, "Data", s.Data);
    w.Wide(SETG_DIRS, kDirs, "Methods", s.Methods);
    w.Wide(SETG_DIRS, kDirs, "Sequences", s.Sequences);

    // The axis keys share the Graph section but have their own mask bit, so axes and appearance
    // can be saved separately.
    w.Flag(SETG_AXES, kGraph, "XAxisManual", s.XAxisManual);
    w.Double(SETG_AXES, kGraph, "XAxisMin", s.XAxisMin);
    w.Double(SETG_AXES, kGraph, "XAxisMax", s.XAxisMax);
    w.Flag(SETG_AXES, kGraph, "YAxisManual", s.YAxisManual);
    w.Double(SETG_AXES, kGraph, "YAxisMin", s.YAxisMin);
    w.Double(SETG_AXES, kGraph, "YAxisMax", s.YAxisMax);
    const uint32_t g = SETG_GRAPH;
    w.Colour(g, kGraph, "GeneralFgColor", s.GeneralFgColor);
    w.Colour(g, kGraph, "GeneralBgColor", s.GeneralBgColor);
    w.Colour(g, kGraph, "GeneralAreaColor", s.GeneralAreaColor);
    w.Colour(g, kGraph, "GeneralGridColor", s.GeneralGridColor);
    w.Colour(g, kGraph, "SelFrameColor", s.SelFrameColor);
    w.Int(g, kGraph, "MarkShowMode", s.MarkShowMode);
    w.Text(g, kGraph, "MarkStyleMan", MarkStyleText(s.MarkStyleMan));
    w.Text(g, kGraph, "MarkStyleExt", MarkStyleText(s.MarkStyleExt));
    w.Text(g, kGraph, "MarkStyleFrac", MarkStyleText(s.MarkStyleFrac));
    w.Text(g, kGraph, "MarkStyleRec", MarkStyleText(s.MarkStyleRec));
    w.Int(g, kGraph, "MarkFCColorMode", static_cast<int32_t>(s.MarkFCColorMode));
    for (int i = 0; i < SET_FCCOLOR_COUNT; ++i) {
        char key[32];
        PLT_sprintf(key, sizeof key, "MarkFCColor%02d", i + 1);
        w.Colour(g, kGraph, key, s.MarkFCColor[i]);
    }
    w.Int(g, kGraph, "MarkFCStripHeight", s.MarkFCStripHeight);
    w.Flag(g, kGraph, "BorderVisibility", s.BorderVisibility);
    w.Flag(g, kGraph, "XGridVisibility", s.XGridVisibility);
    w.Flag(g, kGraph, "YGridVisibility", s.YGridVisibility);
    w.Flag(g, kGraph, "LegendVisibility", s.LegendVisibility);
    w.Int(g, kGraph, "LegendPosition", s.LegendPosition);
    w.Int(g, kGraph, "BoxTitleMode", s.BoxTitleMode);
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        char key[32];
        PLT_sprintf(key, sizeof key, "DefPlotStyle%02d", i + 1);
        w.Text(g, kGraph, key, PlotStyleText(s.DefPlotStyle[i]));
    }
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        char key[32];
        PLT_sprintf(key, sizeof key, "DefPlot2Style%02d", i + 1);
        w.Text(g, kGraph, key, PlotStyleText(s.DefPlot2Style[i]));
    }
    w.Text(g, kGraph, "DefBGPlotStyle", PlotStyleText(s.DefBGPlotStyle));
    w.Double(g, kGraph, "StandbyRatioBgColor", s.StandbyRatioBgColor);
    w.Double(g, kGraph, "ReadyRatioBgColor", s.ReadyRatioBgColor);
    w.Double(g, kGraph, "RunningRatioBgColor", s.RunningRatioBgColor);
    w.Flag(g, kGraph, "MoveMode", s.MoveMode);
    w.Double(g, kGraph, "ResizeParam", s.ResizeParam);
    w.Double(g, kGraph, "MoveStepParam", s.MoveStepParam);
    w.Double(g, kGraph, "MoveMinParam", s.MoveMinParam);
    w.Flag(g, kGraph, "UnderText", s.UnderText);
    w.Flag(g, kGraph, "PlotStyleByFile", static_cast<int32_t>(s.PlotStyleByFile));

    w.Int(SETG_TABLE, kTable, "EmphasizeRows", s.EmphasizeRows);
    w.Int(SETG_TABLE, kTable, "IntervalMode", s.IntervalMode);

    w.Int(SETG_DATA, kData, "MarkShowMode", s.DataMarkShowMode);
    // The values index the text tables below; anything outside 0 to 3 is written as entry 0
    // instead of reading past the table.
    const int tube = s.FCViewRackTube1 >= 0 && s.FCViewRackTube1 < 4 ? s.FCViewRackTube1 : 0;
    const int direction = s.FCViewRackDirection >= 0 && s.FCViewRackDirection < 4 ? s.FCViewRackDirection : 0;
    w.Text(SETG_DATA, kData, "FCViewRackTube1", kRackTube[tube]);
    w.Text(SETG_DATA, kData, "FCViewRackDirection", kRackDirection[direction]);
    w.Flag(SETG_DATA, kData, "EnableOverlay", s.EnableOverlay);
    w.Double(SETG_DATA, kData, "OverlayRatio", s.OverlayRatio);
    w.Double(SETG_DATA, kData, "ASTMNoiseInterval", s.ASTMNoiseInterval);

    w.Int(SETG_FONTS, kFonts, "MeasureFontMode", s.MeasureFontMode);
    w.Int(SETG_FONTS, kFonts, "BoxesFontMode", s.BoxesFontMode);
    w.Int(SETG_FONTS, kFonts, "DataFontMode", s.DataFontMode);
    // Has a section of its own but goes with the fonts bit of the mask.
    w.Int(SETG_FONTS, kToolbars, "IconSize", s.IconSize);

    // The whole-number division drops parts of a millimetre: 1550 is written as 15 and read back
    // as 1500.
    w.Text(SETG_PRINT, kPrint, "MarginsMM",
           PLT_FormatA("%ld,%ld,%ld,%ld", s.MarginsMM[0] / 100, s.MarginsMM[1] / 100, s.MarginsMM[2] / 100,
                       s.MarginsMM[3] / 100));
    w.Flag(SETG_PRINT, kPrint, "Landscape", s.Landscape);
    w.Flag(SETG_PRINT, kPrint, "B&W", s.BW);
    w.Flag(SETG_PRINT, kPrint, "TruePlotting", s.TruePlotting);

    w.Flag(SETG_NETWORK, kNetwork, "CheckLatestVersion", s.CheckLatestVersion);
    w.Int(SETG_NETWORK, kNetwork, "CheckPeriod", s.CheckPeriod);
}

// The second half of WriteAll, from the recent lists on. The Miscellaneous keys belong to several
// groups, so their mask bit changes from line to line.
void WriteRest(Writer& w, const ProgramSettings& s) {
    WriteRecent(w, kRecentFiles, s.MaxFiles, s.RecentFiles);
    WriteRecent(w, kRecentMethods, s.MaxMethods, s.RecentMethods);
    WriteRecent(w, kRecentSequences, s.MaxSequences, s.RecentSequences);

    w.Flag(SETG_SOUNDS, kSounds, "Enable", s.Enable);
    w.Flag(SETG_SOUNDS, kSounds, "External", s.External);
    for (int i = 0; i < SND_TEST; ++i) w.Wide(SETG_SOUNDS, kSounds, kSoundKeys[i], s.SoundPath[i]);

    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q)
        w.Wide(SETG_UNITS, kUnits, kUnitKeys[q], UNIT_UnitName(q, s.Units.index[q]));

    const uint32_t win = SETG_WINDOWS;
    w.Text(win, kMisc, "MainWindowPosition", WindowText(s.MainWindowPosition));
    w.Text(win, kMisc, "DataWindowPosition", WindowText(s.DataWindowPosition));
    w.Text(win, kMisc, "MethodDialogPosition", WindowText(s.MethodDialogPosition));
    w.Text(win, kMisc, "SequenceDialogPosition", WindowText(s.SequenceDialogPosition));
    w.Int(win, kMisc, "DataTabRightWidth", s.DataTabRightWidth);
    w.Int(win, kMisc, "DataTabRightHeight", s.DataTabRightHeight);
    w.Int(win, kMisc, "MainRightPanel", s.MainRightPanel);
    w.Int(win, kMisc, "OnlineMinWidth", s.OnlineMinWidth);
    w.Wide(SETG_LASTSAVE, kMisc, "LastSaveDirPath", s.LastSaveDirPath);
    w.Long(SETG_LASTSAVE, kMisc, "LastSaveFileType", static_cast<int32_t>(s.LastSaveFileType));
    w.Flag(SETG_MISC, kMisc, "SaveOnExit", s.SaveOnExit);
    w.Flag(SETG_MISC, kMisc, "OpenPreview", s.OpenPreview);
    w.Int(SETG_MISC, kMisc, "PrepareMode", s.PrepareMode);
    w.Int(SETG_MISC, kMisc, "DeviceErrorOper", s.DeviceErrorOper);
    w.Flag(SETG_MISC, kMisc, "ShowAllPlots", s.ShowAllPlots);
    w.Flag(SETG_MISC, kMisc, "CommLogging", static_cast<int32_t>(s.CommLogging));
    w.Flag(SETG_MISC, kMisc, "ProcessLogging", static_cast<int32_t>(s.ProcessLogging));
    w.Flag(SETG_MISC, kMisc, "NotOverwriteLogs", static_cast<int32_t>(s.NotOverwriteLogs));
    w.Wide(SETG_LANGUAGE, kMisc, "Language", s.Language);
    w.Flag(SETG_LOCALE, kMisc, "UserLocale", s.UserLocale);
    // Stored under Miscellaneous but saved with the locale bit, not with SETG_MISC.
    w.Long(SETG_LOCALE, kMisc, "GraphUpdateMultiply", static_cast<int32_t>(s.GraphUpdateMultiply));
    w.Int(SETG_LASTUSER, kMisc, "LastUserIndex", s.LastUserIndex);
    w.Wide(SETG_AUTODETECT, kMisc, "AutoDetection", DeviceListText(s.AutoDetection).c_str());
    w.Wide(SETG_DEVFILTER, kMisc, "DeviceFilter", DeviceListText(s.DeviceFilter).c_str());
}

// Renames a settings file that does not parse to "<name>.bad-YYYYMMDD-HHMMSS"
// (a number added when that exists) and says so in the process log. False
// when it could not be kept: then it must not be written over.
bool KeepBadFile(const wchar_t* path) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    const std::wstring stem = PLT_FormatW(L"%s.bad-%04d%02d%02d-%02d%02d%02d", path, int(t.wYear), int(t.wMonth),
                                          int(t.wDay), int(t.wHour), int(t.wMinute), int(t.wSecond));
    // Tries the plain name, then "-1" up to "-99", so two bad files within the same second are
    // both kept.
    for (int n = 0; n < 100; ++n) {
        const std::wstring kept = n ? PLT_FormatW(L"%s-%d", stem.c_str(), n) : stem;
        if (GetFileAttributesW(kept.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        // A failed rename ends the search at once; another number is tried only when a name is
        // taken.
        if (!MoveFileW(path, kept.c_str())) return false;
        PLOG_Printf(L"settings", nullptr, L"unreadable user settings file kept", L"%s -> %s", path, kept.c_str());
        return true;
    }
    return false;
}

}  // namespace

// Returns 0 when the file was read, or when a new one was written from the values in settings.
// ERROR_INVALID_HANDLE means null settings, no document or no memory; SET_ERR_NOWRITE means the
// existing file was left in place or the new one could not be saved. The caller must fill settings
// with defaults first, since both paths build on them.
int SET_LoadUser(const wchar_t* path, ProgramSettings* settings) {
    if (!settings) return ERROR_INVALID_HANDLE;
    {
        // Covers all number parsing in this block. The block ends before SET_SaveUser, which opens
        // a locale scope and a document of its own.
        CNumericLocaleScope cLocale;
        IniDoc doc;
        if (!doc.ok()) return ERROR_INVALID_HANDLE;
        const int rc = INI_Load(doc.get(), path);
        if (rc == 0) {
            ReadAll(doc.get(), *settings);
            return 0;
        }
        // Must come before the tests below: otherwise a shortage of memory would count as a bad
        // file and a good one would be renamed.
        if (rc == kIniNoMemory) return ERROR_INVALID_HANDLE;
        // A file that is there but may not be opened is somebody else's to
        // mend; a new file from the defaults must not take its place.
        if (rc == kIniNoFile && path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
            return SET_ERR_NOWRITE;
        // A file that is there but does not parse holds the user's settings
        // all the same: it is kept beside the new one for mending by hand.
        if (rc != kIniNoFile && path && !KeepBadFile(path)) return SET_ERR_NOWRITE;
    }
    // Reached when there was no file or the bad one has been moved aside. Every failure of the
    // save is reported as SET_ERR_NOWRITE.
    return SET_SaveUser(path, settings, SETG_ALL) == 0 ? 0 : SET_ERR_NOWRITE;
}

// With SETG_MERGE the existing file is loaded first and the keys are set on top of it, and any
// load failure, a missing file included, ends the save. Without it the document starts empty and
// holds just what is set here. The remaining mask bits select the groups.
int SET_SaveUser(const wchar_t* path, const ProgramSettings* settings, uint32_t mask) {
    if (!settings) return ERROR_INVALID_HANDLE;
    // List items are separated by commas, so a decimal comma in a style such as "1,5" would be
    // read back as two items.
    CNumericLocaleScope cLocale;
    IniDoc doc;
    if (!doc.ok()) return ERROR_INVALID_HANDLE;
    const int h = doc.get();
    // An unreadable file is never overwritten by a partial merge.
    if ((mask & SETG_MERGE) && INI_Load(h, path) != 0) return SET_ERR_BADFILE;
    Writer w(h, mask);
    WriteAll(w, *settings);
    // The shortcut keys bypass Writer, so their mask flag and their result are handled separately
    // here.
    const int accel = SET_WriteShortcutKeys(h, settings->Shortcuts, (mask & SETG_ACCEL) ? 1 : 0);
    WriteRest(w, *settings);
    // A document that could not take every key is not saved as complete.
    if (w.result() != 0 || accel != 0) return ERROR_INVALID_HANDLE;
    // Only a negative result counts as a failure of the file write.
    return SET_SaveIniFile(h, path) < 0 ? SET_ERR_NOWRITE : 0;
}

// Builds the full name of the settings file in out; size counts characters, terminator included.
// ERROR_INVALID_HANDLE for bad arguments leaves out untouched.
int SET_GetUserSettingsPath(const ProgramSettings* settings, wchar_t* out, size_t size) {
    if (!settings || !out || size == 0) return ERROR_INVALID_HANDLE;
    const uint32_t station = settings->Default;
    // Stations count from 1 while Config starts at 0. The range test comes first, so a station of
    // 0 or beyond the last never indexes Config and gets the common file.
    const bool own =
        station >= 1 && station <= SET_STATION_COUNT && settings->Config[station - 1].ownSettings != 0;
    // Station 3 with its own settings gives "veltar03.ini", otherwise the name is "veltar.ini". No
    // separator is added, so UserFolder must end with one.
    const std::wstring path = own ? PLT_FormatW(L"%sveltar%02u.ini", settings->UserFolder, station)
                                  : PLT_FormatW(L"%sveltar.ini", settings->UserFolder);
    // A path that does not fit gives an empty string and an error, never a shortened name that
    // could point to another file. The copy below relies on this check.
    if (path.size() + 1 > size) {
        out[0] = L'\0';
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::wcscpy(out, path.c_str());
    return 0;
}
