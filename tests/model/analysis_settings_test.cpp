/*
 * Checks how the settings of an analysis turn into the name of its data file, and how the settings
 * record is initialised, copied, compared, validated and stored as XML. The naming tests go from
 * the bare template expansion to the full path, where the folder, the extension, the replaced
 * characters and the length limit come in. The validation tests point the program folder at a
 * temporary one through an environment variable and have to restore it. The XML tests pass the
 * record through real files, and the encoding reported on loading goes on to the reader of the
 * record. Return values differ between the functions: expanding, initialising and validating give
 * 1 on success, while copying and the XML calls give 0.
 */
#include "model/analysis_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// The weekday is taken as given and not worked out from the date, so the caller has to pass the
// right one: 2 for Tuesday, 5 March 2024. Fields without a parameter stay zero.
LocalTimeTz Stamp(int y, int mo, int d, int h, int mi, int s, int dow) {
    LocalTimeTz t{};
    t.time.wYear = static_cast<WORD>(y);
    t.time.wMonth = static_cast<WORD>(mo);
    t.time.wDay = static_cast<WORD>(d);
    t.time.wHour = static_cast<WORD>(h);
    t.time.wMinute = static_cast<WORD>(mi);
    t.time.wSecond = static_cast<WORD>(s);
    t.time.wDayOfWeek = static_cast<WORD>(dow);
    return t;
}

// Lets a unique_ptr own a list, so the list is destroyed even when a failed ASSERT leaves the test
// early.
struct ListDeleter {
    void operator()(ItemList* l) const { LST_Destroy(l); }
};
using ListPtr = std::unique_ptr<ItemList, ListDeleter>;

// Builds the list in the order given and does not reject a repeated name, which the tests need to
// see which of two equal fields is found. The record f lives for one turn of the loop;
// ANL_UserFieldProc keeps a copy of it, so the list does not point to the stack.
ListPtr Fields(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> items) {
    ListPtr list(LST_Create(ANL_UserFieldProc));
    for (const auto& [name, value] : items) {
        UserField f{};
        UTL_CopyFieldW(f.name, ANL_USERFIELD_NAME_LEN, name);
        UTL_CopyFieldW(f.value, ANL_USERFIELD_VALUE_LEN, value);
        LST_Append(list.get(), &f);
    }
    return list;
}

// The context only borrows its texts and the field list. The list is a member of the fixture and
// therefore lives as long as the context that points to it.
class Template : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.V = 42;
        ctx.I = 7;
        ctx.N = 5;
        ctx.X = 7;
        ctx.A = 3;
        ctx.B = 12;
        // Two times that differ in each part, so a code that took the wrong one would show. The
        // capital date and time codes read start, the small ones now.
        ctx.start = Stamp(2024, 3, 5, 7, 8, 9, 2);
        ctx.now = Stamp(2025, 11, 30, 23, 59, 58, 0);
        ctx.methodName = L"Gradient";
        ctx.sampleId = L"S1";
        ctx.analyst = L"Kim";
        ctx.userFields = fields.get();
    }
    // Checks the result with EXPECT, because an ASSERT is not possible in a function that returns
    // a value.
    std::wstring Expand(const wchar_t* templ) {
        wchar_t out[MAX_PATH];
        EXPECT_EQ(ANL_ExpandTemplate(templ, out, &ctx), 1);
        return out;
    }
    // "Pump" occurs twice and the first entry has to win. "UV" exists but is empty and must give
    // the same nothing as a name that is not in the list.
    ListPtr fields = Fields({{L"Pump", L"P-1234"}, {L"UV", L""}, {L"Pump", L"second"}});
    FileNameContext ctx{};
};

TEST_F(Template, Codes) {
    struct Case {
        const wchar_t* templ;
        const wchar_t* expected;
    } cases[] = {
        {L"%i_%C_%T_%2A", L"S1_20240305_070809_03"},
        {L"%5V", L"00042"},
        {L"%0V|%1V|%V", L"42|42|42"},
        {L"%X|%3X", L"7|7"},
        {L"%I%N%B", L"070512"},
        {L"%c_%t", L"20251130_235958"},
        {L"%Y%O%D%H%M%S%W", L"20240305070809" L"2"},
        {L"%y%o%d%h%m%s%w", L"20251130235958" L"0"},
        {L"%e/%a", L"Gradient/Kim"},
        {L"%%i", L"%i"},
        {L"%%%i", L"%S1"},
        {L"%Q%E%v", L"%Q%E%v"},
        {L"%5Q", L"%5Q"},
        {L"a%", L"a%"},
        {L"a%12", L"a%12"},
        {L"%{Pump}", L"P-1234"},
        {L"%3{Pump}x", L"P-1234x"},
        {L"[%{UV}]", L"[]"},
        {L"[%{none}]", L"[]"},
        {L"%{Pump", L"Pump"},
        {L"%{%i", L"S1"},
        {L"", L""},
    };
    // A width fills up with zeros and does not cut: %5V gives 00042 and %1V still 42. Some codes
    // ignore it, so %3X stays 7. An unknown code is copied with its digits, as %5Q, and so is a
    // percent sign at the end. An opening brace without its partner vanishes together with the
    // percent sign, and the text after it is read as usual, so %{%i gives S1.
    for (const Case& c : cases) {
        // Narrows the template character by character for the failure message, which is enough
        // because the templates are plain ASCII.
        SCOPED_TRACE(testing::Message() << "template " << std::string(c.templ, c.templ + std::wcslen(c.templ)));
        EXPECT_EQ(Expand(c.templ), c.expected);
    }
}

// The sample text looks like two codes but has to arrive unchanged. The %A that stands in the
// template itself is still replaced and gives 03, so the scan does go on behind the inserted text.
TEST_F(Template, InsertedTextIsNotScannedAgain) {
    ctx.sampleId = L"%A%{Pump}";
    EXPECT_EQ(Expand(L"%i-%A"), L"%A%{Pump}-03");
}

// Null texts and a null list are accepted and insert nothing. The call still succeeds, and the
// characters around the codes remain.
TEST_F(Template, MissingTextsAndFieldsAreEmpty) {
    ctx.methodName = ctx.sampleId = ctx.analyst = nullptr;
    ctx.userFields = nullptr;
    EXPECT_EQ(Expand(L"<%e%i%a%{Pump}>"), L"<>");
}

// The stored name holds 63 characters, so a longer name in the template must be compared up to
// that length only. With "tail" behind it, it still finds the field.
TEST_F(Template, UserFieldNamesCompareOnlyTheirFirst63Characters) {
    const std::wstring name63(63, L'n');
    ListPtr list = Fields({{name63.c_str(), L"v"}});
    ctx.userFields = list.get();
    EXPECT_EQ(Expand((L"%{" + name63 + L"}").c_str()), L"v");
    EXPECT_EQ(Expand((L"%{" + name63 + L"tail}").c_str()), L"v");
}

// A missing template, buffer or context gives 0. None of them may be read or written in that case.
TEST_F(Template, NullArguments) {
    wchar_t out[MAX_PATH];
    EXPECT_EQ(ANL_ExpandTemplate(nullptr, out, &ctx), 0);
    EXPECT_EQ(ANL_ExpandTemplate(L"x", nullptr, &ctx), 0);
    EXPECT_EQ(ANL_ExpandTemplate(L"x", out, nullptr), 0);
}

// The first width has twenty digits and exceeds even 64 bits, so it must be limited while it is
// being read. The text then ends at MAX_PATH - 1 characters.
TEST_F(Template, HugeWidthsAndLongExpansionsStayInTheBuffer) {
    wchar_t out[MAX_PATH + 8];
    // The buffer is longer than the function may assume, and the surplus is filled with a mark. If
    // out[MAX_PATH] is no longer '#', the function has written past its limit.
    std::wmemset(out, L'#', MAX_PATH + 8);
    EXPECT_EQ(ANL_ExpandTemplate(L"%99999999999999999999V%999V", out, &ctx), 1);
    EXPECT_EQ(std::wcslen(out), MAX_PATH - 1u);
    EXPECT_EQ(out[MAX_PATH], L'#');
    EXPECT_EQ(out[0], L'0');
}

// ---- Paths ------------------------------------------------------------------------

std::wstring Build(const wchar_t* dir, const wchar_t* templ, const wchar_t* sample, const wchar_t* ext = L".ch") {
    // The fixed arguments for the tables below, where the 7 shows up again as %X. A failure comes
    // back as "<failed>", which no built name can equal, since '<' is replaced in names.
    const LocalTimeTz start = Stamp(2024, 3, 5, 7, 8, 9, 2);
    wchar_t out[MAX_PATH];
    out[0] = L'\0';
    const int r = ANL_MakeDataPath(dir, templ, ext, 1, 2, 3, 7, 3, 9, &start, L"M", sample, L"Kim", nullptr, out);
    return r ? std::wstring(out) : L"<failed>";
}

TEST(BuildPath, FolderTemplateAndExtension) {
    struct Case {
        const wchar_t* dir;
        const wchar_t* templ;
        const wchar_t* sample;
        const wchar_t* expected;
    } cases[] = {
        {L"/d/", L"%i_%C_%T_%2A", L"S1", L"/d/S1_20240305_070809_03.ch"},
        {L"/d/", L"%i.CH", L"S1", L"/d/S1.CH"},           // the extension is already there
        {L"/d/", L"%i", L"a:b*c?\"<>|", L"/d/a_b_c_____.ch"},  // forbidden characters
        {L"/d/", L"runs\\%X\\%i", L"S1", L"/d/runs/7/S1.ch"},  // Windows sub-folders
        {L"/d/", L"runs/%i", L"S1", L"/d/runs_S1.ch"},      // only '\\' names a folder
        {L"/d/", L"%i", L"run 1: A/B", L"/d/run 1_ A_B.ch"},  // typed texts never make folders
        {L"/d/", L"%X\\%i", L"A\\B", L"/d/7/A_B.ch"},
        {nullptr, L"%i", L"S1", L"S1.ch"},
        {L"/d", L"\\%i", L"S1", L"/d/S1.ch"},             // a folder without its separator keeps one
        {L"/d/", L"%i", L"S1", L"/d/S1.ch"},
        {L"/d/", L"%i", L"S\x01", L"/d/S_.ch"},
    };
    // Characters are replaced one for one: the five that follow the c in the third case give five
    // underscores. A backslash in the template starts a folder, but one from the sample text
    // becomes an underscore like the other forbidden characters. The code must therefore know
    // where a character came from, which the finished text no longer shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.templ, c.templ + std::wcslen(c.templ)));
        EXPECT_EQ(Build(c.dir, c.templ, c.sample), c.expected);
    }
    // Without an extension nothing is added, not even a dot.
    EXPECT_EQ(Build(L"/d/", L"%i", L"S1", nullptr), L"/d/S1");
}

// A step that consists of dots alone, "." or "..", is turned into underscores of the same length.
// This happens before the extension is added, as %i\.. ends in __.ch. A name that merely begins
// with dots, such as ..x, keeps them.
TEST(BuildPath, NamesNeverClimbOutOfTheDataFolder) {
    struct Case {
        const wchar_t* dir;
        const wchar_t* templ;
        const wchar_t* sample;
        const wchar_t* expected;
    } cases[] = {
        {L"/d/", L"%i", L"..\\..\\etc\\x", L"/d/.._.._etc_x.ch"},
        {L"/d/", L"%i", L"../../etc/x", L"/d/.._.._etc_x.ch"},
        {L"/d/", L"%i", L"..", L"/d/__.ch"},
        {L"/d/", L"..\\%i", L"S1", L"/d/__/S1.ch"},
        {L"/d/", L"%i\\..", L"S1", L"/d/S1/__.ch"},
        {L"/d/", L".\\%i", L"S1", L"/d/_/S1.ch"},
        {L"/d/", L"\\\\%i", L"S1", L"/d/S1.ch"},          // no empty steps, no root
        {nullptr, L"\\etc\\%i", L"S1", L"etc/S1.ch"},      // no absolute path without a folder
        {L"/d/", L"%i", L"a\\\\b", L"/d/a__b.ch"},
        {L"/d/", L"%i", L"..x", L"/d/..x.ch"},              // only whole steps are special
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.templ, c.templ + std::wcslen(c.templ)));
        EXPECT_EQ(Build(c.dir, c.templ, c.sample), c.expected);
    }
}

// The same buffer serves as folder and as result, so the folder has to be used or copied before
// the result is written over it.
TEST(BuildPath, OutMayBeTheFolderBufferAndNowIsRefreshed) {
    wchar_t buffer[MAX_PATH] = L"/data/";
    FileNameContext ctx{};
    ctx.sampleId = L"S1";
    ctx.start = Stamp(2024, 3, 5, 7, 8, 9, 2);
    EXPECT_EQ(ANL_BuildPath(buffer, L"%i_%y", L".ch", &ctx, buffer), 1);
    // The context starts with an empty current time, so a year other than 0 shows that the call
    // has filled it in.
    EXPECT_NE(ctx.now.time.wYear, 0);
    // The expected year is taken from the context and not from the clock, so the test also holds
    // when the year changes while it runs.
    EXPECT_EQ(std::wstring(buffer), L"/data/S1_" + std::to_wstring(ctx.now.time.wYear) + L".ch");
    // Without out the path is only built.
    EXPECT_EQ(ANL_BuildPath(L"/d/", L"x", L".ch", &ctx, nullptr), 1);
    // A missing template or context is refused, unlike a missing out.
    EXPECT_EQ(ANL_BuildPath(L"/d/", nullptr, L".ch", &ctx, buffer), 0);
    EXPECT_EQ(ANL_BuildPath(L"/d/", L"x", L".ch", nullptr, buffer), 0);
}

// The folder takes 102 characters and the five samples 315, far more than fit. The name is cut so
// that the extension still has room: 102 + 154 + 3 makes 259, which is MAX_PATH - 1. Cutting the
// finished path would lose the extension instead.
TEST(BuildPath, LongNamesAreCutToFitWithTheirExtension) {
    const std::wstring dir = L"/" + std::wstring(100, L'f') + L"/";
    const std::wstring sample(63, L's');
    const std::wstring path = Build(dir.c_str(), L"%i%i%i%i%i", sample.c_str());
    // Has to stop the test on failure, because substr below throws if the path is shorter than the
    // folder.
    ASSERT_EQ(path.size(), MAX_PATH - 1u);
    EXPECT_EQ(path.substr(0, dir.size()), dir);
    EXPECT_EQ(path.substr(path.size() - 3), L".ch");
    // A folder that leaves no room for a name is refused and out stays as it was.
    const std::wstring huge = L"/" + std::wstring(300, L'f') + L"/";
    // A folder of 302 characters is longer than the whole buffer. The known text in out shows
    // whether the refused call has written to it.
    wchar_t out[MAX_PATH] = L"untouched";
    EXPECT_EQ(ANL_MakeDataPath(huge.c_str(), L"%i", L".ch", 0, 0, 0, 0, 0, 0, nullptr, nullptr, L"S", nullptr,
                               nullptr, out),
              0);
    EXPECT_EQ(std::wstring(out), L"untouched");
}

TEST(BuildPath, UserFieldsFromTheDeviceList) {
    ListPtr list = Fields({{L"Detector", L"SN-77"}});
    wchar_t out[MAX_PATH];
    const LocalTimeTz start = Stamp(2024, 3, 5, 7, 8, 9, 2);
    ASSERT_EQ(ANL_MakeDataPath(L"/d/", L"%{Detector}_%i", L".ch", 0, 0, 0, 1, 1, 1, &start, nullptr, L"S1", nullptr,
                               list.get(), out),
              1);
    EXPECT_EQ(std::wstring(out), L"/d/SN-77_S1.ch");
}

// The field value and the analyst bring separators of both kinds, and these become underscores.
// The one backslash that remains a folder step is the one in the template.
TEST(BuildPath, SeparatorsInAnalystAndUserFieldsStayInTheName) {
    ListPtr list = Fields({{L"Detector", L"SN/77\\b"}});
    wchar_t out[MAX_PATH];
    const LocalTimeTz start = Stamp(2024, 3, 5, 7, 8, 9, 2);
    ASSERT_EQ(ANL_MakeDataPath(L"/d/", L"%{Detector}\\%a_%i", L".ch", 0, 0, 0, 1, 1, 1, &start, nullptr, L"S1",
                               L"K/L", list.get(), out),
              1);
    EXPECT_EQ(std::wstring(out), L"/d/SN_77_b/K_L_S1.ch");
}

TEST(BuildPath, NullStartTakesTheCurrentTime) {
    wchar_t out[MAX_PATH];
    ASSERT_EQ(ANL_MakeDataPath(L"/d/", L"%Y", L".ch", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               out),
              1);
    // Skips the three characters "/d/" and reads the year; the number ends at the dot of the
    // extension. A lower limit is used, because the year depends on the clock.
    EXPECT_GE(std::wcstol(out + 3, nullptr, 10), 2024);
}

// ---- Records --------------------------------------------------------------------------

TEST(AnalysisRecord, Defaults) {
    AnalysisSettings s;
    // Fills the record with a pattern first, so a field that the initialisation leaves out shows
    // up as a wrong value and not as an accidental zero.
    std::memset(&s, 0xAB, sizeof s);
    ASSERT_EQ(ANL_InitSettings(&s), 1);
    EXPECT_STREQ(s.SampleID, L"Sample");
    EXPECT_STREQ(s.Description, L"");
    EXPECT_STREQ(s.Analyst, L"Anonymous");
    EXPECT_STREQ(s.Note, L"");
    EXPECT_EQ(s.AutostopEnable, 0);
    EXPECT_EQ(s.AutostopTime, 10.0);
    EXPECT_EQ(s.ExStartEnable, 1);
    EXPECT_EQ(s.ExStartMode, 0);
    EXPECT_EQ(s.MarkEnable, 1);
    EXPECT_EQ(s.MarkMode, 0);
    EXPECT_EQ(s.AutoFile, 1);
    EXPECT_STREQ(s.Directory, L"data/");
    EXPECT_STREQ(s.Mask, L"%i_%C_%T_%2A");
    EXPECT_EQ(s.MaxRuns, 1u);
    // Four switches in one sum: if one of them alone were on, the result would no longer be 0.
    EXPECT_EQ(s.ConfirmConf + s.ConfirmFile + s.OverWrite + s.ShowDataWindow, 0);
    EXPECT_EQ(s.vial + s.injection + s.sample, 0u);
    EXPECT_EQ(s.runInfo, nullptr);
    EXPECT_EQ(ANL_InitSettings(nullptr), 0);

    ASSERT_EQ(ANL_ClearSettings(&s), 1);
    AnalysisSettings zero{};
    // Compares the bytes of the whole record, which also takes in fields that are not named in
    // this test.
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
    EXPECT_EQ(ANL_ClearSettings(nullptr), 0);
}

// The target starts with a counter of its own, 9, so it is visible that copying resets the
// counters and does not just skip them.
TEST(AnalysisRecord, CopyLeavesCountersAndSequenceBehind) {
    AnalysisSettings a{}, b{};
    ANL_InitSettings(&a);
    std::wcscpy(a.Note, L"note");
    a.MaxRuns = 4;
    a.OverWrite = 1;
    a.vial = 3;
    // Any pointer other than null will do here. It is not followed, and the test only looks at
    // whether it reaches the copy.
    a.runInfo = reinterpret_cast<SeqRunInfo*>(&b);
    b.injection = 9;
    ASSERT_EQ(ANL_CopySettings(&a, &b), 0);
    // The records count as equal although vial is 3 in one and 0 in the other.
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 0);
    EXPECT_STREQ(b.Note, L"note");
    EXPECT_EQ(b.MaxRuns, 4u);
    EXPECT_EQ(b.OverWrite, 1);
    EXPECT_EQ(b.vial, 0u);
    EXPECT_EQ(b.injection, 0u);
    EXPECT_EQ(b.runInfo, nullptr);
    EXPECT_EQ(ANL_CopySettings(nullptr, &b), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ANL_CopySettings(&a, nullptr), ERROR_INVALID_HANDLE);
}

TEST(AnalysisRecord, Compare) {
    AnalysisSettings a{}, b{};
    ANL_InitSettings(&a);
    ANL_CopySettings(&a, &b);
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 0);
    b.vial = 5;  // counters are not compared
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 0);
    // Text after the terminator counts only in the stored folder and template.
    b.SampleID[10] = L'x';
    // "Sample" ends at index 6, so the change at index 10 lies behind the terminator and is not
    // part of the text.
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 0);
    b.Mask[200] = L'x';
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 1);
    // Each change is undone by a fresh copy before the next, so exactly one field differs and the
    // result can be traced to it.
    ANL_CopySettings(&a, &b);
    b.Note[0] = L'n';
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 1);
    ANL_CopySettings(&a, &b);
    b.AutostopTime = 10.5;
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 1);
    ANL_CopySettings(&a, &b);
    b.MarkMode = 1;
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 1);
    ANL_CopySettings(&a, &b);
    b.ShowDataWindow = 1;
    EXPECT_EQ(ANL_CompareSettings(&a, &b), 1);
    // A missing record counts as different, on either side.
    EXPECT_EQ(ANL_CompareSettings(&a, nullptr), 1);
    EXPECT_EQ(ANL_CompareSettings(nullptr, &a), 1);
}

// The source is changed after it was appended. The list must still hold the old value, and at
// another address, which is what lets Fields() append a local record.
TEST(AnalysisRecord, UserFieldItemsAreCopies) {
    UserField f{};
    std::wcscpy(f.name, L"Pump");
    std::wcscpy(f.value, L"SN1");
    ListPtr list(LST_Create(ANL_UserFieldProc));
    ASSERT_EQ(LST_Append(list.get(), &f), 1);
    std::wcscpy(f.value, L"changed");
    void* data = nullptr;
    LST_GetData(LST_Walk(list.get(), LSTW_FIRST, 0), &data);
    ASSERT_NE(data, &f);
    EXPECT_STREQ(static_cast<UserField*>(data)->value, L"SN1");
    // Freeing an item without data is accepted and reported as success.
    EXPECT_EQ(ANL_UserFieldProc(nullptr, LSTOP_FREE, nullptr), 1);
}

// ---- Validation ---------------------------------------------------------------------------

class Validate : public ::testing::Test {
protected:
    // The default folder "data/" is relative to the program folder, so that folder is set to the
    // temporary one and "data" is created in it. The old value is copied before setenv, because
    // setting the variable may invalidate the pointer that getenv returned.
    void SetUp() override {
        const char* old = std::getenv("VELTAR_PROGRAM_DIR");
        if (old) saved = old;
        hadOld = old != nullptr;
        setenv("VELTAR_PROGRAM_DIR", tmp.path().c_str(), 1);
        std::filesystem::create_directory(tmp.path() + "/data");
        ANL_InitSettings(&s);
    }
    // The variable belongs to the whole process and must be put back for later tests. hadOld
    // separates a variable that was not set from one that was empty, as the first has to be
    // removed again.
    void TearDown() override {
        if (hadOld)
            setenv("VELTAR_PROGRAM_DIR", saved.c_str(), 1);
        else
            unsetenv("VELTAR_PROGRAM_DIR");
    }
    vtest::TempDir tmp;
    std::string saved;
    bool hadOld = false;
    AnalysisSettings s{};
    // Starts with a value that is no result, so a call that forgets to store its error is noticed.
    int error = -1;
};

// A run count of 0 is no reason to refuse the record: it is raised to 1 in place, so validating
// can change the settings.
TEST_F(Validate, DefaultsAreValidInTheProgramFolder) {
    s.MaxRuns = 0;
    EXPECT_EQ(ANL_Validate(&s, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.MaxRuns, 1u);
}

TEST_F(Validate, MissingFolder) {
    std::wcscpy(s.Directory, L"nowhere/");
    s.MaxRuns = 0;
    EXPECT_EQ(ANL_Validate(&s, &error), 0);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A refused record is left as it was. The count is raised only after the checks have passed.
    EXPECT_EQ(s.MaxRuns, 0u);
    // Without automatic files the folder is not looked at, so the missing one does no harm. The
    // run count does not matter then either and stays 0.
    s.AutoFile = 0;
    EXPECT_EQ(ANL_Validate(&s, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.MaxRuns, 0u);
}

// An absolute folder is taken as it stands and not appended to the program folder. The closing
// separator may be missing in either form.
TEST_F(Validate, AbsoluteFolderAndFolderWithoutSeparator) {
    const std::wstring abs = tmp.wpath();
    std::wcscpy(s.Directory, abs.c_str());
    EXPECT_EQ(ANL_Validate(&s, &error), 1);
    std::wcscpy(s.Directory, L"data");
    EXPECT_EQ(ANL_Validate(&s, &error), 1);
}

TEST_F(Validate, SampleIdAndAnalystMustSuitAFileNameWhenUsed) {
    struct Case {
        const wchar_t* mask;
        const wchar_t* sample;
        const wchar_t* analyst;
        int valid;
    } cases[] = {
        {L"%i_%C", L"a:b", L"Kim", 0},
        {L"%C_%T", L"a:b", L"Kim", 1},
        {L"%3i", L"a/b", L"Kim", 0},   // a width does not hide the code
        {L"%%i", L"a:b", L"Kim", 1},   // a literal "%i" inserts nothing
        {L"%a", L"S1", L"K\\m", 0},
        {L"%i", L"S1", L"K\\m", 1},
        {L"%i%a", L"S\"1", L"Kim", 0},
        {L"%i%a", L"", L"", 1},
    };
    // The texts are judged only if the template inserts them: a:b is refused with %i but accepted
    // with %C_%T. The folder is valid throughout, so a refusal comes from the name.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.mask, c.mask + std::wcslen(c.mask)));
        std::wcscpy(s.Mask, c.mask);
        std::wcscpy(s.SampleID, c.sample);
        std::wcscpy(s.Analyst, c.analyst);
        // Reset for each case, so that the error of the case before cannot pass for the new one.
        error = -1;
        EXPECT_EQ(ANL_Validate(&s, &error), c.valid);
        EXPECT_EQ(error, c.valid ? 0 : 123);
    }
}

// The error may be left out, in which case the return value alone tells the result. A missing
// record is refused with an error of its own.
TEST_F(Validate, NullRecord) {
    EXPECT_EQ(ANL_Validate(nullptr, &error), 0);
    EXPECT_EQ(error, ERROR_INVALID_HANDLE);
    EXPECT_EQ(ANL_Validate(&s, nullptr), 1);
}

// ---- The "Analysis" element ---------------------------------------------------------------

struct Doc {
    XmlDocument doc{};
    // Frees the elements on the way out of the scope, so an element obtained from Root() must not
    // be used after its Doc has gone.
    ~Doc() { XML_FreeElements(&doc); }
    XmlElement* Root() { return XML_GetRoot(&doc); }
};

// Saves through the wide name and reads the same file back through the narrow one. The bytes are
// returned as they are, so line ends and escapes can be checked.
std::string SaveToBytes(Doc& d, const vtest::TempDir& tmp) {
    const std::wstring path = tmp.wfile(L"m.mxl");
    EXPECT_EQ(XML_SaveFile(path.c_str(), &d.doc, nullptr, nullptr, nullptr), 0);
    return vtest::ReadFileBytes(tmp.file("m.mxl"));
}

// Passes the result of the load on to the caller. enc receives the encoding of the document, which
// ANL_ReadXml needs later to convert the texts.
int LoadFromBytes(Doc& d, const vtest::TempDir& tmp, const std::string& bytes, const char** enc) {
    vtest::WriteFileBytes(tmp.file("in.mxl"), bytes);
    return XML_LoadFile(tmp.wfile(L"in.mxl").c_str(), &d.doc, enc);
}

TEST(AnalysisXml, RoundTripThroughAFile) {
    vtest::TempDir tmp;
    AnalysisSettings s{};
    ANL_InitSettings(&s);
    // Holds characters outside ASCII and the three that XML has to escape, so both the encoding
    // and the escaping must work in both directions.
    std::wcscpy(s.SampleID, L"Probe \x00e9\x4e2d <&>");
    std::wcscpy(s.Description, L"line 1\nline 2");
    std::wcscpy(s.Note, L"a \"quoted\" note");
    s.AutostopEnable = 1;
    s.AutostopTime = 12.5;
    s.ExStartMode = 2;
    s.MarkEnable = 0;
    s.MarkMode = 1;
    s.MaxRuns = 3;
    s.ConfirmFile = 1;
    s.ShowDataWindow = 1;
    // The backslash and the braces belong to the template and have to be stored without being
    // expanded or replaced.
    std::wcscpy(s.Mask, L"runs\\%i_%{Pump}");

    Doc out;
    XmlElement* root = nullptr;
    ASSERT_EQ(XML_AddElement("UTF-8", &out.doc, &root, "Method", nullptr), 0);
    ASSERT_EQ(ANL_WriteXml("UTF-8", root, &s), 0);
    const std::string bytes = SaveToBytes(out, tmp);
    EXPECT_NE(bytes.find("<Analysis>\r\n"), std::string::npos);
    // Goes from one line feed to the next and demands a carriage return before it. The check for a
    // position above 0 comes first, because at - 1 would otherwise lie before the start of the
    // text.
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ(bytes[at - 1], '\r');
    }
    EXPECT_NE(bytes.find("<Time>12.5</Time>"), std::string::npos);
    // The True can come from the autostop, switched on above. The False that follows comes from
    // the mark, which is switched off.
    EXPECT_NE(bytes.find("<Enable>True</Enable>"), std::string::npos);
    EXPECT_NE(bytes.find("<Enable>False</Enable>"), std::string::npos);
    EXPECT_NE(bytes.find("<MaxRuns>3</MaxRuns>"), std::string::npos);
    EXPECT_NE(bytes.find("<Mode>2</Mode>"), std::string::npos);
    // Children in their fixed order.
    EXPECT_LT(bytes.find("<SampleID>"), bytes.find("<Description>"));
    EXPECT_LT(bytes.find("<Note>"), bytes.find("<Autostop>"));
    EXPECT_LT(bytes.find("<Mark>"), bytes.find("<AutoFile>"));
    EXPECT_LT(bytes.find("<Mask>"), bytes.find("<Directory>"));
    EXPECT_LT(bytes.find("<OverWrite>"), bytes.find("<ShowDataWindow>"));

    Doc in;
    const char* enc = nullptr;
    ASSERT_EQ(LoadFromBytes(in, tmp, bytes, &enc), 0);
    // Starts as zeros and not as defaults, so a value that equals a default must have come from
    // the file.
    AnalysisSettings back{};
    ASSERT_EQ(ANL_ReadXml(enc, &in.Root()->children, &back), 0);
    // The comparison leaves the counters out, which fits, because they are not part of what is
    // restored here.
    EXPECT_EQ(ANL_CompareSettings(&s, &back), 0);
    EXPECT_STREQ(back.SampleID, s.SampleID);
    EXPECT_STREQ(back.Description, s.Description);
}

// The three spellings differ in case alone: "true" and "TRUE" read as off, "True" as on. A number
// that is too large for the field stops at the highest int, so 99999999999 gives 2147483647.
TEST(AnalysisXml, ReadingZeroesFirstAndOnlyExactTrueCounts) {
    vtest::TempDir tmp;
    Doc d;
    const char* enc = nullptr;
    ASSERT_EQ(LoadFromBytes(d, tmp,
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Method><Analysis>"
                            "<SampleID>S9</SampleID>"
                            "<Autostop><Enable>true</Enable><Time>2.25</Time></Autostop>"
                            "<ExStart><Enable>True</Enable><Mode>1</Mode></ExStart>"
                            "<Mark><Enable>TRUE</Enable><Mode>99999999999</Mode></Mark>"
                            "</Analysis></Method>\r\n",
                            &enc),
              0);
    AnalysisSettings s{};
    // Filled with defaults and a counter, so whatever the file does not mention would still show
    // an old value if the record were not emptied first.
    ANL_InitSettings(&s);
    s.vial = 4;
    ASSERT_EQ(ANL_ReadXml(enc, &d.Root()->children, &s), 0);
    EXPECT_STREQ(s.SampleID, L"S9");
    EXPECT_STREQ(s.Analyst, L"");  // no defaults on reading
    EXPECT_EQ(s.AutostopEnable, 0);
    EXPECT_EQ(s.AutostopTime, 2.25);
    EXPECT_EQ(s.ExStartEnable, 1);
    EXPECT_EQ(s.ExStartMode, 1);
    EXPECT_EQ(s.MarkEnable, 0);
    EXPECT_EQ(s.MarkMode, 2147483647);
    // Without "AutoFile": off, no runs, no folder, no template.
    EXPECT_EQ(s.AutoFile, 0);
    EXPECT_EQ(s.MaxRuns, 0u);
    EXPECT_STREQ(s.Mask, L"");
    EXPECT_STREQ(s.Directory, L"");
    EXPECT_EQ(s.vial, 0u);
}

// 400 characters go into fields of different size: 63 remain of the sample and 249 of the
// template. Reading succeeds even so; a text that is too long is no error.
TEST(AnalysisXml, LongTextsAreCutToTheirFields) {
    vtest::TempDir tmp;
    Doc d;
    const char* enc = nullptr;
    const std::string longText(400, 'm');
    ASSERT_EQ(LoadFromBytes(d, tmp,
                            "<Method><Analysis><SampleID>" + longText + "</SampleID><AutoFile><Mask>" + longText +
                                "</Mask></AutoFile></Analysis></Method>",
                            &enc),
              0);
    AnalysisSettings s{};
    ASSERT_EQ(ANL_ReadXml(enc, &d.Root()->children, &s), 0);
    EXPECT_EQ(std::wcslen(s.SampleID), 63u);
    EXPECT_EQ(std::wcslen(s.Mask), 249u);
}

TEST(AnalysisXml, MissingElementAndNullArguments) {
    Doc d;
    XmlElement* root = nullptr;
    ASSERT_EQ(XML_AddElement("UTF-8", &d.doc, &root, "Method", nullptr), 0);
    AnalysisSettings s{};
    ANL_InitSettings(&s);
    // The document has a root but no "Analysis" below it. This is found before the record is
    // emptied, so the defaults set above are still there.
    EXPECT_EQ(ANL_ReadXml("UTF-8", &root->children, &s), ERROR_BAD_FORMAT);
    EXPECT_STREQ(s.SampleID, L"Sample");
    EXPECT_EQ(ANL_ReadXml("UTF-8", nullptr, &s), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ANL_ReadXml("UTF-8", &root->children, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ANL_WriteXml("UTF-8", nullptr, &s), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ANL_WriteXml("UTF-8", root, nullptr), ERROR_INVALID_HANDLE);
}

TEST(AnalysisXml, UnconvertibleTextsFailAndKeepTheRecord) {
    // Texts that the document's encoding cannot turn into wide text: the four
    // texts answer ERROR_OUTOFMEMORY, the template and folder
    // ERROR_INVALID_DATA, and the record keeps what it held.
    struct Case {
        const char* body;
        int expected;
    } cases[] = {
        {"<SampleID>S</SampleID>", ERROR_OUTOFMEMORY},
        {"<Note>n</Note>", ERROR_OUTOFMEMORY},
        {"<Autostop><Enable>True</Enable></Autostop><AutoFile><Mask>%i</Mask></AutoFile>", ERROR_INVALID_DATA},
        {"<AutoFile><Enable>True</Enable><Directory>d</Directory></AutoFile>", ERROR_INVALID_DATA},
        {"<SampleID/><AutoFile/>", 0},  // nothing to convert: read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Created anew for each case, so no file or element of the case before can take part.
        vtest::TempDir tmp;
        Doc d;
        const char* enc = nullptr;
        // Loading uses the document's real encoding and succeeds. The unknown name is given to
        // ANL_ReadXml alone, so the failure arises when the record is read.
        ASSERT_EQ(LoadFromBytes(d, tmp, std::string("<Method><Analysis>") + c.body + "</Analysis></Method>", &enc),
                  0);
        AnalysisSettings s{}, before{};
        ANL_InitSettings(&s);
        std::wcscpy(s.Note, L"kept");
        s.vial = 2;
        // Copied as raw bytes, because the comparison below is made byte by byte and would also
        // notice a field that was changed halfway through the read.
        std::memcpy(&before, &s, sizeof s);
        EXPECT_EQ(ANL_ReadXml("X-NO-SUCH-ENCODING", &d.Root()->children, &s), c.expected);
        if (c.expected) {
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
        } else {
            // A successful read replaces the whole record, so the old note is gone although the
            // file says nothing about one.
            EXPECT_STREQ(s.Note, L"");
        }
    }
}

}  // namespace
