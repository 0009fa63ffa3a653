/*
 * The tests cover the settings record in memory and the setup.ini it is loaded from and saved to.
 * SET_InitRecord fills a record with defaults, SET_LoadGlobal overwrites what the file holds and
 * leaves the rest, and SET_SaveGlobal writes the record out; loading a missing file creates it
 * from the record. The calls return 0 for success, 5004 for a malformed file, 5005 when the file
 * cannot be written and ERROR_INVALID_HANDLE for a null record. The current record, the program
 * folder's variable and the numeric locale outlive a call, so tests that change them put them
 * back.
 */
#include "runtime/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/ini.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_locale.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

std::string FixturePath(const char* name) {
    return vtest::FixturesDir("services") + "/" + name;
}

// Every test starts from the defaults, so a field that neither the test nor the file sets has a
// known value, and "unchanged" can be checked.
std::unique_ptr<ProgramSettings> NewRecord() {
    auto s = std::make_unique<ProgramSettings>();
    SET_InitRecord(s.get());
    return s;
}

// Makes a folder that the program may not write into. Root passes every
// permission check, so then the folder is put below a plain file instead.
std::string UnwritableFolder(const vtest::TempDir& dir) {
    const std::string folder = dir.file("readonly");
    ::mkdir(folder.c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // Root is told that it may write despite mode 0555, and then falls through to the path below a
    // plain file, where nobody can create anything.
    if (::access(folder.c_str(), W_OK) != 0) return folder;
    vtest::WriteFileBytes(dir.file("plainfile"), "x");
    return dir.file("plainfile/sub");
}

std::wstring Wide(const std::string& s) { return PLT_Utf8ToWide(s.c_str()); }

TEST(Settings, InitialValues) {
    auto p = NewRecord();
    ProgramSettings& s = *p;
    EXPECT_EQ(s.Max, 8u);
    EXPECT_EQ(s.Default, 1u);
    EXPECT_EQ(s.UpdateTime, 200u);
    EXPECT_EQ(s.BackupMultiply, 40u);
    EXPECT_EQ(s.BackupQuoteMiB, 20.0);
    EXPECT_EQ(s.EnablePause, 1);
    EXPECT_STREQ(s.GeneralLanguage, L"user");
    EXPECT_STREQ(s.SoundPath[SND_TEST], L"sounds/test.wav");
    EXPECT_EQ(s.MainWindowPosition.width, 980);
    EXPECT_EQ(s.SequenceDialogPosition.state, -1);
    EXPECT_EQ(s.MarginsMM[2], 1000);
    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q) EXPECT_EQ(s.Units.index[q], -1);
    // Colours are held with red in the lowest byte, while the file writes red first, so the pairs
    // of digits are reversed: 00 80 FF becomes FF 80 00.
    EXPECT_EQ(s.MarkStyleExt.color, 0xFF8000u);  // "0080FF" in the file
    EXPECT_EQ(s.MarkFCColor[0], 0x80FFFFu);
    EXPECT_EQ(s.MarkFCColorMode, 1u);
    EXPECT_EQ(s.PlotStyleByFile, 0u);
    EXPECT_EQ(s.AutoDetection, nullptr);
    EXPECT_EQ(s.DeviceFilter, nullptr);
    EXPECT_EQ(s.DefPlotStyle[0].lineColor, 0x0000CCu);  // "CC0000"
    // A default is spoilt on purpose, to show that SET_InitPlotStyles sets it again and does not
    // merely leave it.
    s.DefPlotStyle[0].lineColor = 1;
    ASSERT_EQ(SET_InitPlotStyles(&s), 0);
    EXPECT_EQ(s.DefPlotStyle[0].lineColor, 0x0000CCu);
    EXPECT_EQ(s.DefPlotStyle[0].pointFace, 0x0000CCu);
    EXPECT_EQ(s.DefPlotStyle[8].pointStyle, 1);
    EXPECT_EQ(s.DefPlotStyle[8].pointFace, 0xFFFFFFu);
    EXPECT_EQ(s.DefPlot2Style[15].lineStyle, 1);
    EXPECT_EQ(s.DefPlot2Style[15].lineColor, 0xCCC000u);  // "00C0CC"
    EXPECT_EQ(s.DefBGPlotStyle.lineColor, 0x808080u);
    EXPECT_EQ(SET_InitPlotStyles(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SET_InitRecord(nullptr), ERROR_INVALID_HANDLE);
}

// A field added, removed or resized in these blocks changes the sizes. The offsets are checked as
// well, because two fields could change places without any change in size.
TEST(Settings, RecordLayoutsOfTheGraphBlocks) {
    EXPECT_EQ(sizeof(MarkStyle), 32u);
    EXPECT_EQ(offsetof(MarkStyle, color), 8u);
    EXPECT_EQ(sizeof(PlotStyle), 40u);
    EXPECT_EQ(offsetof(PlotStyle, lineWidth), 8u);
    EXPECT_EQ(offsetof(PlotStyle, pointSize), 32u);
    EXPECT_EQ(sizeof(WindowPosition), 20u);
}

TEST(Settings, StationNameOfTheCurrentStation) {
    auto p = NewRecord();
    ProgramSettings& s = *p;
    std::wcscpy(s.Config[2].name, L"HPLC room 3");
    // Default counts the stations from 1 and Config from 0, so station 3 is Config[2]. Both 0 and
    // 9 lie outside the stations 1 to 8 and give null.
    s.Default = 3;
    EXPECT_STREQ(SET_GetStationName(&s), L"HPLC room 3");
    s.Default = 0;
    EXPECT_EQ(SET_GetStationName(&s), nullptr);
    s.Default = 9;
    EXPECT_EQ(SET_GetStationName(&s), nullptr);
    EXPECT_EQ(SET_GetStationName(nullptr), nullptr);

    s.Default = 3;
    // The call returns the record that was current before. It is put back at the end, or the
    // process would keep a pointer to a record that dies with this test.
    ProgramSettings* before = SET_SetCurrent(&s);
    EXPECT_EQ(SET_GetCurrent(), &s);
    // Without an argument the current record is used.
    EXPECT_STREQ(SET_GetStationName(), L"HPLC room 3");
    SET_SetCurrent(nullptr);
    EXPECT_EQ(SET_GetStationName(), nullptr);
    SET_SetCurrent(before);
}

TEST(Settings, FreeRecordReleasesTheDynamicParts) {
    auto p = NewRecord();
    ProgramSettings& s = *p;
    // The strings are heap blocks which the record takes over: SET_FreeRecord releases them and
    // sets the pointers to null, so the test must not free them itself.
    s.DeviceFilter = static_cast<wchar_t*>(std::calloc(20, sizeof(wchar_t)));
    std::wcscpy(s.DeviceFilter, L"TAVO_INTERNAL");
    s.AutoDetection = static_cast<wchar_t*>(std::calloc(4, sizeof(wchar_t)));
    EXPECT_EQ(SET_FreeRecord(&s), 0);
    EXPECT_EQ(s.DeviceFilter, nullptr);
    EXPECT_EQ(s.AutoDetection, nullptr);
    EXPECT_EQ(s.RecentFiles, nullptr);
    EXPECT_EQ(SET_FreeRecord(nullptr), ERROR_INVALID_HANDLE);
}

// The comparison minds upper and lower case: "User" and even an empty language count as fixed. A
// null record counts as not fixed.
TEST(Settings, LanguageIsFixedUnlessExactlyUser) {
    auto s = NewRecord();
    EXPECT_EQ(SET_IsLanguageFixed(s.get()), 0);
    std::wcscpy(s->GeneralLanguage, L"User");
    EXPECT_NE(SET_IsLanguageFixed(s.get()), 0);
    std::wcscpy(s->GeneralLanguage, L"");
    EXPECT_NE(SET_IsLanguageFixed(s.get()), 0);
    EXPECT_EQ(SET_IsLanguageFixed(nullptr), 0);
}

TEST(Settings, MissingSetupIniIsCreatedFromTheRecord) {
    vtest::TempDir dir;
    ::setenv("VELTAR_PROGRAM_DIR", dir.path().c_str(), 1);
    // The variable is set before this call, since the path is built from its result. The file name
    // is joined on directly, so the folder has to end in a separator.
    const std::wstring path = PLT_GetProgramDir() + L"setup.ini";
    auto s = NewRecord();
    ASSERT_EQ(SET_LoadGlobal(path.c_str(), s.get()), 0);
    const std::string text = vtest::ReadFileBytes(dir.file("setup.ini"));
    // The comparison is byte for byte: lines end in CR LF, sections are closed by an empty line,
    // and a station with no name and no settings of its own is written as ",0".
    const std::string expected =
        "[Global]\r\nVersion = \"3.5.15.0\"\r\nUpdateTime = 200\r\nBackupMultiply = 40\r\n"
        "BackupQuoteMiB = 20\r\nEnablePause = True\r\nGeneralLanguage = \"user\"\r\n\r\n"
        "[Station]\r\nMax = 8\r\nDefault = 1\r\nConfig01 = \",0\"\r\nConfig02 = \",0\"\r\nConfig03 = \",0\"\r\n"
        "Config04 = \",0\"\r\nConfig05 = \",0\"\r\nConfig06 = \",0\"\r\nConfig07 = \",0\"\r\nConfig08 = \",0\"\r\n\r\n"
        "[Print]\r\nHeaderOn = True\r\nFooterOn = True\r\n\r\n";
    EXPECT_EQ(text, expected);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    ::unsetenv("VELTAR_PROGRAM_DIR");
}

TEST(Settings, WindowsSetupIniIsReadAndMended) {
    auto s = NewRecord();
    // Values set before the load show which parts of a station's entry the file replaces and which
    // it leaves alone.
    std::wcscpy(s->Config[2].name, L"Kept name");
    s->Config[3].ownSettings = 1;
    ASSERT_EQ(SET_LoadGlobal(Wide(FixturePath("setup_windows.ini")).c_str(), s.get()), 0);
    // A number out of range is moved to the nearest bound and the load still succeeds: UpdateTime
    // is at least 100, BackupMultiply at least 1 and Max at most 8.
    EXPECT_EQ(s->UpdateTime, 100u);     // 50 raised
    EXPECT_EQ(s->BackupMultiply, 1u);   // 0 raised
    EXPECT_EQ(s->BackupQuoteMiB, 12.5);
    EXPECT_EQ(s->EnablePause, 0);
    EXPECT_EQ(s->EnableOnLine, 1);
    EXPECT_EQ(s->EnableDataEdit, 0);    // missing: unchanged
    EXPECT_STREQ(s->GeneralLanguage, L"cs");
    EXPECT_EQ(s->Max, 8u);              // 12 lowered
    EXPECT_EQ(s->Default, 3u);
    EXPECT_STREQ(s->Config[0].name, L"Gradient HPLC");
    EXPECT_EQ(s->Config[1].ownSettings, 1);
    EXPECT_STREQ(s->Config[2].name, L"Kept name");  // ",1": name kept, flag set
    EXPECT_EQ(s->Config[2].ownSettings, 1);
    EXPECT_STREQ(s->Config[3].name, L"Renamed");    // no comma: flag kept
    EXPECT_EQ(s->Config[3].ownSettings, 1);
    EXPECT_EQ(s->Config[4].ownSettings, 1);         // third item ignored
    EXPECT_STREQ(s->Config[5].name, L"Mikroanal\u00FDza");
    EXPECT_EQ(s->HeaderOn, 0);
    EXPECT_EQ(s->FooterOn, 1);
    EXPECT_NE(SET_IsLanguageFixed(s.get()), 0);
}

TEST(Settings, GlobalEdgeValues) {
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L"setup.ini");
    vtest::WriteFileBytes(dir.file("setup.ini"),
                          "[Global]\r\nUpdateTime = -1\r\n\r\n[Station]\r\nMax = 0\r\nDefault = 0\r\n"
                          "Config02 = \"A very long station name that goes on and on past the sixty-three "
                          "characters a name may hold,1\"\r\n");
    auto s = NewRecord();
    ASSERT_EQ(SET_LoadGlobal(path.c_str(), s.get()), 0);
    // As an unsigned 32-bit number -1 is 4294967295, which is above the lower bound of 100, so it
    // is not raised.
    EXPECT_EQ(s->UpdateTime, 4294967295u);  // read unsigned and kept
    EXPECT_EQ(s->Max, 1u);
    // Unlike Max, a Default of 0 is not mended, and therefore no station name is found below.
    EXPECT_EQ(s->Default, 0u);
    // The name is cut to 63 characters, which leaves room for the closing zero in its 64. The flag
    // behind the comma is still read, so the text is split before the name is cut.
    EXPECT_EQ(std::wcslen(s->Config[1].name), 63u);
    EXPECT_EQ(s->Config[1].ownSettings, 1);
    EXPECT_EQ(SET_GetStationName(s.get()), nullptr);

    // Written back, the unsigned value keeps its 32 bits as the Windows
    // program's "%ld" shows them.
    ASSERT_EQ(SET_SaveGlobal(path.c_str(), s.get()), 0);
    EXPECT_NE(vtest::ReadFileBytes(dir.file("setup.ini")).find("UpdateTime = -1\r\n"), std::string::npos);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("setup.ini")).find("EnableOnLine"), std::string::npos);
    auto again = NewRecord();
    ASSERT_EQ(SET_LoadGlobal(path.c_str(), again.get()), 0);
    EXPECT_EQ(again->UpdateTime, 4294967295u);
}

TEST(Settings, GlobalRoundTrip) {
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L"setup.ini");
    auto s = NewRecord();
    // The values differ from the defaults, so a load that skipped a field would be noticed.
    s->UpdateTime = 250;
    s->BackupMultiply = 7;
    // 0.125 is exact in binary, so it can be compared for equality after passing through text.
    s->BackupQuoteMiB = 0.125;
    s->EnableOnLine = 1;
    s->EnableDataEdit = 1;
    s->EnablePause = 0;
    std::wcscpy(s->GeneralLanguage, L"fr_CA");
    s->Max = 4;
    s->Default = 2;
    // Max is only 4 here, yet the stations beyond it must be saved and read back too. The
    // alternating flags would reveal entries shifted by one.
    for (int i = 0; i < SET_STATION_COUNT; ++i) {
        std::swprintf(s->Config[i].name, 64, L"St\u00E4tion %d", i + 1);
        s->Config[i].ownSettings = i % 2;
    }
    s->HeaderOn = 0;
    s->FooterOn = 0;
    ASSERT_EQ(SET_SaveGlobal(path.c_str(), s.get()), 0);
    const std::string text = vtest::ReadFileBytes(dir.file("setup.ini"));
    // This setting is on here and so has a line; the file made from the default record has none.
    EXPECT_NE(text.find("EnableOnLine = True\r\n"), std::string::npos);
    EXPECT_NE(text.find("BackupQuoteMiB = 0.125\r\n"), std::string::npos);

    auto r = NewRecord();
    ASSERT_EQ(SET_LoadGlobal(path.c_str(), r.get()), 0);
    EXPECT_EQ(r->UpdateTime, 250u);
    EXPECT_EQ(r->BackupMultiply, 7u);
    EXPECT_EQ(r->BackupQuoteMiB, 0.125);
    EXPECT_EQ(r->EnableOnLine, 1);
    EXPECT_EQ(r->EnableDataEdit, 1);
    EXPECT_EQ(r->EnablePause, 0);
    EXPECT_STREQ(r->GeneralLanguage, L"fr_CA");
    EXPECT_EQ(r->Max, 4u);
    EXPECT_EQ(r->Default, 2u);
    for (int i = 0; i < SET_STATION_COUNT; ++i) {
        EXPECT_STREQ(r->Config[i].name, s->Config[i].name);
        EXPECT_EQ(r->Config[i].ownSettings, i % 2);
    }
    EXPECT_EQ(r->HeaderOn, 0);
    EXPECT_EQ(r->FooterOn, 0);
}

TEST(Settings, GlobalFileIsWrittenInTheCNumericLocaleWhateverTheUsersLocale) {
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L"setup.ini");
    auto s = NewRecord();
    s->BackupQuoteMiB = 2.5;
    // A locale with a decimal comma, when the system has one.
    const bool comma = PLT_SetThreadNumericLocale("de_DE.UTF-8") == 0;
    ASSERT_EQ(SET_SaveGlobal(path.c_str(), s.get()), 0);
    auto r = NewRecord();
    ASSERT_EQ(SET_LoadGlobal(path.c_str(), r.get()), 0);
    if (comma) {
        EXPECT_EQ(PLT_ThreadDecimalPoint(), L',');  // restored afterwards
    }
    // The thread's locale is reset before the last checks, so that later tests do not inherit the
    // decimal comma.
    PLT_SetThreadNumericLocale(nullptr);
    EXPECT_NE(vtest::ReadFileBytes(dir.file("setup.ini")).find("BackupQuoteMiB = 2.5\r\n"), std::string::npos);
    EXPECT_EQ(r->BackupQuoteMiB, 2.5);
}

TEST(Settings, MalformedSetupIniGives5004AndKeepsTheRecord) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("setup.ini"), "UpdateTime = 300\r\nno section here\r\n");
    auto s = NewRecord();
    // The first line stands outside any section. The file is refused as a whole: its 300 does not
    // reach the record, which keeps the default 200.
    EXPECT_EQ(SET_LoadGlobal(dir.wfile(L"setup.ini").c_str(), s.get()), 5004);
    EXPECT_EQ(s->UpdateTime, 200u);
    // The file is not replaced.
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("setup.ini")), "UpdateTime = 300\r\nno section here\r\n");
    EXPECT_EQ(SET_LoadGlobal(dir.wfile(L"setup.ini").c_str(), nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SET_SaveGlobal(dir.wfile(L"setup.ini").c_str(), nullptr), ERROR_INVALID_HANDLE);
}

TEST(Settings, ReadOnlyProgramFolderGives5005AndStartUpGoesOn) {
    vtest::TempDir dir;
    const std::string folder = UnwritableFolder(dir);
    ::setenv("VELTAR_PROGRAM_DIR", folder.c_str(), 1);
    const std::wstring path = PLT_GetProgramDir() + L"setup.ini";
    auto s = NewRecord();
    // The file is missing and cannot be created either. The caller gets a code, but the record
    // stays usable with its defaults.
    EXPECT_EQ(SET_LoadGlobal(path.c_str(), s.get()), 5005);
    // The record keeps its values; a second attempt gives the same answer.
    EXPECT_EQ(s->UpdateTime, 200u);
    EXPECT_EQ(s->Max, 8u);
    EXPECT_EQ(SET_SaveGlobal(path.c_str(), s.get()), 5005);
    ::unsetenv("VELTAR_PROGRAM_DIR");
    ::chmod(dir.file("readonly").c_str(), 0755);
}

TEST(Settings, ReadOnlySetupIniIsNotReplaced) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("setup.ini"), "[Global]\r\nUpdateTime = 300\r\n");
    ::chmod(dir.file("setup.ini").c_str(), 0444);
    auto s = NewRecord();
    ASSERT_EQ(SET_LoadGlobal(dir.wfile(L"setup.ini").c_str(), s.get()), 0);
    EXPECT_EQ(s->UpdateTime, 300u);
    // Root could write to the file in spite of its mode, and the save has to be refused for root
    // as well. The folder itself is writable, so putting a new file in its place would be
    // possible; the refusal must come from the old file's mode.
    if (::access(dir.file("setup.ini").c_str(), W_OK) != 0 || ::geteuid() == 0) {
        EXPECT_EQ(SET_SaveGlobal(dir.wfile(L"setup.ini").c_str(), s.get()), 5005);
        EXPECT_EQ(vtest::ReadFileBytes(dir.file("setup.ini")), "[Global]\r\nUpdateTime = 300\r\n");
    }
}

TEST(Settings, SaveKeepsThePermissionsOfTheOldFile) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("setup.ini"), "[Global]\r\n");
    ::chmod(dir.file("setup.ini").c_str(), 0664);
    auto s = NewRecord();
    ASSERT_EQ(SET_SaveGlobal(dir.wfile(L"setup.ini").c_str(), s.get()), 0);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("setup.ini").c_str(), &st), 0);
    // The mask drops the bits that tell the type of file.
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST(Settings, SavingUnchangedSettingsLeavesTheFileAsItIs) {
    vtest::TempDir dir;
    auto s = NewRecord();
    const std::wstring path = dir.wfile(L"setup.ini");
    ASSERT_EQ(SET_SaveGlobal(path.c_str(), s.get()), 0);
    const std::string bytes = vtest::ReadFileBytes(dir.file("setup.ini"));
    // The bytes alone could not tell an untouched file from one replaced by an equal copy. A
    // replacement has another inode, so the number shows the difference.
    const unsigned long long node = vtest::InodeOf(dir.file("setup.ini"));
    ASSERT_EQ(SET_SaveGlobal(path.c_str(), s.get()), 0);
    EXPECT_EQ(vtest::InodeOf(dir.file("setup.ini")), node) << "the same bytes were written over themselves";
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("setup.ini")), bytes);
    s->UpdateTime = 77;
    ASSERT_EQ(SET_SaveGlobal(path.c_str(), s.get()), 0);
    EXPECT_NE(vtest::ReadFileBytes(dir.file("setup.ini")), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1)
        << "no temporary file is left behind";
}

TEST(Settings, NameNumberValues) {
    const int h = INI_Create();
    ASSERT_GT(h, 0);
    StationConfig c = {};
    // The old name and the unusual 5 serve as marks: they stay only if a read leaves the fields
    // alone.
    std::wcscpy(c.name, L"Old");
    c.ownSettings = 5;
    EXPECT_EQ(SET_ReadNameNumber(h, "Station", "Config01", &c), 0);  // missing
    EXPECT_STREQ(c.name, L"Old");
    INI_SetStringW(h, "Station", "Config01", L",", 1);
    // Both parts are empty. The entry exists, so the result is 1, but an empty part changes
    // nothing in the record.
    EXPECT_EQ(SET_ReadNameNumber(h, "Station", "Config01", &c), 1);
    EXPECT_STREQ(c.name, L"Old");
    EXPECT_EQ(c.ownSettings, 5);
    // Only the first two items count, and the 9 is ignored.
    INI_SetStringW(h, "Station", "Config01", L"New,0,9", 1);
    EXPECT_EQ(SET_ReadNameNumber(h, "Station", "Config01", &c), 1);
    EXPECT_STREQ(c.name, L"New");
    EXPECT_EQ(c.ownSettings, 0);
    EXPECT_EQ(SET_WriteNameNumber(h, "Station", "Config02", &c, 1), 1);
    wchar_t text[80];
    ASSERT_EQ(INI_GetStringW(h, "Station", "Config02", text, 80), 0);
    EXPECT_STREQ(text, L"New,0");
    c.ownSettings = 1;
    // With the last argument 0 an existing entry is left as it is, and the call still returns 1,
    // so the result does not tell whether anything was written.
    EXPECT_EQ(SET_WriteNameNumber(h, "Station", "Config02", &c, 0), 1);  // not replaced
    ASSERT_EQ(INI_GetStringW(h, "Station", "Config02", text, 80), 0);
    EXPECT_STREQ(text, L"New,0");
    EXPECT_EQ(SET_WriteNameNumber(h, "Station", "Config02", nullptr, 1), 0);
    // INI_Free takes the address of a handle, and h is const, so a copy is passed.
    int handle = h;
    INI_Free(&handle);
}

// A member of the program folder's group can put links in it: a save never
// writes through one, at the file's name or at its temporary file's.
TEST(Settings, SaveReplacesALinkAndADeviceIsRefused) {
    vtest::TempDir dir;
    auto s = NewRecord();
    // 77 is under the lower bound that loading applies, yet it is expected in the file unchanged:
    // the bound is applied on loading and not on saving.
    s->UpdateTime = 77;
    // The helper is given the save and the check of the content as two functions, so it needs to
    // know nothing about settings.
    vtest::ExpectSavesNeverFollowLinks(
        dir.file("setup.ini"), [&] { return SET_SaveGlobal(dir.wfile(L"setup.ini").c_str(), s.get()) == 0; },
        [&] { return vtest::ReadFileBytes(dir.file("setup.ini")).find("UpdateTime = 77\r\n") != std::string::npos; });

    // The inode is noted so that a device replaced by an ordinary file under the same name would
    // be seen, and not only a wrong return code.
    const unsigned long long node = vtest::InodeOf("/dev/null");
    EXPECT_EQ(SET_SaveGlobal(L"/dev/null", s.get()), 5005);
    EXPECT_TRUE(vtest::IsCharDevice("/dev/null"));
    EXPECT_EQ(vtest::InodeOf("/dev/null"), node);
}

}  // namespace
