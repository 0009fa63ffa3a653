/*
 * Exercises the user settings file end to end: SET_LoadUser, SET_SaveUser and
 * SET_GetUserSettingsPath run against real files in a temporary configuration folder. The fixture
 * redirects XDG_CONFIG_HOME there before a test body starts, and Record supplies an initialised
 * settings record with its recent lists. KeysOf and ValueOf then read the written bytes on their
 * own, so the file format is checked apart from the loader. The tests cover a missing file, a
 * prepared fixture file, a full round trip, merging, unreadable content, unwritable folders and
 * the choice of a station's own file. State passes through the record as well as the file, because
 * a load leaves fields alone when their keys are missing.
 */
#include "services/user_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "foundation/recent_list.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"
#include "runtime/process_log.h"
#include "support/test_support.h"

namespace {

std::string FixturePath(const char* name) {
    return vtest::FixturesDir("services") + "/" + name;
}

std::wstring Wide(const std::string& s) { return PLT_Utf8ToWide(s.c_str()); }

// A record as start-up has it when it reads the user file: the recent lists
// exist with the record's capacities.
struct Record {
    Record() : s(std::make_unique<ProgramSettings>()) {
        // Must come before the lists are created: their capacities are read from MaxFiles,
        // MaxMethods and MaxSequences, which have no usable values until the record is
        // initialised. Changing one of these fields later does not resize the list that already
        // exists.
        SET_InitRecord(s.get());
        s->RecentFiles = UTL_CreateRecentList(nullptr, s->MaxFiles, 8, 0, 0, 1);
        s->RecentMethods = UTL_CreateRecentList(nullptr, s->MaxMethods, 8, 31000, 0, 0);
        s->RecentSequences = UTL_CreateRecentList(nullptr, s->MaxSequences, 8, 32000, 0, 0);
    }
    // The destructor body runs before the member s is destroyed, so SET_FreeRecord still works on
    // a live record. The unique_ptr releases the structure itself afterwards.
    ~Record() { SET_FreeRecord(s.get()); }
    ProgramSettings* operator->() { return s.get(); }
    ProgramSettings* get() { return s.get(); }
    std::unique_ptr<ProgramSettings> s;
};

std::wstring RecentPath(const RecentList* list, uint32_t i, uint32_t* number = nullptr) {
    const wchar_t* path = nullptr;
    if (!UTL_GetRecentFile(list, i, &path, number)) return L"<none>";
    return path;
}

// "Section/Key" of every key line, in file order.
std::vector<std::string> KeysOf(const std::string& text) {
    std::vector<std::string> keys;
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // A last line without a line ending runs to the end of the text. The next start, end + 2,
        // is then past the size and ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Advanced before the two continue statements below; moving it after them would loop
        // forever on an empty line or a section line.
        at = end + 2;
        if (line.empty()) continue;
        if (line[0] == '[') {
            // Drops one character at both ends: "[Graph]" has 7 characters, so substr(1, 5) gives
            // "Graph".
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // If a line has no " = ", find returns npos and the whole line is taken as the key. A
        // malformed line therefore shows up as an unexpected entry instead of disappearing.
        keys.push_back(section + "/" + line.substr(0, line.find(" = ")));
    }
    return keys;
}

// Returns the raw text behind the first " = " of the first matching key, with quotes included: the
// line XAxisManual = False gives False, while a text value keeps its quotation marks. An absent
// key gives "<missing>", which can be told from a key that is present with an empty text. Lines
// are split as in KeysOf.
std::string ValueOf(const std::string& text, const std::string& sectionKey) {
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (!line.empty() && line[0] == '[') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos && section + "/" + line.substr(0, eq) == sectionKey) return line.substr(eq + 3);
    }
    return "<missing>";
}

// The order matters as much as the names, because the tests compare this vector with KeysOf
// element by element. A new, renamed or moved key in the stored table needs the same change here.
// The list describes a record whose recent lists are empty, so it has no path entries.
std::vector<std::string> ExpectedKeysInTableOrder() {
    std::vector<std::string> k = {"Directories/Backup", "Directories/Data", "Directories/Methods",
                                  "Directories/Sequences"};
    for (const char* g : {"XAxisManual", "XAxisMin", "XAxisMax", "YAxisManual", "YAxisMin", "YAxisMax",
                          "GeneralFgColor", "GeneralBgColor", "GeneralAreaColor", "GeneralGridColor", "SelFrameColor",
                          "MarkShowMode", "MarkStyleMan", "MarkStyleExt", "MarkStyleFrac", "MarkStyleRec",
                          "MarkFCColorMode"})
        k.push_back(std::string("Graph/") + g);
    // The zero is part of the literal, which works because the numbers stay at one digit, 01 to
    // 08. The plot style keys below go up to 16 and need the %02d format instead.
    for (int i = 1; i <= 8; ++i) k.push_back("Graph/MarkFCColor0" + std::to_string(i));
    for (const char* g : {"MarkFCStripHeight", "BorderVisibility", "XGridVisibility", "YGridVisibility",
                          "LegendVisibility", "LegendPosition", "BoxTitleMode"})
        k.push_back(std::string("Graph/") + g);
    char key[32];
    for (int i = 1; i <= 16; ++i) {
        // Pads to two digits: 1 gives DefPlotStyle01 and 16 gives DefPlotStyle16.
        std::snprintf(key, sizeof key, "Graph/DefPlotStyle%02d", i);
        k.push_back(key);
    }
    for (int i = 1; i <= 16; ++i) {
        std::snprintf(key, sizeof key, "Graph/DefPlot2Style%02d", i);
        k.push_back(key);
    }
    for (const char* g : {"DefBGPlotStyle", "StandbyRatioBgColor", "ReadyRatioBgColor", "RunningRatioBgColor",
                          "MoveMode", "ResizeParam", "MoveStepParam", "MoveMinParam", "UnderText", "PlotStyleByFile"})
        k.push_back(std::string("Graph/") + g);
    for (const char* g : {"Table/EmphasizeRows", "Table/IntervalMode", "Data/MarkShowMode", "Data/FCViewRackTube1",
                          "Data/FCViewRackDirection", "Data/EnableOverlay", "Data/OverlayRatio",
                          "Data/ASTMNoiseInterval", "Fonts/MeasureFontMode", "Fonts/BoxesFontMode",
                          "Fonts/DataFontMode", "Toolbars/IconSize", "Print/MarginsMM", "Print/Landscape", "Print/B&W",
                          "Print/TruePlotting", "Network/CheckLatestVersion", "Network/CheckPeriod"})
        k.push_back(g);
    for (const char* g : {"AddMark", "Autozero", "ManFracCW", "ManFracNext", "TempPlotsZero", "TempPlotsReset",
                          "Spectrum", "Snapshot", "LampsOn", "LampsOff", "OneSigPerDev"})
        k.push_back(std::string("Accelerators/") + g);
    // The three list sections hold just their limit here. Keys such as FilePath01 are written for
    // entries that exist, and a fresh record has none.
    k.push_back("LastOpenedFiles/MaxFiles");
    k.push_back("LastOpenedMethods/MaxMethods");
    k.push_back("LastOpenedSequences/MaxSequences");
    for (const char* g : {"Enable", "External", "SoundPathInit", "SoundPathRun", "SoundPathMark", "SoundPathZero",
                          "SoundPathDone", "SoundPathError", "SoundPathBeep", "SoundPathPause"})
        k.push_back(std::string("Sounds/") + g);
    for (const char* g : {"DefTimeUnit", "DefPressureUnit", "DefVolumeUnit", "DefFlowUnit", "DefTemperatureUnit",
                          "DefAbsorbanceUnit", "DefConductivityUnit", "DefRefIndexUnit"})
        k.push_back(std::string("Units/") + g);
    for (const char* g : {"MainWindowPosition", "DataWindowPosition", "MethodDialogPosition",
                          "SequenceDialogPosition", "DataTabRightWidth", "DataTabRightHeight", "MainRightPanel",
                          "OnlineMinWidth", "LastSaveDirPath", "LastSaveFileType", "SaveOnExit", "OpenPreview",
                          "PrepareMode", "DeviceErrorOper", "ShowAllPlots", "CommLogging", "ProcessLogging",
                          "NotOverwriteLogs", "Language", "UserLocale", "GraphUpdateMultiply", "LastUserIndex",
                          "AutoDetection", "DeviceFilter"})
        k.push_back(std::string("Miscellaneous/") + g);
    return k;
}

// Gives each test its own configuration folder, so files left by one test cannot be seen by the
// next. The same folder is kept as wide text for the SET_ functions and as UTF-8 for the system
// calls and the byte helpers.
class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // Asked for after XDG_CONFIG_HOME has been set, so that the folder lies in the temporary
        // directory and not in the real configuration of whoever runs the tests. The mkdir below
        // makes one level, so its parent has to exist already.
        userDir = PLT_GetUserDataDir();
        std::string utf8;
        PLT_PathToUtf8(userDir.c_str(), utf8);
        ::mkdir(utf8.c_str(), 0755);
        userDirUtf8 = utf8;
    }
    // Runs while config still exists, so the variable is gone before the temporary directory
    // object is destroyed. Later tests in the same process do not inherit a path into it.
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    // Joins without a separator, so userDir has to end with one. The station test below relies on
    // the same form when it expects userDir followed by the file name.
    std::wstring UserFile(const wchar_t* name) const { return userDir + name; }
    std::string UserFileUtf8(const char* name) const { return userDirUtf8 + name; }

    vtest::TempDir config;
    std::wstring userDir;
    std::string userDirUtf8;
};

// Loading is the step that creates the file here; SET_SaveUser is not called. A missing file
// counts as success, and the values written are those the record held, which makes this test the
// reference for the defaults and their text form.
TEST_F(UserSettingsTest, MissingFileIsWrittenWithEveryKeyInTableOrder) {
    Record s;
    ASSERT_EQ(SET_LoadUser(UserFile(L"veltar.ini").c_str(), s.get()), 0);
    const std::string text = vtest::ReadFileBytes(UserFileUtf8("veltar.ini"));
    EXPECT_EQ(KeysOf(text), ExpectedKeysInTableOrder());
    EXPECT_EQ(ValueOf(text, "Graph/DefPlotStyle01"), "\"0,CC0000,0,CC0000,CC0000,1.0,4.0\"");
    EXPECT_EQ(ValueOf(text, "Graph/DefPlot2Style10"), "\"1,0000CC,1,0000CC,FFFFFF,1.0,4.0\"");
    EXPECT_EQ(ValueOf(text, "Graph/DefBGPlotStyle"), "\"0,808080,0,808080,808080,1.0,4.0\"");
    EXPECT_EQ(ValueOf(text, "Graph/MarkStyleMan"), "\"0.60,00FF00,2,0.6,3\"");
    // Colours are written with the lowest byte of the record's value first. This default is
    // 0xFF8000 in the record, with the bytes 00, 80 and FF from low to high, and so appears as
    // 0080FF.
    EXPECT_EQ(ValueOf(text, "Graph/MarkStyleExt"), "\"0.60,0080FF,2,0.6,3\"");
    EXPECT_EQ(ValueOf(text, "Graph/MarkStyleFrac"), "\"0.60,FFFF80,2,0.6,3\"");
    EXPECT_EQ(ValueOf(text, "Graph/MarkStyleRec"), "\"0.60,FF8080,2,0.6,3\"");
    EXPECT_EQ(ValueOf(text, "Graph/MarkFCColor02"), "\"80FFFF\"");
    EXPECT_EQ(ValueOf(text, "Graph/SelFrameColor"), "\"808080\"");
    EXPECT_EQ(ValueOf(text, "Graph/XAxisManual"), "False");
    EXPECT_EQ(ValueOf(text, "Graph/YAxisMax"), "1000");
    EXPECT_EQ(ValueOf(text, "Graph/MoveStepParam"), "0.01");
    EXPECT_EQ(ValueOf(text, "Graph/StandbyRatioBgColor"), "0.25");
    EXPECT_EQ(ValueOf(text, "Data/FCViewRackTube1"), "\"LT\"");
    EXPECT_EQ(ValueOf(text, "Data/FCViewRackDirection"), "\"SH\"");
    EXPECT_EQ(ValueOf(text, "Print/MarginsMM"), "\"10,10,10,10\"");
    EXPECT_EQ(ValueOf(text, "Print/B&W"), "False");
    EXPECT_EQ(ValueOf(text, "LastOpenedSequences/MaxSequences"), "16");
    EXPECT_EQ(ValueOf(text, "Sounds/SoundPathPause"), "\"sounds/pause.wav\"");
    EXPECT_EQ(ValueOf(text, "Units/DefTimeUnit"), "\"\"");
    // The five items are x, y, width, height and state.
    EXPECT_EQ(ValueOf(text, "Miscellaneous/MainWindowPosition"), "\"100,202,980,620,0\"");
    EXPECT_EQ(ValueOf(text, "Miscellaneous/DataWindowPosition"), "\"200,150,800,600,-1\"");
    EXPECT_EQ(ValueOf(text, "Miscellaneous/LastUserIndex"), "-1");
    EXPECT_EQ(ValueOf(text, "Miscellaneous/AutoDetection"), "\"\"");
    EXPECT_EQ(ValueOf(text, "Accelerators/AddMark"), "\"\"");  // no defaults filled in this test
    EXPECT_EQ(text.find("SoundPathTest"), std::string::npos);
    // Checks that the first line feed directly follows a carriage return. Were there no "\r\n" at
    // all, npos + 1 would wrap to 0 and the comparison would fail unless the text began with a
    // line feed.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
}

// Reads a prepared file over a record that already has values. Some checks show what a key sets,
// others that a missing, empty or unusable value leaves the field alone or brings it into range.
TEST_F(UserSettingsTest, FileOfTheWindowsProgramIsRead) {
    Record s;
    // The default shortcuts the main window fills in before reading.
    s->Shortcuts[23] = {0x09, 'M', 10305, 0, nullptr};
    s->Shortcuts[24] = {0x09, 'A', 10306, 0, nullptr};
    s->Shortcuts[29] = {0x11, 32, 10312, 0, nullptr};
    s->Shortcuts[31] = {0x0D, 'L', 10314, 0, nullptr};
    // Set after Record has built its list, and different from the list's own capacity. The value
    // works as a marker: if the load read the count key for data files, the check for 30 further
    // down would fail.
    s->MaxFiles = 30;
    ASSERT_EQ(SET_LoadUser(Wide(FixturePath("veltar_windows.ini")).c_str(), s.get()), 0);

    EXPECT_STREQ(s->Backup, L"C:\\VELTAR\\backup\\");  // a drive path stays as text
    EXPECT_STREQ(s->Data, L"data/runs/");
    EXPECT_STREQ(s->Methods, L"/srv/veltar/methods/");
    EXPECT_STREQ(s->Sequences, L"");

    EXPECT_EQ(s->XAxisManual, 1);
    EXPECT_EQ(s->XAxisMin, 5.0);
    EXPECT_EQ(s->XAxisMax, 6.0);
    EXPECT_EQ(s->YAxisManual, 1);
    EXPECT_EQ(s->YAxisMin, -2.5);
    EXPECT_EQ(s->YAxisMax, 250.0);
    EXPECT_EQ(s->GeneralFgColor, 0x302010u);
    // The byte order turns round on reading: the first pair of digits becomes the lowest byte, so
    // 00, 00, 80 gives 0x800000.
    EXPECT_EQ(s->GeneralBgColor, 0x800000u);   // "000080"
    // Both fallbacks below are the colours this same load has just set, 0x800000 and 0x302010.
    // Foreground and background therefore have to be settled before the area and grid colours are
    // filled in.
    EXPECT_EQ(s->GeneralAreaColor, 0x800000u); // missing: the background colour
    EXPECT_EQ(s->GeneralGridColor, 0x302010u); // missing: the foreground colour
    EXPECT_EQ(s->SelFrameColor, 0xEFCDABu);
    EXPECT_EQ(s->MarkShowMode, 1);
    EXPECT_EQ(s->MarkStyleMan.height, 0.75);
    EXPECT_EQ(s->MarkStyleMan.color, 0x0000FFu);
    EXPECT_EQ(s->MarkStyleMan.lineStyle, 1);
    EXPECT_EQ(s->MarkStyleMan.lineWidth, 1.5);
    EXPECT_EQ(s->MarkStyleMan.flagSize, 5);
    EXPECT_EQ(s->MarkStyleExt.height, 0.6);     // empty items keep their fields
    EXPECT_EQ(s->MarkStyleExt.color, 0xFF8000u);
    EXPECT_EQ(s->MarkStyleExt.lineWidth, 2.0);
    EXPECT_EQ(s->MarkStyleExt.flagSize, 3);
    EXPECT_EQ(s->MarkFCColor[0], 0x80FFFFu);
    EXPECT_EQ(s->MarkFCColor[1], 0x563412u);
    EXPECT_EQ(s->MarkFCStripHeight, 40);
    EXPECT_EQ(s->BorderVisibility, 0);
    EXPECT_EQ(s->XGridVisibility, 1);
    EXPECT_EQ(s->LegendPosition, 3);  // 9 out of range
    EXPECT_EQ(s->DefPlotStyle[2].lineStyle, 2);
    EXPECT_EQ(s->DefPlotStyle[2].lineColor, 0x332211u);
    EXPECT_EQ(s->DefPlotStyle[2].pointBorder, 0x00CC00u);  // kept
    EXPECT_EQ(s->DefPlotStyle[2].pointSize, 4.0);
    // Keys count from 01 and the arrays from 0, so index 15 belongs to the last style key, number
    // 16.
    EXPECT_EQ(s->DefPlot2Style[15].pointStyle, 3);
    EXPECT_EQ(s->DefPlot2Style[15].lineWidth, 2.5);
    EXPECT_EQ(s->DefPlot2Style[15].pointSize, 6.0);
    EXPECT_EQ(s->DefBGPlotStyle.lineColor, 0xC0C0C0u);
    EXPECT_EQ(s->StandbyRatioBgColor, 1.0);
    EXPECT_EQ(s->ReadyRatioBgColor, 0.0);
    EXPECT_EQ(s->RunningRatioBgColor, 0.75);
    EXPECT_EQ(s->ResizeParam, 2.0);
    EXPECT_EQ(s->MoveStepParam, 0.001);
    EXPECT_EQ(s->MoveMinParam, 0.05);
    EXPECT_EQ(s->UnderText, 0);
    EXPECT_EQ(s->PlotStyleByFile, 1u);

    EXPECT_EQ(s->DataMarkShowMode, 2);
    EXPECT_EQ(s->FCViewRackTube1, 3);
    EXPECT_EQ(s->FCViewRackDirection, 0);  // "zv": the comparison is exact
    EXPECT_EQ(s->OverlayRatio, 0.4);
    EXPECT_EQ(s->ASTMNoiseInterval, 0.25);

    // Margins are held in hundredths of a millimetre, so 1500 stands for 15 mm.
    EXPECT_EQ(s->MarginsMM[0], 1500);
    EXPECT_EQ(s->MarginsMM[1], 2000);
    EXPECT_EQ(s->MarginsMM[2], 1000);
    EXPECT_EQ(s->MarginsMM[3], 500);
    EXPECT_EQ(s->Landscape, 0);
    EXPECT_EQ(s->BW, 1);
    EXPECT_EQ(s->CheckLatestVersion, 0);
    EXPECT_EQ(s->CheckPeriod, 3);

    // The flags are the Windows accelerator bits: 0x01 for a virtual key, 0x04 for Shift, 0x08 for
    // Ctrl and 0x10 for Alt. The entry started as 0x09, Ctrl+M, and gains the Shift bit to become
    // 0x0D. The command number is not part of the text and stays as it was filled in.
    EXPECT_EQ(s->Shortcuts[23].flags, 0x0D);  // Shift+Ctrl+M
    EXPECT_EQ(s->Shortcuts[23].key, 'M');
    EXPECT_EQ(s->Shortcuts[23].command, 10305);
    EXPECT_EQ(s->Shortcuts[24].key, 'A');     // empty text: unchanged
    EXPECT_EQ(s->Shortcuts[29].flags, 0x11);
    // Function keys start at 112 for F1, so F5 is 112 + 4 = 116. Only the key changes here,
    // because the default already had the Alt flags 0x11.
    EXPECT_EQ(s->Shortcuts[29].key, 116);     // Alt+F5
    EXPECT_EQ(s->Shortcuts[31].flags, 0x0D);  // "Ctrl+": unchanged
    EXPECT_EQ(s->Shortcuts[31].key, 'L');

    // Data files: the count key is not read, the list keeps 20.
    EXPECT_EQ(s->MaxFiles, 30u);
    uint32_t number = 0;
    // The stored number follows the last comma of the text, so a comma inside the path stays part
    // of the path. The entry's number is also independent of its place in the list: the front
    // entry has 2 and the next has 1.
    EXPECT_EQ(RecentPath(s->RecentFiles, 0, &number), L"data/a,b.ch");
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(RecentPath(s->RecentFiles, 1, &number), L"C:\\old\\x.ch");
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(s->MaxMethods, 20u);  // 40 lowered
    EXPECT_EQ(RecentPath(s->RecentMethods, 0), L"methods/m1.mxl");
    EXPECT_EQ(RecentPath(s->RecentMethods, 1), L"methods/m20.mxl");
    EXPECT_EQ(RecentPath(s->RecentMethods, 2), L"<none>");  // 21 is past the count
    EXPECT_EQ(s->MaxSequences, 2u);
    EXPECT_EQ(RecentPath(s->RecentSequences, 0, &number), L"s1.sxl");
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(RecentPath(s->RecentSequences, 1), L"<none>");

    EXPECT_EQ(s->Enable, 0);
    EXPECT_EQ(s->External, 0);
    EXPECT_STREQ(s->SoundPath[SND_DONE], L"sounds/finished.wav");
    EXPECT_STREQ(s->SoundPath[SND_RUN], L"sounds/run.wav");

    EXPECT_EQ(s->Units.index[UNITQ_TIME], 1);
    EXPECT_EQ(s->Units.index[UNITQ_PRESSURE], 2);
    EXPECT_EQ(s->Units.index[UNITQ_TEMPERATURE], 1);
    EXPECT_EQ(s->Units.index[UNITQ_VOLUME], -1);  // "ML": no such unit
    EXPECT_EQ(s->Units.index[UNITQ_FLOW], -1);
    EXPECT_EQ(s->Units.index[UNITQ_ABSORBANCE], -1);  // missing: unchanged

    EXPECT_EQ(s->MainWindowPosition.x, 0);     // below -width
    // A small negative coordinate is accepted as it stands: at y = -10 with a height of 480 the
    // window still reaches down to 470.
    EXPECT_EQ(s->MainWindowPosition.y, -10);
    EXPECT_EQ(s->MainWindowPosition.width, 1);
    EXPECT_EQ(s->MainWindowPosition.height, 480);
    EXPECT_EQ(s->MainWindowPosition.state, 1);
    EXPECT_EQ(s->DataWindowPosition.x, 10);
    EXPECT_EQ(s->DataWindowPosition.y, 20);
    // Width 800 and state -1 equal the defaults that the first test finds in a new file, while x
    // and y above differ from their defaults of 200 and 150.
    EXPECT_EQ(s->DataWindowPosition.width, 800);
    EXPECT_EQ(s->DataWindowPosition.state, -1);
    EXPECT_STREQ(s->LastSaveDirPath, L"");
    EXPECT_EQ(s->LastSaveFileType, 1u);
    EXPECT_EQ(s->GraphUpdateMultiply, 1u);
    EXPECT_EQ(s->ProcessLogging, 1u);
    EXPECT_STREQ(s->Language, L"de");
    EXPECT_EQ(s->LastUserIndex, 2);
    ASSERT_NE(s->AutoDetection, nullptr);
    EXPECT_STREQ(s->AutoDetection, L"DRV_A");
    // The list is one block of names, each closed by a zero, with a further zero at the end. Every
    // name here takes 5 characters plus its zero, so they start at 0, 6 and 12, and the closing
    // zero is at 18.
    EXPECT_STREQ(s->AutoDetection + 6, L"DRV_B");
    EXPECT_STREQ(s->AutoDetection + 12, L"DRV_C");
    EXPECT_EQ(s->AutoDetection[18], L'\0');
    ASSERT_NE(s->DeviceFilter, nullptr);
    // An empty list is a real block holding just the closing zero, which is different from a null
    // pointer.
    EXPECT_EQ(s->DeviceFilter[0], L'\0');  // an empty list
}

// Supplies the data for the round trip. A new field should get a value other than its default: the
// record it is compared with starts from the defaults, so an equal value would pass even if the
// key were never stored. Values must also lie in the range the loader accepts, or they come back
// changed.
void FillEveryField(ProgramSettings& s) {
    // These paths carry a non-ASCII letter, a comma and quotation marks, which put the UTF-8
    // conversion and the quoting of text values to the test.
    std::wcscpy(s.Backup, L"/data/b\u00E4ckup/");
    std::wcscpy(s.Data, L"/data/runs, old/");
    std::wcscpy(s.Methods, L"methods/");
    std::wcscpy(s.Sequences, L"seq \"quoted\"/");
    s.XAxisManual = 1;
    // Floating-point fields are compared exactly after the round trip, so the values chosen must
    // survive being written as decimal text.
    s.XAxisMin = -1.5;
    s.XAxisMax = 12.25;
    s.YAxisManual = 1;
    s.YAxisMin = -0.001;
    s.YAxisMax = 1.5e6;
    // The three bytes differ, so a byte order reversed in just one direction would be noticed. The
    // repeated bytes of MarkFCColor below could not show that.
    s.GeneralFgColor = 0x010203;
    s.GeneralBgColor = 0xFEFDFC;
    s.GeneralAreaColor = 0x0A0B0C;
    s.GeneralGridColor = 0x112233;
    s.SelFrameColor = 0x445566;
    s.MarkShowMode = 2;
    s.MarkStyleMan = {0.25, 0x0000FF, 1, 1.5, 7};
    s.MarkStyleExt = {0.5, 0x00FF00, 0, 2.5, 8};
    s.MarkStyleFrac = {0.75, 0xFF0000, 3, 0.5, 9};
    s.MarkStyleRec = {1.0, 0x123456, 4, 3.5, 10};
    s.MarkFCColorMode = 0;
    // Multiplying by i + 1 raises all three bytes together, and none carries into the next while
    // the factor stays below 16. The eighth colour is 0x808080.
    for (int i = 0; i < SET_FCCOLOR_COUNT; ++i) s.MarkFCColor[i] = 0x101010u * uint32_t(i + 1);
    s.MarkFCStripHeight = 44;
    s.BorderVisibility = 0;
    s.XGridVisibility = 1;
    s.YGridVisibility = 1;
    s.LegendVisibility = 0;
    s.LegendPosition = -4;
    s.BoxTitleMode = 2;
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        // Varies with i, so that styles stored under the wrong number are noticed. For i = 7 the
        // line style is 2, the line width 4.0, the line colour 0x070707, the point style 0 and the
        // point size 9.0.
        s.DefPlotStyle[i] = {i % 5, 0, 0.5 * (i + 1), 0x010101u * uint32_t(i), i % 7, 0x0F0F0Fu, 0x00F0F0u, 2.0 + i};
        s.DefPlot2Style[i] = {(i + 1) % 5, 0, 1.5, 0x102030u, 2, 0x203040u, 0x304050u, 3.5};
    }
    s.DefBGPlotStyle = {2, 0, 3.0, 0x405060, 4, 0x506070, 0x607080, 5.0};
    s.StandbyRatioBgColor = 0.125;
    s.ReadyRatioBgColor = 0.375;
    s.RunningRatioBgColor = 0.875;
    s.MoveMode = 1;
    s.ResizeParam = 3.5;
    s.MoveStepParam = 0.025;
    s.MoveMinParam = 0.75;
    s.UnderText = 0;
    s.PlotStyleByFile = 1;
    s.EmphasizeRows = 0;
    s.IntervalMode = 2;
    s.DataMarkShowMode = 1;
    s.FCViewRackTube1 = 2;
    s.FCViewRackDirection = 3;
    s.EnableOverlay = 1;
    s.OverlayRatio = 0.625;
    s.ASTMNoiseInterval = 1.75;
    s.MeasureFontMode = 1;
    s.BoxesFontMode = 2;
    s.DataFontMode = 3;
    s.IconSize = 1;
    // Multiples of 100, so that they are whole millimetres in the file: 500, 1200, 2500 and 0
    // become 5, 12, 25 and 0.
    s.MarginsMM[0] = 500;
    s.MarginsMM[1] = 1200;
    s.MarginsMM[2] = 2500;
    s.MarginsMM[3] = 0;
    s.Landscape = 0;
    s.BW = 1;
    s.TruePlotting = 1;
    s.CheckLatestVersion = 0;
    s.CheckPeriod = 5;
    // Fills just the shortcuts that are stored in the file; the others keep their initial values
    // and so still match in a second record. Odd entries get 0x09 for Ctrl and even ones 0x11 for
    // Alt, with a key from 112 to 123, F1 to F12. Entry 23, for example, becomes Ctrl with 112 +
    // 11 = 123, F12.
    for (const StoredShortcut* k = SET_StoredShortcuts(); k != SET_StoredShortcuts() + SET_STORED_SHORTCUT_COUNT;
         ++k)
        s.Shortcuts[k->entry] = {uint8_t(0x01 | (k->entry % 2 ? 0x08 : 0x10)), uint16_t(112 + k->entry % 12),
                                 uint16_t(10000 + k->entry), 0, nullptr};
    s.MaxFiles = 20;
    UTL_AddRecentFile(s.RecentFiles, L"/data/first.ch", 3);
    // A newly added path goes to the front, so this one ends up at index 0 and is written as
    // FilePath01, although it was added second.
    UTL_AddRecentFile(s.RecentFiles, L"/data/with, comma.ch", 1);
    s.MaxMethods = 5;
    UTL_AddRecentFile(s.RecentMethods, L"/m/one.mxl", 0);
    s.MaxSequences = 3;
    UTL_AddRecentFile(s.RecentSequences, L"/s/one.sxl", 2);
    s.CommLogging = 1;
    s.ProcessLogging = 1;
    s.NotOverwriteLogs = 0;
    s.Enable = 0;
    s.External = 1;
    // Stops before SND_TEST, whose path has no key in the file.
    for (int i = 0; i < SND_TEST; ++i) std::swprintf(s.SoundPath[i], SET_PATH_CHARS, L"/snd/%d.wav", i);
    s.Units = {{3, 5, 2, 1, 2, 2, 1, 3}};
    std::wcscpy(s.Language, L"pt_BR");
    s.UserLocale = 0;
    s.LastUserIndex = 4;
    s.MainWindowPosition = {1, 2, 3, 4, 2};
    s.DataWindowPosition = {-5, -6, 700, 500, 1};
    s.MethodDialogPosition = {7, 8, 9, 10, 0};
    s.SequenceDialogPosition = {11, 12, 13, 14, -1};
    s.DataTabRightWidth = 333;
    s.DataTabRightHeight = 222;
    s.MainRightPanel = 111;
    s.OnlineMinWidth = 99;
    std::wcscpy(s.LastSaveDirPath, L"/exports/");
    s.LastSaveFileType = 4;
    s.SaveOnExit = 1;
    s.OpenPreview = 0;
    s.PrepareMode = 2;
    s.DeviceErrorOper = 1;
    s.ShowAllPlots = 1;
    s.GraphUpdateMultiply = 6;
    // The literal's own terminator supplies the closing zero of the list: two names of 5
    // characters with their written zeros make 12, and the implied one makes 13. Using sizeof
    // copies all of them, where a string copy would stop after the first name.
    static const wchar_t kAuto[] = L"DRV_X\0DRV_Y\0";
    // The block is handed over to the record; the test neither keeps the pointer nor frees it.
    s.AutoDetection = static_cast<wchar_t*>(std::malloc(sizeof kAuto));
    std::memcpy(s.AutoDetection, kAuto, sizeof kAuto);
    static const wchar_t kFilter[] = L"TAVO_INTERNAL\0";
    s.DeviceFilter = static_cast<wchar_t*>(std::malloc(sizeof kFilter));
    std::memcpy(s.DeviceFilter, kFilter, sizeof kFilter);
}

// Compares seven fields by name, although FillEveryField gives a style eight initial values. The
// remaining member, set to 0 there, is not checked.
void ExpectSamePlotStyle(const PlotStyle& a, const PlotStyle& b) {
    EXPECT_EQ(a.lineStyle, b.lineStyle);
    EXPECT_EQ(a.lineWidth, b.lineWidth);
    EXPECT_EQ(a.lineColor, b.lineColor);
    EXPECT_EQ(a.pointStyle, b.pointStyle);
    EXPECT_EQ(a.pointBorder, b.pointBorder);
    EXPECT_EQ(a.pointFace, b.pointFace);
    EXPECT_EQ(a.pointSize, b.pointSize);
}

void ExpectSameMarkStyle(const MarkStyle& a, const MarkStyle& b) {
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.lineStyle, b.lineStyle);
    EXPECT_EQ(a.lineWidth, b.lineWidth);
    EXPECT_EQ(a.flagSize, b.flagSize);
}

// Compares the whole structure byte by byte, which includes the state. The message leaves the
// state out, so a failure that prints the expected four numbers points to that field.
void ExpectSameWindow(const WindowPosition& a, const WindowPosition& b) {
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a.x << "," << a.y << "," << a.width << "," << a.height;
}

// Saves a filled record and loads the file into a second, fresh one. Using two records is
// essential: loading back into the first would pass for keys that were never written, since
// missing keys leave fields as they are.
TEST_F(UserSettingsTest, EveryGroupAndKeyRoundTrips) {
    Record a;
    FillEveryField(*a.get());
    const std::wstring path = UserFile(L"veltar.ini");
    // Without SETG_MERGE the file is written from the record alone and needs no existing file to
    // start from.
    ASSERT_EQ(SET_SaveUser(path.c_str(), a.get(), SETG_ALL), 0);
    Record b;
    ASSERT_EQ(SET_LoadUser(path.c_str(), b.get()), 0);
    const ProgramSettings& x = *a.get();
    const ProgramSettings& y = *b.get();

    EXPECT_STREQ(y.Backup, x.Backup);
    EXPECT_STREQ(y.Data, x.Data);
    EXPECT_STREQ(y.Methods, x.Methods);
    EXPECT_STREQ(y.Sequences, x.Sequences);
    EXPECT_EQ(y.XAxisManual, x.XAxisManual);
    EXPECT_EQ(y.XAxisMin, x.XAxisMin);
    EXPECT_EQ(y.XAxisMax, x.XAxisMax);
    EXPECT_EQ(y.YAxisManual, x.YAxisManual);
    EXPECT_EQ(y.YAxisMin, x.YAxisMin);
    EXPECT_EQ(y.YAxisMax, x.YAxisMax);
    EXPECT_EQ(y.GeneralFgColor, x.GeneralFgColor);
    EXPECT_EQ(y.GeneralBgColor, x.GeneralBgColor);
    EXPECT_EQ(y.GeneralAreaColor, x.GeneralAreaColor);
    EXPECT_EQ(y.GeneralGridColor, x.GeneralGridColor);
    EXPECT_EQ(y.SelFrameColor, x.SelFrameColor);
    EXPECT_EQ(y.MarkShowMode, x.MarkShowMode);
    ExpectSameMarkStyle(y.MarkStyleMan, x.MarkStyleMan);
    ExpectSameMarkStyle(y.MarkStyleExt, x.MarkStyleExt);
    ExpectSameMarkStyle(y.MarkStyleFrac, x.MarkStyleFrac);
    ExpectSameMarkStyle(y.MarkStyleRec, x.MarkStyleRec);
    EXPECT_EQ(y.MarkFCColorMode, x.MarkFCColorMode);
    for (int i = 0; i < SET_FCCOLOR_COUNT; ++i) EXPECT_EQ(y.MarkFCColor[i], x.MarkFCColor[i]);
    EXPECT_EQ(y.MarkFCStripHeight, x.MarkFCStripHeight);
    EXPECT_EQ(y.BorderVisibility, x.BorderVisibility);
    EXPECT_EQ(y.XGridVisibility, x.XGridVisibility);
    EXPECT_EQ(y.YGridVisibility, x.YGridVisibility);
    EXPECT_EQ(y.LegendVisibility, x.LegendVisibility);
    EXPECT_EQ(y.LegendPosition, x.LegendPosition);
    EXPECT_EQ(y.BoxTitleMode, x.BoxTitleMode);
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        ExpectSamePlotStyle(y.DefPlotStyle[i], x.DefPlotStyle[i]);
        ExpectSamePlotStyle(y.DefPlot2Style[i], x.DefPlot2Style[i]);
    }
    ExpectSamePlotStyle(y.DefBGPlotStyle, x.DefBGPlotStyle);
    EXPECT_EQ(y.StandbyRatioBgColor, x.StandbyRatioBgColor);
    EXPECT_EQ(y.ReadyRatioBgColor, x.ReadyRatioBgColor);
    EXPECT_EQ(y.RunningRatioBgColor, x.RunningRatioBgColor);
    EXPECT_EQ(y.MoveMode, x.MoveMode);
    EXPECT_EQ(y.ResizeParam, x.ResizeParam);
    EXPECT_EQ(y.MoveStepParam, x.MoveStepParam);
    EXPECT_EQ(y.MoveMinParam, x.MoveMinParam);
    EXPECT_EQ(y.UnderText, x.UnderText);
    EXPECT_EQ(y.PlotStyleByFile, x.PlotStyleByFile);
    EXPECT_EQ(y.EmphasizeRows, x.EmphasizeRows);
    EXPECT_EQ(y.IntervalMode, x.IntervalMode);
    EXPECT_EQ(y.DataMarkShowMode, x.DataMarkShowMode);
    EXPECT_EQ(y.FCViewRackTube1, x.FCViewRackTube1);
    EXPECT_EQ(y.FCViewRackDirection, x.FCViewRackDirection);
    EXPECT_EQ(y.EnableOverlay, x.EnableOverlay);
    EXPECT_EQ(y.OverlayRatio, x.OverlayRatio);
    EXPECT_EQ(y.ASTMNoiseInterval, x.ASTMNoiseInterval);
    EXPECT_EQ(y.MeasureFontMode, x.MeasureFontMode);
    EXPECT_EQ(y.BoxesFontMode, x.BoxesFontMode);
    EXPECT_EQ(y.DataFontMode, x.DataFontMode);
    EXPECT_EQ(y.IconSize, x.IconSize);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y.MarginsMM[i], x.MarginsMM[i]);
    EXPECT_EQ(y.Landscape, x.Landscape);
    EXPECT_EQ(y.BW, x.BW);
    EXPECT_EQ(y.TruePlotting, x.TruePlotting);
    EXPECT_EQ(y.CheckLatestVersion, x.CheckLatestVersion);
    EXPECT_EQ(y.CheckPeriod, x.CheckPeriod);
    // Covers the shortcuts that are not stored as well, so a load that touched a neighbouring
    // entry would fail here. Commands are not compared, because the file does not carry them.
    for (int i = 0; i < SET_SHORTCUT_COUNT; ++i) {
        EXPECT_EQ(y.Shortcuts[i].flags, x.Shortcuts[i].flags) << i;
        EXPECT_EQ(y.Shortcuts[i].key, x.Shortcuts[i].key) << i;
    }
    // The order must survive loading. Adding the stored entries to the front one after another, as
    // a newly opened file is added, would turn the list round.
    EXPECT_EQ(RecentPath(y.RecentFiles, 0), L"/data/with, comma.ch");
    EXPECT_EQ(RecentPath(y.RecentFiles, 1), L"/data/first.ch");
    uint32_t number = 0;
    // Called for the number alone; the path at this index has just been checked.
    RecentPath(y.RecentFiles, 1, &number);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(y.MaxMethods, 5u);
    EXPECT_EQ(RecentPath(y.RecentMethods, 0), L"/m/one.mxl");
    EXPECT_EQ(y.MaxSequences, 3u);
    EXPECT_EQ(RecentPath(y.RecentSequences, 0, &number), L"/s/one.sxl");
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(y.CommLogging, x.CommLogging);
    EXPECT_EQ(y.ProcessLogging, x.ProcessLogging);
    EXPECT_EQ(y.NotOverwriteLogs, x.NotOverwriteLogs);
    EXPECT_EQ(y.Enable, x.Enable);
    EXPECT_EQ(y.External, x.External);
    for (int i = 0; i < SND_TEST; ++i) EXPECT_STREQ(y.SoundPath[i], x.SoundPath[i]);
    EXPECT_STREQ(y.SoundPath[SND_TEST], L"sounds/test.wav");  // never stored
    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q) EXPECT_EQ(y.Units.index[q], x.Units.index[q]) << q;
    EXPECT_STREQ(y.Language, x.Language);
    EXPECT_EQ(y.UserLocale, x.UserLocale);
    EXPECT_EQ(y.LastUserIndex, x.LastUserIndex);
    ExpectSameWindow(y.MainWindowPosition, x.MainWindowPosition);
    ExpectSameWindow(y.DataWindowPosition, x.DataWindowPosition);
    ExpectSameWindow(y.MethodDialogPosition, x.MethodDialogPosition);
    ExpectSameWindow(y.SequenceDialogPosition, x.SequenceDialogPosition);
    EXPECT_EQ(y.DataTabRightWidth, x.DataTabRightWidth);
    EXPECT_EQ(y.DataTabRightHeight, x.DataTabRightHeight);
    EXPECT_EQ(y.MainRightPanel, x.MainRightPanel);
    EXPECT_EQ(y.OnlineMinWidth, x.OnlineMinWidth);
    EXPECT_STREQ(y.LastSaveDirPath, x.LastSaveDirPath);
    EXPECT_EQ(y.LastSaveFileType, x.LastSaveFileType);
    EXPECT_EQ(y.SaveOnExit, x.SaveOnExit);
    EXPECT_EQ(y.OpenPreview, x.OpenPreview);
    EXPECT_EQ(y.PrepareMode, x.PrepareMode);
    EXPECT_EQ(y.DeviceErrorOper, x.DeviceErrorOper);
    EXPECT_EQ(y.ShowAllPlots, x.ShowAllPlots);
    EXPECT_EQ(y.GraphUpdateMultiply, x.GraphUpdateMultiply);
    ASSERT_NE(y.AutoDetection, nullptr);
    // A plain string comparison would stop at the first zero. Comparing the literal's full size
    // covers both names and the closing zero.
    EXPECT_EQ(std::memcmp(y.AutoDetection, L"DRV_X\0DRV_Y\0", sizeof(L"DRV_X\0DRV_Y\0")), 0);
    ASSERT_NE(y.DeviceFilter, nullptr);
    EXPECT_STREQ(y.DeviceFilter, L"TAVO_INTERNAL");
    // The name has 13 characters, so index 13 is its own terminator and index 14 the one that
    // closes the list.
    EXPECT_EQ(y.DeviceFilter[14], L'\0');

    const std::string text = vtest::ReadFileBytes(UserFileUtf8("veltar.ini"));
    EXPECT_EQ(ValueOf(text, "Miscellaneous/AutoDetection"), "\"DRV_X,DRV_Y\"");
    EXPECT_EQ(ValueOf(text, "Print/MarginsMM"), "\"5,12,25,0\"");
    EXPECT_EQ(ValueOf(text, "Units/DefTemperatureUnit"), "\"K\"");
    EXPECT_EQ(ValueOf(text, "LastOpenedFiles/FilePath01"), "\"/data/with, comma.ch,1\"");
    // Large values may be written in exponent form; the comparison of YAxisMax above shows that
    // the loader reads this form back exactly.
    EXPECT_EQ(ValueOf(text, "Graph/YAxisMax"), "1.5E+06");
}

// The record differs from the file in two groups, but only one is selected. XAxisMin is 99 in the
// record and 3 in the file, so the 3 that remains shows that the merge did not write the graph
// group.
TEST_F(UserSettingsTest, MergeOfOneGroupChangesOnlyThatGroup) {
    const std::string path8 = UserFileUtf8("veltar.ini");
    vtest::WriteFileBytes(path8,
                          "[Network]\r\nCheckLatestVersion = True\r\nCheckPeriod = 1\r\n\r\n"
                          "[Graph]\r\nXAxisMin = 3\r\nOwnKey = \"mine\"\r\n\r\n");
    Record s;
    s->CheckLatestVersion = 0;
    s->CheckPeriod = 4;
    s->XAxisMin = 99;
    std::wcscpy(s->Backup, L"/b/");
    ASSERT_EQ(SET_SaveUser(UserFile(L"veltar.ini").c_str(), s.get(), SETG_NETWORK | SETG_MERGE), 0);
    const std::string text = vtest::ReadFileBytes(path8);
    EXPECT_EQ(ValueOf(text, "Network/CheckLatestVersion"), "False");
    EXPECT_EQ(ValueOf(text, "Network/CheckPeriod"), "4");
    EXPECT_EQ(ValueOf(text, "Graph/XAxisMin"), "3");          // other group: kept
    EXPECT_EQ(ValueOf(text, "Graph/OwnKey"), "\"mine\"");     // unknown key survives
    // The directories group was not selected either. A merge protects values that are already in
    // the file, but a key the file lacks is still added from the record.
    EXPECT_EQ(ValueOf(text, "Directories/Backup"), "\"/b/\"");  // missing: added
    // Existing sections keep their place: Network stays first, although Directories comes first in
    // a newly written file.
    EXPECT_EQ(text.find("[Network]"), 0u);
}

// A merge writes the entries the list has now and does not remove higher numbers. The first save
// stores b as 01 and a as 02, since the newest goes first. The second list holds just c, which
// replaces 01, and 02 still names a.
TEST_F(UserSettingsTest, MergeLeavesStaleRecentEntriesOfALongerList) {
    Record s;
    s->MaxMethods = 3;
    UTL_AddRecentFile(s->RecentMethods, L"/m/a.mxl", 0);
    UTL_AddRecentFile(s->RecentMethods, L"/m/b.mxl", 0);
    const std::wstring path = UserFile(L"veltar.ini");
    ASSERT_EQ(SET_SaveUser(path.c_str(), s.get(), SETG_ALL), 0);
    Record t;
    t->MaxMethods = 3;
    UTL_AddRecentFile(t->RecentMethods, L"/m/c.mxl", 0);
    ASSERT_EQ(SET_SaveUser(path.c_str(), t.get(), SETG_RECENTMETHODS | SETG_MERGE), 0);
    const std::string text = vtest::ReadFileBytes(UserFileUtf8("veltar.ini"));
    EXPECT_EQ(ValueOf(text, "LastOpenedMethods/MethodPath01"), "\"/m/c.mxl,0\"");
    EXPECT_EQ(ValueOf(text, "LastOpenedMethods/MethodPath02"), "\"/m/a.mxl,0\"");
}

// A merge needs a readable file as its base. Garbage and a missing file both give 5004, in
// contrast to a full save or a load, which can create the file. The byte comparison confirms that
// the failed merge left the old content in place.
TEST_F(UserSettingsTest, MergeOntoAnUnreadableFileWritesNothing) {
    const std::string path8 = UserFileUtf8("veltar.ini");
    vtest::WriteFileBytes(path8, "garbage without a section\r\n");
    Record s;
    EXPECT_EQ(SET_SaveUser(UserFile(L"veltar.ini").c_str(), s.get(), SETG_GRAPH | SETG_MERGE), 5004);
    EXPECT_EQ(vtest::ReadFileBytes(path8), "garbage without a section\r\n");
    EXPECT_EQ(SET_SaveUser(UserFile(L"none.ini").c_str(), s.get(), SETG_GRAPH | SETG_MERGE), 5004);
    // A null record is refused in both directions with an error code of its own, whatever the
    // state of the file.
    EXPECT_EQ(SET_SaveUser(UserFile(L"veltar.ini").c_str(), nullptr, SETG_ALL), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SET_LoadUser(UserFile(L"veltar.ini").c_str(), nullptr), ERROR_INVALID_HANDLE);
}

// The same content that makes a merge fail is replaced when it is loaded. The load succeeds, moves
// the old bytes to a file of another name and writes a complete new file.
TEST_F(UserSettingsTest, SectionlessFileIsReplacedByAFullOne) {
    const std::string path8 = UserFileUtf8("veltar.ini");
    vtest::WriteFileBytes(path8, "garbage without a section\r\n");
    // Has to run before the load, or the message about the kept file would not reach this log.
    // Success is 1 here, unlike the SET_ functions, which return 0.
    ASSERT_EQ(PLOG_Start(PLT_Utf8ToWide(config.file("process.log").c_str()).c_str(), 1), 1);
    Record s;
    // Shows that the new file is written from the record as it stands and not from fresh defaults.
    s->XAxisMin = 2;
    ASSERT_EQ(SET_LoadUser(UserFile(L"veltar.ini").c_str(), s.get()), 0);
    EXPECT_EQ(KeysOf(vtest::ReadFileBytes(path8)), ExpectedKeysInTableOrder());
    EXPECT_EQ(ValueOf(vtest::ReadFileBytes(path8), "Graph/XAxisMin"), "2");
    // The user's unreadable file is kept beside the new one, and the log says so.
    std::string kept;
    // The name ends in a part the test does not know, so the folder is searched by prefix; rfind
    // with position 0 matches at the start of the name only.
    for (const auto& e : std::filesystem::directory_iterator(userDirUtf8))
        if (e.path().filename().string().rfind("veltar.ini.bad-", 0) == 0) kept = e.path().string();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(vtest::ReadFileBytes(kept), "garbage without a section\r\n");
    // The log is stopped before it is read, so that the file is complete when its text is
    // searched.
    PLOG_Stop();
    const std::string log = vtest::ReadFileBytes(config.file("process.log"));
    EXPECT_NE(log.find("unreadable user settings file kept"), std::string::npos) << log;
    EXPECT_NE(log.find("veltar.ini.bad-"), std::string::npos) << log;
}

// Loads several files one after another into one record. Fields whose keys are missing keep what
// they had, whether that came from the test, like YAxisMax, or from an earlier load, like
// XAxisMax, which is still 50 after two files without a graph section.
TEST_F(UserSettingsTest, RestartKeepsWhatThePreviousPassLeft) {
    const std::string path8 = UserFileUtf8("veltar.ini");
    vtest::WriteFileBytes(path8, "[Graph]\r\nXAxisMax = 50\r\n");
    Record s;
    s->YAxisMax = 77;
    ASSERT_EQ(SET_LoadUser(UserFile(L"veltar.ini").c_str(), s.get()), 0);
    EXPECT_EQ(s->XAxisMax, 50.0);
    EXPECT_EQ(s->YAxisMax, 77.0);
    // A second pass: the device lists are replaced, not leaked.
    vtest::WriteFileBytes(path8, "[Miscellaneous]\r\nDeviceFilter = \"A\"\r\n");
    ASSERT_EQ(SET_LoadUser(UserFile(L"veltar.ini").c_str(), s.get()), 0);
    vtest::WriteFileBytes(path8, "[Miscellaneous]\r\nDeviceFilter = \"B,C\"\r\n");
    ASSERT_EQ(SET_LoadUser(UserFile(L"veltar.ini").c_str(), s.get()), 0);
    // The list B,C takes the place of the earlier A and is not appended to it. One character and
    // its zero put the second name at offset 2.
    EXPECT_STREQ(s->DeviceFilter, L"B");
    EXPECT_STREQ(s->DeviceFilter + 2, L"C");
    EXPECT_EQ(s->XAxisMax, 50.0);
}

// The file asks for 40 entries and offers 20. The limit is lowered to 16 and reading stops there,
// so s17 to s20 are left out, and s16 is the last at index 15.
TEST_F(UserSettingsTest, RecentListsOfSequencesReadOnlyUpToTheirLimit) {
    std::string file = "[LastOpenedSequences]\r\nMaxSequences = 40\r\n";
    for (int i = 1; i <= 20; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "SequencePath%02d = \"s%d.sxl,%d\"\r\n", i, i, i);
        file += line;
    }
    vtest::WriteFileBytes(UserFileUtf8("veltar.ini"), file);
    Record s;
    ASSERT_EQ(SET_LoadUser(UserFile(L"veltar.ini").c_str(), s.get()), 0);
    EXPECT_EQ(s->MaxSequences, 16u);
    EXPECT_EQ(s->RecentSequences->count, 16u);
    uint32_t number = 0;
    EXPECT_EQ(RecentPath(s->RecentSequences, 0, &number), L"s1.sxl");
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(RecentPath(s->RecentSequences, 15), L"s16.sxl");
}

// Covers two ways in which the file cannot be written. Load and save report both with 5005, and
// the load fails too because it has to create the missing file.
TEST_F(UserSettingsTest, ReadOnlyUserFolderGives5005) {
    ::chmod(userDirUtf8.c_str(), 0555);
    Record s;
    // The permission bits do not stop a privileged user such as root, for whom access still
    // succeeds. The check is then skipped, as the calls would not fail.
    if (::access(userDirUtf8.c_str(), W_OK) != 0) {
        EXPECT_EQ(SET_LoadUser(UserFile(L"veltar.ini").c_str(), s.get()), 5005);
        EXPECT_EQ(SET_SaveUser(UserFile(L"veltar.ini").c_str(), s.get(), SETG_ALL), 5005);
    }
    ::chmod(userDirUtf8.c_str(), 0755);
    // A folder that cannot exist: a plain file stands in its way.
    vtest::WriteFileBytes(UserFileUtf8("plain"), "x");
    // A regular file used as a folder in the path fails for any user, so this half also runs where
    // the permission check above was skipped.
    EXPECT_EQ(SET_LoadUser(UserFile(L"plain/veltar.ini").c_str(), s.get()), 5005);
    EXPECT_EQ(SET_SaveUser(UserFile(L"plain/veltar.ini").c_str(), s.get(), SETG_ALL), 5005);
}

// Default counts stations from 1 and Config from 0, so station 3 is Config[2]. Its ownSettings
// flag decides between the shared veltar.ini and veltar03.ini, where the number is padded to two
// digits.
TEST_F(UserSettingsTest, StationWithItsOwnFileUsesTwoDigits) {
    Record s;
    std::wcscpy(s->UserFolder, userDir.c_str());
    wchar_t path[SET_PATH_CHARS];
    s->Default = 3;
    ASSERT_EQ(SET_GetUserSettingsPath(s.get(), path, SET_PATH_CHARS), 0);
    EXPECT_EQ(std::wstring(path), userDir + L"veltar.ini");
    s->Config[2].ownSettings = 1;
    ASSERT_EQ(SET_GetUserSettingsPath(s.get(), path, SET_PATH_CHARS), 0);
    EXPECT_EQ(std::wstring(path), userDir + L"veltar03.ini");
    // 122 is the Windows code ERROR_INSUFFICIENT_BUFFER: five characters cannot hold the path.
    EXPECT_EQ(SET_GetUserSettingsPath(s.get(), path, 5), 122);
    EXPECT_EQ(SET_GetUserSettingsPath(nullptr, path, SET_PATH_CHARS), ERROR_INVALID_HANDLE);

    // The station's own file is separate from the shared one.
    s->LastUserIndex = 7;
    // Asked for again because the calls above used the same buffer, one of them with too small a
    // size.
    ASSERT_EQ(SET_GetUserSettingsPath(s.get(), path, SET_PATH_CHARS), 0);
    // The station's file does not exist yet, so the load writes it from the record. That is how
    // the 7 set above comes to be in its text.
    ASSERT_EQ(SET_LoadUser(path, s.get()), 0);
    EXPECT_NE(vtest::ReadFileBytes(UserFileUtf8("veltar03.ini")).find("LastUserIndex = 7\r\n"), std::string::npos);
    // The result -1 means that the file is absent: the shared file was named earlier in this test
    // but never loaded or saved.
    EXPECT_EQ(::access(UserFileUtf8("veltar.ini").c_str(), F_OK), -1);
}

}  // namespace
