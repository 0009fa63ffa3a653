/*
 * Checks the sequence table without running a sequence: saving and loading as XML, checking rows
 * against method files, fitting vials to an autosampler's range, and editing, counting and
 * resetting rows. The fixture binds an empty sequence to a temporary methods folder holding three
 * methods: one plain, one with the scripted autosampler and one without autostop. Rows usually go
 * in through Add, which validates and appends, and are read back through At as pointers into the
 * list. Locks, states and the run flag are set by hand where a test needs a sequence in progress.
 */
#include "model/sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/device_list.h"
#include "platform/core/winerror.h"
#include "testdrivers/test_driver.h"
#include "foundation/item_list.h"
#include "foundation/xml.h"
#include "model/method.h"
#include "model/sequence_station.h"
#include "platform/core/plt_files.h"
#include "support/test_support.h"

namespace {

std::string Fixture(const char* name) {
    return vtest::FixturesDir("model") + "/" + name;
}

class SequenceFile : public ::testing::Test {
protected:
    void SetUp() override {
        seqtest::ResetSampler();
        MTH_Init(method.get());
        ASSERT_EQ(SEQ_Init(&seq), 0);
        // Ends with a slash because method names are appended to it directly. It must be set
        // before SEQ_Bind and WriteMethod, which both use it.
        folder = tmp.wpath() + L"/";
        SEQ_Bind(&seq, nullptr, 0, method.get(), folder.c_str());
        WriteMethod(L"m.mxl", true, false);
        WriteMethod(L"as.mxl", true, true);
        WriteMethod(L"nostop.mxl", false, false);
    }
    void TearDown() override {
        SEQ_Free(&seq);
        MTH_Clear(method.get());
    }

    // Builds a throwaway method and saves it, so the tests have real files to check rows against.
    // With sampler set, the file holds a TSEQAS device, which must be registered by then.
    void WriteMethod(const wchar_t* name, bool autostop, bool sampler) {
        auto m = std::make_unique<MethodRecord>();
        MTH_Init(m.get());
        m->analysis.AutostopEnable = autostop;
        if (sampler) DEV_AddToList(DEV_Create(seqtest::CreateSampler), &m->devices);
        ASSERT_EQ(MTH_Save((folder + name).c_str(), m.get(), MTHS_FILE), 0);
        MTH_Clear(m.get());
    }

    // Gives a row that is valid if its method is. The entry starts zeroed, so state, error, lock
    // and disabled stay 0 until a test or Add changes them.
    SequenceEntry Row(const wchar_t* metname, uint32_t s, uint32_t e, uint32_t injs = 1) {
        SequenceEntry r{};
        r.svial = s;
        r.evial = e;
        r.vinjs = injs;
        r.ivolume = 5;
        std::wcscpy(r.samid, L"sample");
        std::wcscpy(r.fname, L"%i_%2V_%2I");
        std::wcscpy(r.metname, metname);
        return r;
    }
    // Appends a validated row.
    SequenceEntry* Add(SequenceEntry r) {
        // Validation may change the row, so it comes before the append. Passing -1 raises an end
        // vial below the start; the vial test passes 3 and sees the start lowered instead.
        SEQ_ValidateEntry(&seq, &r, -1);
        SEQ_UpdateEntryState(&r, 0);
        LST_Append(seq.entries, &r);
        // The argument is a local, so callers get the list's own row and see what validation made
        // of it.
        return At(SEQ_GetCount(&seq) - 1);
    }
    // Writes through the returned pointer change the sequence itself; several tests use this to
    // set locks and vials.
    SequenceEntry* At(uint32_t i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(seq.entries, i), &data);
        return static_cast<SequenceEntry*>(data);
    }

    // Declared first, so it is in place before SetUp creates devices and goes away after the
    // method and the folder.
    tdrv::RegistryScope registry{seqtest::kRegistry};
    vtest::TempDir tmp;
    std::wstring folder;
    std::unique_ptr<MethodRecord> method = std::make_unique<MethodRecord>();
    SequenceRecord seq{};
};

}  // namespace

// Covers the round trip in memory first and then the bytes on disk, since a reader and writer that
// share a mistake would still agree with each other.
TEST_F(SequenceFile, EveryRowRoundTrips) {
    seq.ErrorAutoSkip = 1;
    SequenceEntry a = Row(L"m.mxl", 1, 3, 2);
    a.ivolume = 12.5;
    // Markup characters, quotes and a letter outside ASCII check both the escaping and the UTF-8
    // encoding.
    std::wcscpy(a.samdescr, L"Desc <&> \"q\" \u00e9");
    a.smode = 1;
    SequenceEntry b = Row(L"as.mxl", 4, 9, 1);
    b.disabled = 1;
    b.smode = 3;
    std::wcscpy(b.samid, L"\u010daj");
    Add(a);
    Add(b);
    const std::wstring path = tmp.wfile(L"s.sxl");
    ASSERT_EQ(SEQ_Save(path.c_str(), &seq), 0);
    EXPECT_EQ(seq.modified, 0);
    EXPECT_STREQ(seq.path, path.c_str());

    SequenceRecord other{};
    SEQ_Init(&other);
    SEQ_Bind(&other, nullptr, 0, method.get(), folder.c_str());
    // Set beforehand, so the 0 after loading shows that SEQ_Load clears the flag.
    other.modified = 1;
    ASSERT_EQ(SEQ_Load(path.c_str(), &other), 0);
    EXPECT_EQ(other.modified, 0);
    EXPECT_EQ(other.ErrorAutoSkip, 1);
    ASSERT_EQ(SEQ_GetCount(&other), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        void* x = nullptr;
        void* y = nullptr;
        LST_GetData(LST_NodeAt(seq.entries, i), &x);
        LST_GetData(LST_NodeAt(other.entries, i), &y);
        EXPECT_EQ(SEQ_CompareEntries(static_cast<SequenceEntry*>(x), static_cast<SequenceEntry*>(y)), 0) << i;
    }
    SEQ_Free(&other);

    const std::string bytes = vtest::ReadFileBytes(tmp.file("s.sxl"));
    // rfind with position 0 can match only at the very start, so this fixes the declaration,
    // comment and root element byte for byte.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<!-- Sequence configuration file created by VELTAR v3.5.15.0 -->\r\n<Sequences>\r\n",
                          0),
              0u);
    EXPECT_NE(bytes.find("<ErrorAutoSkip>True</ErrorAutoSkip>"), std::string::npos);
    EXPECT_NE(bytes.find("ivolume=\"12.5\""), std::string::npos);
    EXPECT_NE(bytes.find("disabled=\"True\""), std::string::npos);
    // Items are numbered from 0 in their element text, so the second row carries 1.
    EXPECT_NE(bytes.find(">1</SequenceItem>"), std::string::npos);
    // Visits each line feed and requires a carriage return before it; one bare line feed fails the
    // test.
    for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) ASSERT_EQ(bytes[i - 1], '\r');
}

TEST_F(SequenceFile, AHandMadeWindowsSequenceLoads) {
    // The fixture names "m.mxl" and "missing.mxl" in the methods folder.
    const std::wstring path = PLT_Utf8ToWide(Fixture("windows_sequence.sxl").c_str());
    ASSERT_EQ(SEQ_Load(path.c_str(), &seq), 0);
    EXPECT_EQ(seq.ErrorAutoSkip, 0);
    ASSERT_EQ(SEQ_GetCount(&seq), 3u);
    SequenceEntry* r0 = At(0);
    EXPECT_STREQ(r0->samid, L"Blank");
    EXPECT_EQ(r0->svial, 1u);
    EXPECT_EQ(r0->evial, 2u);
    EXPECT_EQ(r0->vinjs, 3u);
    EXPECT_DOUBLE_EQ(r0->ivolume, 20.0);
    EXPECT_EQ(r0->smode, 1u);
    // Loading also sets the row states: this row's method exists in the folder, so it is ready,
    // while the next one names a missing file.
    EXPECT_EQ(r0->state, static_cast<uint32_t>(SEQST_READY));
    SequenceEntry* r1 = At(1);
    EXPECT_EQ(r1->disabled, 0);  // "true" is not "True"
    EXPECT_EQ(r1->state, static_cast<uint32_t>(SEQST_INVALID));
    EXPECT_EQ(r1->error, static_cast<uint32_t>(SEQERR_METHOD));
    SequenceEntry* r2 = At(2);
    // Missing attributes take their defaults.
    EXPECT_EQ(r2->svial, 1u);
    EXPECT_EQ(r2->evial, 1u);
    EXPECT_EQ(r2->vinjs, 1u);
    EXPECT_DOUBLE_EQ(r2->ivolume, 10.0);
    EXPECT_EQ(r2->disabled, 1);
    EXPECT_EQ(r2->state, static_cast<uint32_t>(SEQST_VALID));  // disabled rows are not queued
    EXPECT_STREQ(r2->samdescr, L"Kalibrace \u010d. 2");
}

// Item numbers must run 0, 1, 2 and so on. Here 2 follows 0, so the read stops where 1 was due.
TEST_F(SequenceFile, ItemsOutOfOrderStopTheRead) {
    const char* text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Sequences><ErrorAutoSkip>True</ErrorAutoSkip><SequenceTable>"
        "<SequenceItem samid=\"a\" metname=\"m.mxl\">0</SequenceItem>"
        "<SequenceItem samid=\"b\" metname=\"m.mxl\">2</SequenceItem>"
        "</SequenceTable></Sequences>\r\n";
    vtest::WriteFileBytes(tmp.file("gap.sxl"), text);
    // The table reader keeps the rows before the gap.
    XmlDocument doc{};
    ASSERT_EQ(XML_LoadFile(tmp.wfile(L"gap.sxl").c_str(), &doc, nullptr), 0);
    // Calling the reader directly shows the partial result, one row, that SEQ_Load must keep away
    // from the caller's sequence.
    EXPECT_EQ(SEQ_ReadXml("UTF-8", &doc, &seq), ERROR_INVALID_DATA);
    EXPECT_EQ(SEQ_GetCount(&seq), 1u);
    XML_FreeElements(&doc);

    // Loading the file leaves the sequence as it was.
    SEQ_New(&seq);
    // Two rows are added because the broken file yields one: a count of 2 afterwards proves that
    // nothing was taken over. ErrorAutoSkip works the same way, True in the file and 0 here.
    Add(Row(L"m.mxl", 1, 1));
    Add(Row(L"m.mxl", 2, 2));
    std::wcscpy(seq.path, L"/old.sxl");
    seq.modified = 1;
    EXPECT_EQ(SEQ_Load(tmp.wfile(L"gap.sxl").c_str(), &seq), ERROR_INVALID_DATA);
    EXPECT_EQ(SEQ_GetCount(&seq), 2u);
    EXPECT_EQ(seq.ErrorAutoSkip, 0);
    EXPECT_STREQ(seq.path, L"/old.sxl");
    EXPECT_EQ(seq.modified, 1);
}

TEST_F(SequenceFile, BadFilesLeaveTheSequenceAsItWas) {
    Add(Row(L"m.mxl", 1, 2));
    // Each text breaks at a different stage: no table, cut off, mismatched tags, no item number,
    // and a number that is not numeric.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no table", "<?xml version=\"1.0\"?><Sequences><ErrorAutoSkip>True</ErrorAutoSkip></Sequences>"},
        {"truncated", "<?xml version=\"1.0\"?><Sequences><SequenceTable><SequenceItem samid=\"a\">0</Seq"},
        {"malformed", "<Sequences><SequenceTable></Sequence></Sequences>"},
        {"no number", "<Sequences><SequenceTable><SequenceItem samid=\"a\"/></SequenceTable></Sequences>"},
        {"text number", "<Sequences><SequenceTable><SequenceItem>zero</SequenceItem></SequenceTable></Sequences>"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        vtest::WriteFileBytes(tmp.file("bad.sxl"), text);
        EXPECT_NE(SEQ_Load(tmp.wfile(L"bad.sxl").c_str(), &seq), 0);
        // The same sequence serves all the cases, so damage done by one would show here or in a
        // later one.
        ASSERT_EQ(SEQ_GetCount(&seq), 1u);
        EXPECT_EQ(At(0)->evial, 2u);
    }
    EXPECT_EQ(SEQ_Load(tmp.wfile(L"missing.sxl").c_str(), &seq), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SEQ_GetCount(&seq), 1u);
    // Unknown elements and attributes are skipped.
    vtest::WriteFileBytes(tmp.file("extra.sxl"),
                          "<Sequences><Future/><SequenceTable><Other>x</Other>"
                          "<SequenceItem samid=\"q\" metname=\"m.mxl\" colour=\"red\">0</SequenceItem>"
                          "</SequenceTable></Sequences>");
    ASSERT_EQ(SEQ_Load(tmp.wfile(L"extra.sxl").c_str(), &seq), 0);
    ASSERT_EQ(SEQ_GetCount(&seq), 1u);
    // The count was 1 before as well, so it is the sample id that proves the row was replaced.
    EXPECT_STREQ(At(0)->samid, L"q");
    // A file with another root is an empty sequence.
    vtest::WriteFileBytes(tmp.file("method.sxl"), "<Method><Name>x</Name></Method>");
    // A foreign root loads with 0 and empties the sequence, whereas the right root without a
    // table, the first case above, is an error.
    ASSERT_EQ(SEQ_Load(tmp.wfile(L"method.sxl").c_str(), &seq), 0);
    EXPECT_EQ(SEQ_GetCount(&seq), 0u);
}

TEST_F(SequenceFile, RowsAreCheckedAgainstTheirMethods) {
    SequenceEntry* missing = Add(Row(L"missing.mxl", 1, 1));
    EXPECT_EQ(missing->state, static_cast<uint32_t>(SEQST_INVALID));
    EXPECT_EQ(missing->error, static_cast<uint32_t>(SEQERR_METHOD));
    // The method file exists here, but its autostop is off, which has an error code of its own.
    SequenceEntry* nostop = Add(Row(L"nostop.mxl", 1, 1));
    EXPECT_EQ(nostop->error, static_cast<uint32_t>(SEQERR_AUTOSTOP));
    SequenceEntry bad = Row(L"m.mxl", 1, 1);
    // A slash in the sample id and a colon in the file name each make an otherwise good row fail,
    // with separate codes.
    std::wcscpy(bad.samid, L"a/b");
    EXPECT_EQ(Add(bad)->error, static_cast<uint32_t>(SEQERR_SAMPLEID));
    bad = Row(L"m.mxl", 1, 1);
    std::wcscpy(bad.fname, L"x:y");
    EXPECT_EQ(Add(bad)->error, static_cast<uint32_t>(SEQERR_FILENAME));
    SequenceEntry* good = Add(Row(L"m.mxl", 7, 3));
    EXPECT_EQ(good->state, static_cast<uint32_t>(SEQST_READY));
    EXPECT_EQ(good->evial, 7u);  // raised to the start vial
    // A sub-folder written with Windows separators.
    std::filesystem::create_directory(tmp.file("sub"));
    WriteMethod(L"sub/w.mxl", true, false);
    // WriteMethod used a forward slash, so this row is ready only if the backslash is converted
    // before the file is looked up.
    EXPECT_EQ(Add(Row(L"sub\\w.mxl", 1, 1))->state, static_cast<uint32_t>(SEQST_READY));
    // Four of the six rows reported errors above, so 0 means that the check ran, not that every
    // row passed.
    EXPECT_EQ(SEQ_ValidateAll(&seq), 0);
}

// The scripted sampler offers vials 1 to 96. A range of 90 to 120 is cut to 90 to 96, and 120 to
// 130 lies wholly outside, so both ends become 96.
TEST_F(SequenceFile, VialsAreFittedIntoTheAutosamplerRange) {
    SequenceEntry* a = Add(Row(L"as.mxl", 90, 120));
    EXPECT_EQ(a->svial, 90u);
    EXPECT_EQ(a->evial, 96u);
    SequenceEntry* b = Add(Row(L"as.mxl", 120, 130));
    EXPECT_EQ(b->svial, 96u);
    EXPECT_EQ(b->evial, 96u);
    SequenceEntry c = Row(L"as.mxl", 50, 10);
    // With 3 instead of -1 the end vial wins: 50 to 10 becomes 10 to 10, where Add would have
    // raised the end.
    SEQ_ValidateEntry(&seq, &c, 3);
    EXPECT_EQ(c.svial, 10u);
    EXPECT_EQ(c.evial, 10u);
    // Starts wider than the device's range, so 1 and 96 can only have come from the autosampler in
    // the file.
    AutosamplerRange range{0, 999999};
    EXPECT_EQ(SEQ_CheckMethodFile((folder + L"as.mxl").c_str(), nullptr, &range), 0);
    EXPECT_EQ(range.first, 1u);
    EXPECT_EQ(range.last, 96u);
    // The bound method holds no autosampler, and the query still succeeds; a null range is
    // accepted too.
    EXPECT_EQ(SEQ_QueryAutosamplerRange(&method->devices, &range), 0);
    EXPECT_EQ(SEQ_QueryAutosamplerRange(&method->devices, nullptr), 0);
}

TEST_F(SequenceFile, InsertingCopiesOrMakesDefaults) {
    // The default row takes its method name from the bound method, so one must be loaded before
    // the insert.
    MTH_Load((folder + L"m.mxl").c_str(), method.get(), MTHS_FILE);
    ASSERT_EQ(SEQ_InsertEntry(&seq, 0), 1);
    SequenceEntry* d = At(0);
    EXPECT_STREQ(d->samid, L"sample");
    EXPECT_STREQ(d->fname, L"%i_%2V_%2I_%C");
    EXPECT_STREQ(d->metname, L"m.mxl");
    EXPECT_EQ(d->state, static_cast<uint32_t>(SEQST_READY));
    EXPECT_EQ(seq.modified, 1);
    d->evial = 5;
    // An index past the end appends. The new row takes end vial 5 from the row before it and
    // starts at vial 2.
    ASSERT_EQ(SEQ_InsertEntry(&seq, 99), 1);
    EXPECT_EQ(At(1)->svial, 2u);
    EXPECT_EQ(At(1)->evial, 5u);
    // A row in use blocks inserting at its place, removing it and moving it; each call returns 0
    // and leaves the list alone.
    At(0)->lock = SEQLOCK_INUSE;
    EXPECT_EQ(SEQ_InsertEntry(&seq, 0), 0);
    EXPECT_EQ(SEQ_RemoveEntry(&seq, 0), 0);
    EXPECT_EQ(SEQ_MoveEntry(&seq, 0, 1), 0);
    EXPECT_EQ(SEQ_IsEntryLocked(&seq, 0), SEQLOCK_INUSE);
    // An index beyond the list counts as locked, so a caller that checks the lock first will not
    // touch a missing row.
    EXPECT_EQ(SEQ_IsEntryLocked(&seq, 9), 1);
    // Inserting behind the locked row is still allowed.
    ASSERT_EQ(SEQ_InsertEntry(&seq, 1), 1);
    EXPECT_EQ(SEQ_GetCount(&seq), 3u);
    // Removes what it can and keeps the locked row, so three rows become one. On an empty list, at
    // the end of this test, it returns 0.
    EXPECT_EQ(SEQ_RemoveAll(&seq), 1);
    EXPECT_EQ(SEQ_GetCount(&seq), 1u);
    At(0)->lock = SEQLOCK_FREE;
    EXPECT_EQ(SEQ_RemoveEntry(&seq, 0), 1);
    EXPECT_EQ(SEQ_RemoveAll(&seq), 0);
}

TEST_F(SequenceFile, MovingAndCounting) {
    Add(Row(L"m.mxl", 1, 5, 2));
    SequenceEntry r = Row(L"m.mxl", 3, 3, 4);
    r.disabled = 1;
    Add(r);
    uint32_t disabled = 0;
    // Vials times injections: 5 x 2 = 10 for the first row and 1 x 4 = 4 for the second. The total
    // of 14 includes the disabled row, whose 4 are also reported separately.
    EXPECT_EQ(SEQ_CountInjections(&seq, &disabled), 14u);
    EXPECT_EQ(disabled, 4u);
    ASSERT_EQ(SEQ_MoveEntry(&seq, 0, 1), 1);
    EXPECT_EQ(At(0)->disabled, 1);
    ASSERT_EQ(SEQ_MoveEntry(&seq, 1, 0), 1);
    EXPECT_EQ(At(0)->disabled, 0);
    // Moving a row onto its own place changes nothing and returns 0.
    EXPECT_EQ(SEQ_MoveEntry(&seq, 0, 0), 0);
    EXPECT_EQ(SEQ_MoveEntry(&seq, 1, 1), 0);
    // A disabled valid row stays valid, not queued.
    EXPECT_EQ(At(1)->state, static_cast<uint32_t>(SEQST_VALID));
    // Vials 0 to 4000000000 with 4000000000 injections each go far beyond 32 bits, so the result
    // stops at UINT32_MAX instead of wrapping.
    SequenceEntry huge = Row(L"m.mxl", 0, 4000000000u, 4000000000u);
    EXPECT_EQ(SEQ_EntryInjections(&huge), UINT32_MAX);
}

TEST_F(SequenceFile, StatesAndReset) {
    SequenceEntry e = Row(L"m.mxl", 1, 1);
    e.state = SEQST_RUNNING;
    // With 0 as the second argument a running row is taken as left over and becomes an aborted
    // error; with 1, below, it stays running.
    SEQ_UpdateEntryState(&e, 0);
    EXPECT_EQ(e.state, static_cast<uint32_t>(SEQST_ERROR));
    EXPECT_EQ(e.error, static_cast<uint32_t>(SEQERR_ABORTED));
    e.state = SEQST_RUNNING;
    e.error = 0;
    SEQ_UpdateEntryState(&e, 1);
    EXPECT_EQ(e.state, static_cast<uint32_t>(SEQST_RUNNING));
    // A locked row that carries an error turns from ready to error and keeps its code.
    e.lock = SEQLOCK_INUSE;
    e.state = SEQST_READY;
    e.error = SEQERR_SKIPPED;
    SEQ_UpdateEntryState(&e, 0);
    EXPECT_EQ(e.state, static_cast<uint32_t>(SEQST_ERROR));
    EXPECT_EQ(e.error, static_cast<uint32_t>(SEQERR_SKIPPED));

    SequenceEntry* row = Add(Row(L"m.mxl", 1, 1));
    row->lock = SEQLOCK_PASSED;
    row->state = SEQST_DONE;
    seq.statDone = 3;
    // While runFlag is set the reset is refused and the row keeps its state; once it is cleared,
    // lock, state and counter all go back.
    seq.runFlag = 1;
    EXPECT_EQ(SEQ_Reset(&seq), ERROR_INVALID_STATE);
    EXPECT_EQ(row->state, static_cast<uint32_t>(SEQST_DONE));
    seq.runFlag = 0;
    EXPECT_EQ(SEQ_Reset(&seq), 0);
    EXPECT_EQ(row->lock, SEQLOCK_FREE);
    EXPECT_EQ(row->state, static_cast<uint32_t>(SEQST_READY));
    EXPECT_EQ(seq.statDone, 0u);
}

TEST_F(SequenceFile, NewKeepsTheBinding) {
    Add(Row(L"m.mxl", 1, 1));
    seq.ErrorAutoSkip = 1;
    seq.modified = 1;
    std::wcscpy(seq.path, L"/x.sxl");
    // Rows, skip flag and path are cleared, but the method and folder from SEQ_Bind stay, so the
    // sequence can be used again without binding. The modified flag, set to 1 above, is still 1.
    ASSERT_EQ(SEQ_New(&seq), 0);
    EXPECT_EQ(SEQ_GetCount(&seq), 0u);
    EXPECT_EQ(seq.ErrorAutoSkip, 0);
    EXPECT_EQ(seq.path[0], L'\0');
    EXPECT_EQ(seq.modified, 1);
    EXPECT_EQ(seq.method, method.get());
    EXPECT_STREQ(seq.methodsFolder, folder.c_str());
    // A null sequence is reported by a return code in all three calls.
    EXPECT_EQ(SEQ_New(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SEQ_Save(tmp.wfile(L"x.sxl").c_str(), nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SEQ_Load(tmp.wfile(L"x.sxl").c_str(), nullptr), ERROR_INVALID_HANDLE);
}
