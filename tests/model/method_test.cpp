/*
 * Tests the method record: its defaults, saving and loading its sections as XML, copying between
 * records and the small helpers. In a typical file test Fill sets values that differ from the
 * defaults, MTH_Save writes them, MTH_Load reads them into a second record, and ExpectSame
 * compares the two section by section. Other tests leave sections out or edit the saved bytes,
 * then check what a load changes and what it must leave alone. The file tests share a fixture that
 * holds a device registry and a temporary folder.
 */
#include "model/method.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "platform/core/winerror.h"
#include "testdrivers/control_test_device.h"
#include "testdrivers/test_driver.h"
#include "model/sequence_station.h"
#include "platform/core/message_box.h"
#include "foundation/numbers.h"
#include "foundation/xml.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_locale.h"
#include "support/test_support.h"

namespace {

std::string Fixture(const char* name) {
    return vtest::FixturesDir("model") + "/" + name;
}

// A zeroed record made ready with MTH_Init, cleared when the test ends.
struct Method {
    std::unique_ptr<MethodRecord> rec = std::make_unique<MethodRecord>();
    Method() { MTH_Init(rec.get()); }
    // Also runs on records a test has already cleared, so MTH_Clear must accept a cleared record.
    ~Method() { MTH_Clear(rec.get()); }
    MethodRecord* operator->() { return rec.get(); }
    MethodRecord* get() { return rec.get(); }
};

// The test framework builds a new fixture for each test, so registry entries and files do not
// carry over from one to the next.
class MethodFile : public ::testing::Test {
protected:
    tdrv::RegistryScope registry{seqtest::kRegistry};
    vtest::TempDir tmp;
};

void SetName(MethodRecord* m, const wchar_t* name, const wchar_t* description) {
    // The casts only satisfy the struct's pointer types. The strings are copied into the record,
    // so the literals are not freed with it.
    NameDescr nd{const_cast<wchar_t*>(name), const_cast<wchar_t*>(description), 0};
    ASSERT_EQ(MTH_CopyNameDescr(&nd, &m->info), 0);
}

// Every section the file carries holds something that is not a default.
void Fill(MethodRecord* m) {
    // Markup characters, quotes, a line break and a letter outside ASCII, so that a round trip
    // also tests escaping and UTF-8.
    SetName(m, L"Gradient <A> & \"B\" \u00e9", L"line one\nline two");
    AnalysisSettings& a = m->analysis;
    std::wcscpy(a.SampleID, L"S-17");
    std::wcscpy(a.Analyst, L"Jan");
    std::wcscpy(a.Note, L"note \u00fc");
    a.AutostopEnable = 1;
    // A fraction that binary holds exactly: it survives text without rounding, and a decimal comma
    // in the file would show.
    a.AutostopTime = 12.25;
    a.ExStartMode = 1;
    // The settings compare the template whole, so the old text must not
    // linger after the new one's end.
    std::memset(a.Mask, 0, sizeof a.Mask);
    std::wcscpy(a.Mask, L"%i_%2V_%2I");
    DeviceContext* dev = DEV_Create(seqtest::CreateSampler);
    ASSERT_NE(dev, nullptr);
    DEV_SetLabel(dev, L"Sampler 1");
    dev->params[0].val.d = 25.5;
    ASSERT_EQ(DEV_AddToList(dev, &m->devices), 0);
    TableColumn col{};
    std::wcscpy(col.descr, L"Volume");
    col.didx = 0;
    col.fidx = 0;
    col.vartype = DVT_DOUBLE;
    col.varmode = CTL_MODE_GRADIENT;
    ASSERT_EQ(CTL_InsertColumn(&m->control, 0, &col), 0);
    ASSERT_EQ(CTL_InsertRow(&m->control, 0, 0.0, CTLROW_NORMAL, 0, L"start"), 0);
    ASSERT_EQ(CTL_InsertRow(&m->control, 1, 4.5, CTLROW_NORMAL, 1, L"mark"), 0);
    double v = 2.5;
    uint64_t bits;
    // CTL_SetCell takes a cell as two 32-bit halves. The double 2.5 has the bits
    // 0x4004000000000000, so the low half is 0 and the high half 0x40040000.
    std::memcpy(&bits, &v, sizeof bits);
    ASSERT_EQ(CTL_SetCell(&m->control, 1, 0, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)), 0);
    m->control.fraction.FlowRate = 2.5;
    m->control.fraction.VialTo = 40;
    m->others.Autoinit = 1;
    std::wcscpy(m->others.BackgroundPlotPath, L"data/bg \u00e4.ch");
    m->others.BackgroundPlotIndex = 3;
    m->others.PrepareAfterStop = 1;
}

void ExpectSame(MethodRecord* a, MethodRecord* b) {
    // The comparison looks only at strings present in its first argument, so one direction alone
    // would miss a name that only the other record has. Path, state and the modified flag are not
    // compared here.
    EXPECT_EQ(MTH_NameDescrDiffer(&a->info, &b->info), 0);
    EXPECT_EQ(MTH_NameDescrDiffer(&b->info, &a->info), 0);
    EXPECT_EQ(ANL_CompareSettings(&a->analysis, &b->analysis), 0);
    EXPECT_EQ(DEV_ListsDiffer(&a->devices, &b->devices), 0);
    EXPECT_EQ(CTL_Differ(&a->control, &b->control), 0);
    EXPECT_EQ(OTH_Differ(&a->others, &b->others), 0);
}

}  // namespace

TEST(MethodRecord, InitGivesTheDefaults) {
    Method m;
    ASSERT_NE(m->info.name, nullptr);
    EXPECT_STREQ(m->info.name, L"Noname");
    ASSERT_NE(m->info.description, nullptr);
    EXPECT_STREQ(m->info.description, L"");
    EXPECT_EQ(m->state, MSTATE_OFFLINE);
    EXPECT_EQ(m->modified, 1);
    EXPECT_EQ(m->setupPage, 2u);
    EXPECT_EQ(m->devices.count, 0);
    EXPECT_EQ(m->path[0], L'\0');
    EXPECT_EQ(m->others.Autoinit, 0);
    EXPECT_EQ(MTH_Init(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MTH_Clear(nullptr), ERROR_INVALID_HANDLE);
}

TEST(MethodRecord, ClearFreesAndMarksModified) {
    Method m;
    Fill(m.get());
    // Moved away from their defaults, so the checks below show that MTH_Clear sets them and did
    // not just find them that way.
    m->modified = 0;
    m->setupPage = 5;
    m->state = MSTATE_READY;
    ASSERT_EQ(MTH_Clear(m.get()), 0);
    // A cleared method has a null name, unlike one fresh from MTH_Init with "Noname"; MTH_Init
    // must run again to get the default back.
    EXPECT_EQ(m->info.name, nullptr);
    EXPECT_EQ(m->devices.count, 0);
    EXPECT_EQ(m->control.rowCount, 0u);
    EXPECT_EQ(m->others.BackgroundPlotIndex, 0);
    EXPECT_EQ(m->modified, 1);
    EXPECT_EQ(m->setupPage, 2u);
    EXPECT_EQ(m->state, MSTATE_OFFLINE);
}

TEST_F(MethodFile, EverySectionRoundTrips) {
    Method a;
    Fill(a.get());
    const std::wstring path = tmp.wfile(L"round.mxl");
    ASSERT_EQ(MTH_Save(path.c_str(), a.get(), MTHS_FILE), 0);
    // Record and file now agree, so saving clears the modified flag and takes over the path.
    EXPECT_EQ(a->modified, 0);
    EXPECT_STREQ(a->path, path.c_str());

    Method b;
    ASSERT_EQ(MTH_Load(path.c_str(), b.get(), MTHS_FILE), 0);
    ExpectSame(a.get(), b.get());
    EXPECT_EQ(b->modified, 0);
    EXPECT_STREQ(b->path, path.c_str());
    ASSERT_EQ(b->devices.count, 1);
    // Compares the parameter value itself, so the round trip does not rest on DEV_ListsDiffer
    // alone.
    EXPECT_DOUBLE_EQ(b->devices.items[0]->params[0].val.d, 25.5);
    EXPECT_STREQ(b->info.name, L"Gradient <A> & \"B\" \u00e9");
    EXPECT_STREQ(b->others.BackgroundPlotPath, L"data/bg \u00e4.ch");

    // Saved again, the file is byte for byte the same.
    const std::wstring again = tmp.wfile(L"again.mxl");
    ASSERT_EQ(MTH_Save(again.c_str(), b.get(), MTHS_FILE), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("round.mxl")), vtest::ReadFileBytes(tmp.file("again.mxl")));
}

// The sequence runner reads the station method's path while the user
// interface loads another method into it: the path is always one whole path.
TEST_F(MethodFile, ThePathIsReadWholeWhileAnotherThreadLoads) {
    const std::wstring first = tmp.wfile(L"a.mxl");
    // The names differ in length, so a path caught half-written, or a short one with the tail of
    // the long one, matches neither.
    const std::wstring second = tmp.wfile(L"a-much-longer-name.mxl");
    {
        Method m;
        ASSERT_EQ(MTH_Save(first.c_str(), m.get(), MTHS_FILE), 0);
        ASSERT_EQ(MTH_Save(second.c_str(), m.get(), MTHS_FILE), 0);
    }
    Method station;
    std::atomic<bool> done{false};
    std::thread loader([&] {
        // Odd rounds load the second file, so the last one, i = 39, leaves that path behind for
        // the check after the join.
        for (int i = 0; i < 40; ++i) MTH_Load((i % 2 ? second : first).c_str(), station.get(), MTHS_FILE);
        done = true;
    });
    int reads = 0;
    wchar_t path[MTH_PATH_LEN];
    // The second condition makes sure of one read even if the loader finishes before this loop
    // starts.
    while (!done || reads == 0) {
        ASSERT_EQ(MTH_GetPath(station.get(), path), 1);
        const std::wstring seen(path);
        // An empty path is right as well: the station has none until the first load is through.
        EXPECT_TRUE(seen.empty() || seen == first || seen == second) << std::string(seen.begin(), seen.end());
        ++reads;
    }
    loader.join();
    ASSERT_EQ(MTH_GetPath(station.get(), path), 1);
    EXPECT_EQ(std::wstring(path), second);
    EXPECT_EQ(MTH_GetPath(nullptr, path), 0);
    EXPECT_EQ(MTH_GetPath(station.get(), nullptr), 0);
}

TEST_F(MethodFile, WrittenAsTheWindowsProgramWritesIt) {
    Method a;
    Fill(a.get());
    const std::wstring path = tmp.wfile(L"w.mxl");
    ASSERT_EQ(MTH_Save(path.c_str(), a.get(), MTHS_FILE), 0);
    const std::string bytes = vtest::ReadFileBytes(tmp.file("w.mxl"));
    // Calling rfind with position 0 can match only at the start, so this checks that the file
    // begins with the text.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<!-- Method configuration file created by VELTAR v3.5.15.0 -->\r\n<Method>\r\n",
                          0),
              0u)
        << bytes.substr(0, 200);
    // Looks at the byte before each line feed. The header has been checked already, so the first
    // line feed is not at index 0.
    for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1))
        ASSERT_EQ(bytes[i - 1], '\r') << "bare LF at " << i;
    // Sections in their order, booleans as the Windows program spells them.
    const char* order[] = {"<Name>", "<Description>", "<Analysis>", "<Devices>", "<Control>", "<Processes",
                           "<Others>"};
    // Remembers where the last tag was; each next one must lie further on. Later sections can hold
    // a <Name> as well, but find returns the first. <Processes has no closing bracket here, so it
    // also matches a tag with attributes.
    size_t at = 0;
    for (const char* tag : order) {
        const size_t p = bytes.find(tag);
        ASSERT_NE(p, std::string::npos) << tag;
        EXPECT_GT(p, at) << tag;
        at = p;
    }
    EXPECT_NE(bytes.find("<Autoinit>True</Autoinit>"), std::string::npos);
    EXPECT_NE(bytes.find("<Index>3</Index>"), std::string::npos);
    EXPECT_NE(bytes.find("<PrepareAfterStop>True</PrepareAfterStop>"), std::string::npos);
    EXPECT_NE(bytes.find("Gradient &lt;A&gt; &amp;"), std::string::npos);
    EXPECT_NE(bytes.find("\xc3\xa9"), std::string::npos);  // UTF-8
    // The recycle section has its own flag, MTHS_RECYCLE, and must not slip in with MTHS_FILE.
    EXPECT_EQ(bytes.find("Recycle"), std::string::npos);
}

TEST_F(MethodFile, TheNumericLocaleDoesNotLeakIntoTheFile) {
    Method a;
    Fill(a.get());
    // A user locale with a decimal comma on this thread.
    const char* saved = UTL_SetNumericLocale("de_DE.UTF-8");
    // Copied at once, because a later locale call may change or free what the pointer refers to.
    std::string restore = saved ? saved : "C";
    const std::wstring path = tmp.wfile(L"locale.mxl");
    ASSERT_EQ(MTH_Save(path.c_str(), a.get(), MTHS_FILE), 0);
    Method b;
    ASSERT_EQ(MTH_Load(path.c_str(), b.get(), MTHS_FILE), 0);
    // Put back before the checks, so that these run under the usual number format.
    UTL_SetNumericLocale(restore.c_str());
    // Back on the process's locale, where every test starts: a thread
    // locale left here would keep later tests' messages in the C locale.
    PLT_SetThreadNumericLocale(nullptr);
    EXPECT_DOUBLE_EQ(b->analysis.AutostopTime, 12.25);
    // AutostopTime is 12.25; written under the German locale it would read 12,25.
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("locale.mxl")).find("12,25"), std::string::npos);
}

TEST_F(MethodFile, AHandMadeWindowsMethodLoads) {
    Method m;
    const std::wstring path = PLT_Utf8ToWide(Fixture("windows_method.mxl").c_str());
    ASSERT_EQ(MTH_Load(path.c_str(), m.get(), MTHS_FILE), 0);
    EXPECT_STREQ(m->info.name, L"Isocratic test \u010d");
    EXPECT_STREQ(m->info.description, L"Made on Windows");
    EXPECT_STREQ(m->analysis.SampleID, L"Caffeine");
    EXPECT_EQ(m->analysis.AutostopEnable, 1);
    EXPECT_DOUBLE_EQ(m->analysis.AutostopTime, 7.5);
    ASSERT_EQ(m->devices.count, 1);
    EXPECT_STREQ(m->devices.items[0]->label, L"AS");
    EXPECT_DOUBLE_EQ(m->devices.items[0]->params[0].val.d, 20.0);
    EXPECT_EQ(m->control.rowCount, 2u);
    EXPECT_EQ(m->others.Autoinit, 1);
    EXPECT_EQ(m->others.PrepareAfterStop, 0);  // "true" is not "True"
    // The backslash stays as it was written: loading does not turn a Windows path into a local
    // one.
    EXPECT_STREQ(m->others.BackgroundPlotPath, L"data\\old.ch");
    EXPECT_EQ(m->others.BackgroundPlotIndex, 2);
    EXPECT_EQ(m->modified, 0);
}

TEST_F(MethodFile, AFileOfAnotherKindReadsNothingButTakesThePath) {
    // Well-formed XML with another root element, so what is tested is the kind of file and not its
    // syntax.
    vtest::WriteFileBytes(tmp.file("seq.sxl"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Sequences><ErrorAutoSkip>True</ErrorAutoSkip>"
                          "</Sequences>\r\n");
    Method m;
    Fill(m.get());
    const std::wstring path = tmp.wfile(L"seq.sxl");
    // A foreign file counts as success. The sections from Fill stay, but path and modified change
    // as after any load, so a return of 0 does not prove that a method was read.
    ASSERT_EQ(MTH_Load(path.c_str(), m.get(), MTHS_FILE), 0);
    EXPECT_STREQ(m->info.name, L"Gradient <A> & \"B\" \u00e9");
    EXPECT_EQ(m->devices.count, 1);
    EXPECT_STREQ(m->path, path.c_str());
    EXPECT_EQ(m->modified, 0);
}

// A file without any element is no method: nothing is read, nothing lost.
TEST_F(MethodFile, AnEmptyFileReadsNothing) {
    vtest::WriteFileBytes(tmp.file("empty.mxl"), "");
    Method m;
    Fill(m.get());
    // No bytes at all is success too, unlike the truncated file in a later test, which must fail.
    ASSERT_EQ(MTH_Load(tmp.wfile(L"empty.mxl").c_str(), m.get(), MTHS_FILE), 0);
    EXPECT_STREQ(m->info.name, L"Gradient <A> & \"B\" \u00e9");
    EXPECT_EQ(m->devices.count, 1);
    EXPECT_EQ(m->control.rowCount, 2u);
}

TEST_F(MethodFile, OthersMissingKeepsOptionsEmptyClearsThem) {
    Method a;
    Fill(a.get());
    const std::wstring none = tmp.wfile(L"none.mxl");
    ASSERT_EQ(MTH_Save(none.c_str(), a.get(), MTHS_FILE & ~MTHS_OTHERS), 0);
    Method b;
    // The index 9 differs both from the default 0 and from the 3 that Fill saved, so its survival
    // shows that the load did not touch the options.
    b->others.Autoinit = 1;
    b->others.BackgroundPlotIndex = 9;
    ASSERT_EQ(MTH_Load(none.c_str(), b.get(), MTHS_FILE), 0);
    EXPECT_EQ(b->others.Autoinit, 1);
    EXPECT_EQ(b->others.BackgroundPlotIndex, 9);

    std::string bytes = vtest::ReadFileBytes(tmp.file("none.mxl"));
    // The 9 is the length of "</Method>". The new element is empty but present, and its presence
    // is what resets the options.
    bytes.replace(bytes.find("</Method>"), 9, "<Others></Others></Method>");
    vtest::WriteFileBytes(tmp.file("empty.mxl"), bytes);
    ASSERT_EQ(MTH_Load(tmp.wfile(L"empty.mxl").c_str(), b.get(), MTHS_FILE), 0);
    EXPECT_EQ(b->others.Autoinit, 0);
    EXPECT_EQ(b->others.BackgroundPlotIndex, 0);
}

TEST_F(MethodFile, WithoutTheNameSectionBothStringsStayNull) {
    Method a;
    Fill(a.get());
    const std::wstring path = tmp.wfile(L"noname.mxl");
    ASSERT_EQ(MTH_Save(path.c_str(), a.get(), MTHS_FILE & ~MTHS_NAME), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("noname.mxl")).find("Gradient"), std::string::npos);
    Method b;
    ASSERT_EQ(MTH_Load(path.c_str(), b.get(), MTHS_FILE), 0);
    // Before the load this was "Noname". A file without the name section turns it into null, so
    // code that reads the name after a load must allow for null.
    EXPECT_EQ(b->info.name, nullptr);
    EXPECT_EQ(b->info.description, nullptr);
}

TEST_F(MethodFile, OnlyTheSelectedSectionsAreRead) {
    Method a;
    Fill(a.get());
    const std::wstring path = tmp.wfile(L"sel.mxl");
    ASSERT_EQ(MTH_Save(path.c_str(), a.get(), MTHS_FILE), 0);
    Method b;
    // The file holds every section, so the mask alone decides. What it leaves out keeps the values
    // from MTH_Init: no devices, no rows, autostop off.
    ASSERT_EQ(MTH_Load(path.c_str(), b.get(), MTHS_NAME | MTHS_OTHERS), 0);
    EXPECT_STREQ(b->info.name, a->info.name);
    EXPECT_EQ(b->others.Autoinit, 1);
    EXPECT_EQ(b->devices.count, 0);
    EXPECT_EQ(b->control.rowCount, 0u);
    EXPECT_EQ(b->analysis.AutostopEnable, 0);
}

TEST_F(MethodFile, UnknownSectionsAndElementsAreIgnored) {
    Method a;
    Fill(a.get());
    const std::wstring path = tmp.wfile(L"x.mxl");
    ASSERT_EQ(MTH_Save(path.c_str(), a.get(), MTHS_FILE), 0);
    std::string bytes = vtest::ReadFileBytes(tmp.file("x.mxl"));
    // Puts an unknown section with a nested child between known ones, and an unknown element
    // inside a known section, so both levels of the reader have to skip.
    bytes.replace(bytes.find("<Others>"), 8, "<Future a=\"1\"><Deep>x</Deep></Future><Others><Colour>red</Colour>");
    vtest::WriteFileBytes(tmp.file("x.mxl"), bytes);
    Method b;
    ASSERT_EQ(MTH_Load(path.c_str(), b.get(), MTHS_FILE), 0);
    ExpectSame(a.get(), b.get());
}

// A failed load of any kind leaves every section of the method as it was.
TEST_F(MethodFile, AFailedLoadLeavesTheMethodIntact) {
    Method a;
    Fill(a.get());
    const std::wstring good = tmp.wfile(L"good.mxl");
    ASSERT_EQ(MTH_Save(good.c_str(), a.get(), MTHS_FILE), 0);
    const std::string bytes = vtest::ReadFileBytes(tmp.file("good.mxl"));

    std::string noAnalysis = bytes;
    // Adding 11, the length of "</Analysis>", moves the end past the closing tag. Unlike the name
    // and the options, this section must be present for a load to succeed.
    const size_t s = noAnalysis.find("<Analysis>"), e = noAnalysis.find("</Analysis>") + 11;
    noAnalysis.erase(s, e - s);
    std::string badDevices = bytes;
    // Puts a device with the property text "zz" ahead of the valid one. Name and Analysis come
    // earlier in the file, so they have been read when this fails, and the load must not have
    // stored them yet.
    badDevices.replace(badDevices.find("<Devices>"), 9,
                       "<Devices><Device><Name>TSEQAS</Name><Properties><Property pidx=\"0\" type=\"7\">zz"
                       "</Property></Properties></Device>");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"malformed", "<?xml version=\"1.0\"?><Method><Name>x</Nam></Method>"},
        {"garbage", std::string("\x01\x02\x03<<<>>>", 9)},
        {"no analysis", noAnalysis},
        {"bad devices", badDevices},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        vtest::WriteFileBytes(tmp.file("bad.mxl"), text);
        Method b;
        ASSERT_EQ(MTH_Load(good.c_str(), b.get(), MTHS_FILE), 0);
        // Loading the good file cleared this flag. Setting it again shows whether a failed load
        // resets it, as a successful one does.
        b->modified = 1;
        const int rc = MTH_Load(tmp.wfile(L"bad.mxl").c_str(), b.get(), MTHS_FILE);
        EXPECT_NE(rc, 0);
        ExpectSame(a.get(), b.get());
        EXPECT_STREQ(b->path, good.c_str());
        EXPECT_EQ(b->modified, 1);
        ASSERT_EQ(b->devices.count, 1);
        // The failed load must not have swapped the device for a new one with its default value.
        EXPECT_DOUBLE_EQ(b->devices.items[0]->params[0].val.d, 25.5);
    }
    Method c;
    Fill(c.get());
    EXPECT_EQ(MTH_Load(tmp.wfile(L"missing.mxl").c_str(), c.get(), MTHS_FILE), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(c->devices.count, 1);
    EXPECT_EQ(MTH_Load(good.c_str(), nullptr, MTHS_FILE), ERROR_INVALID_HANDLE);
}

TEST_F(MethodFile, AFailedSaveLeavesTheOldFile) {
    Method a;
    Fill(a.get());
    const std::wstring path = tmp.wfile(L"keep.mxl");
    ASSERT_EQ(MTH_Save(path.c_str(), a.get(), MTHS_FILE), 0);
    const std::string before = vtest::ReadFileBytes(tmp.file("keep.mxl"));

    // A disk that fills up half-way through the file.
    a->modified = 1;
    // Forty more rows make the new text outgrow the old file by far more than the 64 bytes allowed
    // below.
    for (int i = 0; i < 40; ++i) CTL_InsertRow(&a->control, 0, i, CTLROW_NORMAL, 0, L"a long note to grow the file");
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write just returns an error, as on a full disk.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = before.size() + 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int rc = MTH_Save(path.c_str(), a.get(), MTHS_FILE);
    // Limit and handler apply to the whole process, so they go back before the first check, which
    // could otherwise leave the test early or have its output cut off.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_NE(rc, 0);
    // The changes are still not on disk, so the flag must stay set and a later save must not be
    // skipped.
    EXPECT_EQ(a->modified, 1);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("keep.mxl")), before);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        (void)entry;
        ++files;
    }
    // Only keep.mxl may remain; a partly written temporary file would make it two.
    EXPECT_EQ(files, 1);

    // A folder in the way is not replaced.
    std::filesystem::create_directory(tmp.file("dir.mxl"));
    EXPECT_EQ(MTH_Save(tmp.wfile(L"dir.mxl").c_str(), a.get(), MTHS_FILE), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("dir.mxl")));
    // A folder as target, a missing parent folder and a null path give the same code; only a null
    // record is reported as an invalid handle.
    EXPECT_EQ(MTH_Save(tmp.wfile(L"no/such/dir.mxl").c_str(), a.get(), MTHS_FILE), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(MTH_Save(nullptr, a.get(), MTHS_FILE), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(MTH_Save(path.c_str(), nullptr, MTHS_FILE), ERROR_INVALID_HANDLE);
}

// Methods and sequences share the XML writer; a group-writable methods
// folder lets others put links at any name in it.
TEST_F(MethodFile, SavingReplacesALinkNeverWritingThroughOne) {
    Method a;
    Fill(a.get());
    // Fill sets 3, so finding 77 in the file proves that this save arrived there.
    a->others.BackgroundPlotIndex = 77;
    // The first callback saves and reports success; the second checks that the new content can be
    // read at that path.
    vtest::ExpectSavesNeverFollowLinks(
        tmp.file("link.mxl"), [&] { return MTH_Save(tmp.wfile(L"link.mxl").c_str(), a.get(), MTHS_FILE) == 0; },
        [&] { return vtest::ReadFileBytes(tmp.file("link.mxl")).find("<Index>77</Index>") != std::string::npos; });
}

TEST(MethodFileComment, OnlyForTheMethodRoot) {
    XmlElement method{};
    method.name = const_cast<char*>("Method");
    XmlElement other{};
    other.name = const_cast<char*>("Sequences");
    EXPECT_STREQ(MTH_XmlComment(&method, nullptr), "Method configuration file created by VELTAR v3.5.15.0");
    // A null result means that no comment is written, so other root elements do not get the
    // method's text.
    EXPECT_EQ(MTH_XmlComment(&other, nullptr), nullptr);
    EXPECT_EQ(MTH_XmlComment(nullptr, nullptr), nullptr);
}

TEST_F(MethodFile, CopySectionsMarksOnlyRealChanges) {
    Method a, b;
    Fill(a.get());
    b->modified = 0;
    a->state = MSTATE_READY;
    a->setupPage = 4;
    // State and setup page are not part of what a file holds, so copying them must not mark the
    // target as modified.
    ASSERT_EQ(MTH_CopySections(a.get(), b.get(), MTHS_STATE, 0), 0);
    EXPECT_EQ(b->state, MSTATE_READY);
    EXPECT_EQ(b->setupPage, 4u);
    EXPECT_EQ(b->modified, 0);

    ASSERT_EQ(MTH_CopySections(a.get(), b.get(), MTHS_FILE, 0), 0);
    EXPECT_EQ(b->modified, 1);
    ExpectSame(a.get(), b.get());
    b->modified = 0;
    // The same content again: the flag stays 0 because the sections are compared, not just copied.
    ASSERT_EQ(MTH_CopySections(a.get(), b.get(), MTHS_FILE | MTHS_RECYCLE, 0), 0);
    EXPECT_EQ(b->modified, 0);

    // Stored values of the same devices become the target's presets.
    a->devices.items[0]->params[0].val.d = 33;
    ASSERT_EQ(MTH_CopySections(a.get(), b.get(), MTHS_DEVPARAMS, 0), 0);
    EXPECT_EQ(b->modified, 1);
    // The value arrives in the preset and not in val, so the copy is a wish for the target device
    // and does not pose as its reading.
    EXPECT_DOUBLE_EQ(b->devices.items[0]->params[0].preset.d, 33);
    EXPECT_EQ(MTH_CopySections(nullptr, b.get(), MTHS_FILE, 0), ERROR_INVALID_HANDLE);
    // Copying a record onto itself must succeed without freeing the strings and devices it is
    // about to read.
    EXPECT_EQ(MTH_CopySections(a.get(), a.get(), MTHS_FILE, 0), 0);
}

namespace {
std::vector<std::wstring> g_boxes;
// Takes the place of the message box, so no test waits for a click. Caption and text are kept as
// one string joined by "|".
int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    g_boxes.push_back(std::wstring(caption) + L"|" + text);
    EXPECT_EQ(type & MB_ICONMASK, MB_ICONEXCLAMATION);
    return IDOK;
}
TEST_F(MethodFile, DeviceTargetIsRefusedAndLeftAlone) {
    Method a;
    Fill(a.get());
    const unsigned long long node = vtest::InodeOf("/dev/null");
    // The expected 2 is ERROR_FILE_NOT_FOUND. A save that renames a finished file over its target
    // could, with enough rights, put a plain file where the device was; the same inode afterwards
    // shows that it did not.
    EXPECT_EQ(MTH_Save(L"/dev/null", a.get(), MTHS_FILE), 2);
    EXPECT_TRUE(vtest::IsCharDevice("/dev/null"));
    EXPECT_EQ(vtest::InodeOf("/dev/null"), node);
}

}  // namespace

TEST_F(MethodFile, CheckRunnableNeedsADeviceOnlyWhenAsked) {
    Method m;
    // An existing folder, so the calls up to the first box are about the device rule and not about
    // the analysis settings.
    std::wcscpy(m->analysis.Directory, PLT_Utf8ToWide((tmp.path() + "/").c_str()).c_str());
    g_boxes.clear();
    auto previous = PLT_SetMessageBoxHandler(RecordBox);
    ctltest::Window owner;
    EXPECT_EQ(MTH_CheckRunnable(owner.hwnd(), m.get(), 0xFFFF), 1);
    EXPECT_TRUE(g_boxes.empty());
    // The extra bit 0x20000 asks for a device, and the method has none. Without an owner window
    // the refusal is silent; with one, the next call shows a box.
    EXPECT_EQ(MTH_CheckRunnable(nullptr, m.get(), 0x2FFFF), 0);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(MTH_CheckRunnable(owner.hwnd(), m.get(), 0x2FFFF), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], L"Warning|No device configured yet!\nPlease, use \"Method setup > Devices\" first.");

    // A slash cannot be part of a file name. This is refused even with the mask 0xFFFF, so the
    // analysis check does not depend on the device bit.
    std::wcscpy(m->analysis.SampleID, L"bad/name");
    EXPECT_EQ(MTH_CheckRunnable(owner.hwnd(), m.get(), 0xFFFF), 0);
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1].rfind(L"Warning|Analysis configuration is invalid!\n", 0), 0u);
    // Put back, so that later tests do not record into g_boxes.
    PLT_SetMessageBoxHandler(previous);
    EXPECT_EQ(MTH_CheckRunnable(nullptr, nullptr, 0xFFFF), 0);
}

TEST(MethodNameDescr, Helpers) {
    NameDescr a{}, b{};
    ASSERT_EQ(MTH_InitNameDescr(&a), 1);
    EXPECT_STREQ(a.name, L"Noname");
    EXPECT_EQ(MTH_NameDescrDiffer(&a, &b), 1);
    EXPECT_EQ(MTH_NameDescrDiffer(&b, &a), 0);  // nothing present in the first
    ASSERT_EQ(MTH_CopyNameDescr(&a, &b), 0);
    EXPECT_EQ(MTH_NameDescrDiffer(&a, &b), 0);
    EXPECT_NE(a.name, b.name);
    EXPECT_EQ(MTH_NameDescrDiffer(nullptr, &b), 1);
    // Freeing the target's strings first would destroy the source here, so the name is checked
    // again after the call.
    EXPECT_EQ(MTH_CopyNameDescr(&a, &a), 0);
    EXPECT_STREQ(a.name, L"Noname");
    // Mind the return values: freeing and initialising give 1 for done and 0 for null, while
    // MTH_CopyNameDescr gives 0 for success.
    EXPECT_EQ(MTH_FreeNameDescr(&a), 1);
    EXPECT_EQ(MTH_FreeNameDescr(&b), 1);
    EXPECT_EQ(MTH_FreeNameDescr(nullptr), 0);
}

TEST(MethodOthers, Helpers) {
    OthersSettings a{}, b{};
    EXPECT_EQ(OTH_Differ(&a, &b), 0);
    std::wcscpy(a.BackgroundPlotPath, L"x.ch");
    EXPECT_EQ(OTH_Differ(&a, &b), 1);
    EXPECT_EQ(OTH_Copy(&a, &b), 0);
    EXPECT_EQ(OTH_Differ(&a, &b), 0);
    // A missing record counts as different, so a caller that compares before copying goes on to
    // copy.
    EXPECT_EQ(OTH_Differ(&a, nullptr), 1);
    // Clearing returns 1 for done and 0 for null, while OTH_Copy returns an error code with 0 for
    // success; the two must not be tested alike.
    EXPECT_EQ(OTH_Clear(&a), 1);
    EXPECT_EQ(a.BackgroundPlotPath[0], L'\0');
    EXPECT_EQ(OTH_Clear(nullptr), 0);
    EXPECT_EQ(OTH_Copy(nullptr, &b), ERROR_INVALID_HANDLE);
}

