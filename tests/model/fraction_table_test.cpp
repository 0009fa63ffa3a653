// The fraction table: defaults, copies and comparison, clamping, validation
// against the method's devices, the collector's vial range, and the
// "FractionTable" element of method files written to disk and read back.
#include "model/fraction_table.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>

#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"
#include "testdrivers/test_collector.h"

namespace {

// A fraction table that frees itself.
struct Table {
    FractionConfig fc;
    // FRC_Init gives the record its entry list, so rows can be added at once. The destructor
    // releases it at the end of the scope, even when an ASSERT leaves the test early.
    Table() { FRC_Init(&fc); }
    ~Table() { FRC_Free(&fc); }
    // A member-wise copy would leave two wrappers with the same entries pointer, and the second
    // destructor would free that list again.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    FractionConfig* operator->() { return &fc; }
    FractionConfig* get() { return &fc; }
    // Appends the values as given, without clamping, so a test can store a row that breaks the
    // rules, such as ptime 2 before stime 5, and watch the code under test repair it.
    void Add(const wchar_t* name, double stime, double ptime, double vol, uint32_t mode, double sval, double pval,
             int32_t flimit) {
        FractionEntry e;
        // Comparisons of whole entries also see padding and the unused end of the name, so each
        // row starts from the same initialised bytes before its fields are set.
        FRC_InitEntry(&e);
        UTL_CopyFieldW(e.name, FRC_NAME_LEN, name);
        e.stime = stime;
        e.ptime = ptime;
        e.vol = vol;
        e.mode = mode;
        e.sval = sval;
        e.pval = pval;
        e.flimit = flimit;
        LST_Append(fc.entries, &e);
    }
    uint32_t Rows() const { return LST_Count(fc.entries); }
    // The index is not checked here, so compare Rows() first. The reference points into the list's
    // own node and is good until that row is removed or the list is freed.
    const FractionEntry& Row(uint32_t i) {
        return *static_cast<const FractionEntry*>(LST_NodeAt(fc.entries, i)->data);
    }
};

struct Doc {
    // Zeroed at the start, so the destructor can free the elements even when nothing was added or
    // a load failed.
    XmlDocument d{};
    ~Doc() { XML_FreeElements(&d); }
};

// A document "Method" > "Control" built in memory.
struct ControlDoc {
    Doc doc;
    // Both pointers refer to elements inside doc, which frees them; they must not be used after it
    // or freed on their own.
    XmlElement* method = nullptr;
    XmlElement* control = nullptr;
    ControlDoc() {
        XML_AddElement("UTF-8", &doc.d, &method, "Method", nullptr);
        XML_AddElement("UTF-8", &method->children, &control, "Control", nullptr);
    }
};

// Control element parsed from text.
struct Parsed {
    vtest::TempDir dir;
    Doc doc;
    // Set by XML_LoadFile and handed on to FRC_ReadXml together with the control element.
    const char* enc = nullptr;
    XmlElement* control = nullptr;
    // Stays -1 until the load has returned. Tests assert that it is 0 before they use control,
    // which is null after a failed load.
    int rc = -1;
    // The caller supplies just what goes inside "FractionTable"; an empty string gives an element
    // that is present but has no "Fraction". The text goes through a real file, so loading is
    // exercised as well.
    explicit Parsed(const std::string& fraction) {
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Method><Control><FractionTable>" +
                                 fraction + "</FractionTable></Control></Method>\r\n";
        vtest::WriteFileBytes(dir.file("m.mxl"), text);
        rc = XML_LoadFile(dir.wfile(L"m.mxl").c_str(), &doc.d, &enc);
        if (rc == 0) control = XML_FindChild(XML_GetRoot(&doc.d), "Control");
    }
};

// Every value here differs from the FRC_Init default, for example VialTo 7 against 10, so a
// setting that was not read shows up. The extra text follows FCID; callers use it to open
// "FractionItems" and then close that element themselves.
std::string Settings(const std::string& extra = "") {
    return "<FlowRate>2.5</FlowRate><DelayVolume>0.25</DelayVolume><TimeBase>2</TimeBase>"
           "<VialFrom>3</VialFrom><VialTo>7</VialTo><UseCW>False</UseCW><WasteMove>True</WasteMove>"
           "<ContinualMode>True</ContinualMode><SID>1</SID><FCID>0</FCID>" +
           extra;
}

// The number becomes the element's text. The reader expects these to count up from 0, so it
// decides whether the row is accepted, while the attributes carry the row's values.
std::string Item(int n, const std::string& attrs) {
    return "<FractionItem " + attrs + ">" + std::to_string(n) + "</FractionItem>";
}

// ---- Records -------------------------------------------------------------------------------

TEST(FractionTable, InitSetsTheDefaults) {
    Table t;
    EXPECT_EQ(t->FlowRate, 1.0);
    EXPECT_EQ(t->DelayVolume, 0.0);
    EXPECT_EQ(t->TimeBase, 1.0);
    EXPECT_EQ(t->VialFrom, 1u);
    EXPECT_EQ(t->VialTo, 10u);
    EXPECT_EQ(t->VialStep, 1u);
    EXPECT_EQ(t->UseCW, 1);
    EXPECT_EQ(t->WasteMove, 0);
    EXPECT_EQ(t->ContinualMode, 0);
    // -1 stands for no binding: FRC_Validate accepts it even with an empty device list.
    EXPECT_EQ(t->SID, -1);
    EXPECT_EQ(t->FCID, -1);
    ASSERT_NE(t->entries, nullptr);
    EXPECT_EQ(t.Rows(), 0u);
    EXPECT_EQ(t->active, 0);
    EXPECT_EQ(t->currentRow, nullptr);
    EXPECT_EQ(t->events, nullptr);
    EXPECT_EQ(FRC_Init(nullptr), ERROR_INVALID_HANDLE);

    FractionEntry e;
    // The result conventions differ: FRC_InitEntry returns 1 for success and 0 for null, whereas
    // FRC_Init returns 0 for success and an error code for null.
    ASSERT_EQ(FRC_InitEntry(&e), 1);
    EXPECT_STREQ(e.name, L"");
    EXPECT_EQ(e.stime, 0.0);
    EXPECT_EQ(e.ptime, 10.0);
    EXPECT_EQ(e.vol, 1.0);
    EXPECT_EQ(e.mode, 0u);
    EXPECT_EQ(e.sval, 100.0);
    EXPECT_EQ(e.pval, 100.0);
    EXPECT_EQ(e.flimit, 0);
    EXPECT_EQ(FRC_InitEntry(nullptr), 0);
}

TEST(FractionTable, FreeZeroesTheRecordAndItsQueue) {
    // A plain record instead of Table, because the test frees it itself and then looks at what is
    // left.
    FractionConfig fc;
    ASSERT_EQ(FRC_Init(&fc), 0);
    FractionEntry e;
    FRC_InitEntry(&e);
    LST_Append(fc.entries, &e);
    fc.events = LST_Create(LST_BlobItemProc<sizeof(FractionEvent)>);  // as during a run
    FractionEvent ev{DEV_FC_NEXT, 1.0, 0};
    LST_Append(fc.events, &ev);
    EXPECT_EQ(FRC_Free(&fc), 0);  // the sanitizer reports a leaked queue
    EXPECT_EQ(fc.entries, nullptr);
    EXPECT_EQ(fc.events, nullptr);
    // Zero and not the default 1.0: a freed record is cleared, not reset, and needs FRC_Init
    // before it is used as a table again.
    EXPECT_EQ(fc.FlowRate, 0.0);
    EXPECT_EQ(FRC_Free(nullptr), 0);
}

TEST(FractionTable, CopyTakesEverythingAndCopiesRows) {
    Table a;
    a->FlowRate = 2;
    a->DelayVolume = 0.3;
    a->TimeBase = 5;
    a->VialFrom = 4;
    a->VialTo = 9;
    a->VialStep = 2;
    a->UseCW = 0;
    a->WasteMove = 1;
    a->ContinualMode = 1;
    a->SID = 2;
    a->FCID = 1;
    a->lastTick = 3.5;
    a.Add(L"A", 1, 2, 0.5, 1, 10, 5, 2);
    a.Add(L"B", 2, 3, 0.25, 2, 1, -1, -1);

    Table b;
    // This row must disappear, since the copy replaces the target's list and does not add to it.
    b.Add(L"old", 0, 1, 1, 0, 0, 0, 0);
    ASSERT_EQ(FRC_Copy(a.get(), b.get()), 0);
    EXPECT_EQ(FRC_Differ(a.get(), b.get()), 0);
    // The bindings travel with a full copy, in contrast to FRC_CopyValues, which leaves the
    // target's own SID and FCID alone.
    EXPECT_EQ(b->SID, 2);
    EXPECT_EQ(b->FCID, 1);
    EXPECT_EQ(b->VialStep, 2u);
    EXPECT_EQ(b->lastTick, 3.5);
    ASSERT_EQ(b.Rows(), 2u);
    EXPECT_STREQ(b.Row(1).name, L"B");
    // Rows are copies, not shared.
    EXPECT_NE(LST_NodeAt(a->entries, 0)->data, LST_NodeAt(b->entries, 0)->data);

    // Onto itself: nothing changes.
    EXPECT_EQ(FRC_Copy(a.get(), a.get()), 0);
    // If the target's list were freed before the source was read, copying a record onto itself
    // would lose both rows.
    EXPECT_EQ(a.Rows(), 2u);
    EXPECT_EQ(FRC_Differ(a.get(), b.get()), 0);

    // A null source leaves the target zeroed, without a list.
    EXPECT_EQ(FRC_Copy(nullptr, b.get()), 0);
    // The wrapper's destructor still runs on this record, so FRC_Free also has to cope with one
    // that has no lists.
    EXPECT_EQ(b->entries, nullptr);
    EXPECT_EQ(b->FlowRate, 0.0);
    EXPECT_EQ(FRC_Copy(a.get(), nullptr), ERROR_INVALID_HANDLE);
}

TEST(FractionTable, CopyValuesKeepsTheBindings) {
    Table a;
    a->FlowRate = 3;
    a->VialStep = 4;
    // Values that b does not hold, so a binding copied by mistake would be noticed below.
    a->SID = 5;
    a->FCID = 6;
    a.Add(L"A", 1, 2, 0.5, 1, 10, 5, 2);
    a.Add(L"B", 2, 3, 0.5, 1, 10, 5, 2);
    Table b;
    b->SID = 0;
    b->FCID = 1;
    b.Add(L"old", 0, 1, 1, 0, 0, 0, 0);
    ASSERT_EQ(FRC_CopyValues(a.get(), b.get()), 0);
    EXPECT_EQ(b->FlowRate, 3.0);
    EXPECT_EQ(b->VialStep, 4u);
    EXPECT_EQ(b->SID, 0);
    EXPECT_EQ(b->FCID, 1);
    ASSERT_EQ(b.Rows(), 2u);
    EXPECT_STREQ(b.Row(0).name, L"A");
    // The current row has to be the first node of b's own list. A pointer to the replaced "old"
    // row would dangle, and one into a's list would tie the two tables together.
    EXPECT_EQ(b->currentRow, LST_NodeAt(b->entries, 0));

    // A target that was left without a list gets one.
    FractionConfig empty{};
    ASSERT_EQ(FRC_CopyValues(a.get(), &empty), 0);
    EXPECT_EQ(LST_Count(empty.entries), 2u);
    // This record has no wrapper, so the list that FRC_CopyValues created must be freed by hand.
    FRC_Free(&empty);

    // A null source is accepted and changes nothing here, whereas FRC_Copy would clear the target.
    EXPECT_EQ(FRC_CopyValues(nullptr, b.get()), 0);
    EXPECT_EQ(b.Rows(), 2u);
    EXPECT_EQ(FRC_CopyValues(a.get(), nullptr), ERROR_INVALID_HANDLE);
    // Onto itself the rows stay.
    EXPECT_EQ(FRC_CopyValues(a.get(), a.get()), 0);
    EXPECT_EQ(a.Rows(), 2u);
}

TEST(FractionTable, DifferComparesSettingsAndRowsBytewise) {
    Table a, b;
    // Two nulls count as equal, but a null and a table differ whichever side the null is on.
    EXPECT_EQ(FRC_Differ(nullptr, nullptr), 0);
    EXPECT_EQ(FRC_Differ(a.get(), nullptr), 1);
    EXPECT_EQ(FRC_Differ(nullptr, b.get()), 1);
    EXPECT_EQ(FRC_Differ(a.get(), b.get()), 0);

    // VialStep is not in the file, but it still counts.
    b->VialStep = 2;
    EXPECT_EQ(FRC_Differ(a.get(), b.get()), 1);
    // Put back to the default so that the row comparisons further down start from equal tables.
    b->VialStep = 1;

    // Each change moves one field away from its default. A result of 1 can then come from that
    // field alone, and the name printed on failure tells which one was not compared.
    struct Case {
        const char* what;
        void (*change)(FractionConfig&);
    } cases[] = {
        {"FlowRate", [](FractionConfig& f) { f.FlowRate = 1.5; }},
        {"DelayVolume", [](FractionConfig& f) { f.DelayVolume = 0.1; }},
        {"TimeBase", [](FractionConfig& f) { f.TimeBase = 2; }},
        {"VialFrom", [](FractionConfig& f) { f.VialFrom = 2; }},
        {"VialTo", [](FractionConfig& f) { f.VialTo = 2; }},
        {"UseCW", [](FractionConfig& f) { f.UseCW = 0; }},
        {"WasteMove", [](FractionConfig& f) { f.WasteMove = 1; }},
        {"ContinualMode", [](FractionConfig& f) { f.ContinualMode = 1; }},
        {"SID", [](FractionConfig& f) { f.SID = 0; }},
        {"FCID", [](FractionConfig& f) { f.FCID = 0; }},
    };
    for (const Case& c : cases) {
        // A fresh table for each case keeps earlier changes from adding up and hiding a field that
        // is not compared.
        Table x;
        c.change(x.fc);
        EXPECT_EQ(FRC_Differ(a.get(), x.get()), 1) << c.what;
    }

    // A NaN is unordered and so never equal, even to itself.
    Table n;
    n->FlowRate = std::numeric_limits<double>::quiet_NaN();
    // The same record is passed on both sides, so a shortcut that returned 0 for equal pointers
    // would fail here.
    EXPECT_EQ(FRC_Differ(n.get(), n.get()), 1);

    a.Add(L"A", 1, 2, 0.5, 1, 10, 5, 2);
    // The settings are equal at this point, so one row against none is what makes the tables
    // differ.
    EXPECT_EQ(FRC_Differ(a.get(), b.get()), 1);
    b.Add(L"A", 1, 2, 0.5, 1, 10, 5, 2);
    EXPECT_EQ(FRC_Differ(a.get(), b.get()), 0);
    Table c;
    c.Add(L"B", 1, 2, 0.5, 1, 10, 5, 2);
    EXPECT_EQ(FRC_Differ(a.get(), c.get()), 1);
    Table d;
    // Everything but flimit matches a's row, 3 against 2, so equal names and times are not enough.
    d.Add(L"A", 1, 2, 0.5, 1, 10, 5, 3);
    EXPECT_EQ(FRC_Differ(a.get(), d.get()), 1);
}

TEST(FractionTable, ClampEntry) {
    // The result is 1 when the entry was already in range and 0 when something was changed. The
    // volume is kept within 0.00001 to 1e15 and flimit within -8 to 8, both ends included. A ptime
    // of 2 with stime 3 is raised to 3. NaN does not slip through: as a volume it becomes 0.00001,
    // and as ptime it becomes stime.
    struct Case {
        double stime, ptime, vol;
        int32_t flimit;
        int unchanged;
        double wantPtime, wantVol;
        int32_t wantLimit;
    } cases[] = {
        {1, 2, 1, 0, 1, 2, 1, 0},
        {1, 2, 0.000001, 0, 0, 2, 0.00001, 0},
        {1, 2, 2e15, 0, 0, 2, 1e15, 0},
        {3, 2, 1, 0, 0, 3, 1, 0},
        {1, 2, 1, 20, 0, 2, 1, 8},
        {1, 2, 1, -9, 0, 2, 1, -8},
        {1, 2, 1, -8, 1, 2, 1, -8},
        {1, 2, std::numeric_limits<double>::quiet_NaN(), 0, 0, 2, 0.00001, 0},
        {1, std::numeric_limits<double>::quiet_NaN(), 1, 0, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        FractionEntry e;
        FRC_InitEntry(&e);
        e.stime = c.stime;
        e.ptime = c.ptime;
        e.vol = c.vol;
        e.flimit = c.flimit;
        EXPECT_EQ(FRC_ClampEntry(&e), c.unchanged) << c.stime << " " << c.ptime << " " << c.vol;
        EXPECT_EQ(e.ptime, c.wantPtime);
        EXPECT_EQ(e.vol, c.wantVol);
        EXPECT_EQ(e.flimit, c.wantLimit);
    }
    // Null also gives 0, so this result alone does not prove that an entry was corrected.
    EXPECT_EQ(FRC_ClampEntry(nullptr), 0);
}

// ---- Devices ---------------------------------------------------------------------------------

TEST(FractionTableDevices, ValidateClampsAndChecksTheBindings) {
    // The device reads this object each time it is asked, which is why later changes to col.info
    // take effect. It is declared before devs so that it is destroyed after the devices that refer
    // to it.
    fctest::Collector col;
    // In order: first vial, last vial, vial step and the mode of the collect/waste valve.
    col.info = {3, 8, 2, FRC_CW_NONE};
    fctest::Devices devs;
    ASSERT_NE(devs.Add(fctest::MakeDetector()), nullptr);        // signal 0
    ASSERT_NE(devs.Add(fctest::MakeCollector(col)), nullptr);    // device 1
    // One signal in the whole list, so SID 0 is the only index that can be bound.
    ASSERT_EQ(DEV_CountListSignals(&devs.list, nullptr), 1);

    Table t;
    t->FlowRate = 0;
    t->TimeBase = 5000;
    t->VialFrom = 1;
    t->VialTo = 20;
    t->VialStep = 0;
    t->UseCW = 1;
    t->WasteMove = 1;
    t->SID = 0;
    t->FCID = 1;
    t.Add(L"A", 5, 2, 0, 0, 0, 0, 30);
    // Corrected values still count as valid. A result of 0 is kept for bindings that do not fit
    // and for null arguments.
    ASSERT_EQ(FRC_Validate(t.get(), &devs.list), 1);
    EXPECT_EQ(t->FlowRate, 0.00001);
    EXPECT_EQ(t->TimeBase, 1000.0);
    EXPECT_EQ(t->VialStep, 1u);  // not taken from the collector here
    // No collect/waste valve: both switches off; the range narrows.
    EXPECT_EQ(t->UseCW, 0);
    EXPECT_EQ(t->WasteMove, 0);
    // The vial range is the overlap of both: 1 to 20 in the table and 3 to 8 in the collector give
    // 3 to 8.
    EXPECT_EQ(t->VialFrom, 3u);
    EXPECT_EQ(t->VialTo, 8u);
    EXPECT_EQ(t.Row(0).ptime, 5.0);
    EXPECT_EQ(t.Row(0).vol, 0.00001);
    EXPECT_EQ(t.Row(0).flimit, 8);

    // The range never ends below its start.
    t->VialFrom = 9;
    t->VialTo = 20;
    ASSERT_EQ(FRC_Validate(t.get(), &devs.list), 1);
    EXPECT_EQ(t->VialFrom, 9u);
    // The end is first cut from 20 to the collector's last vial, 8. That lies below the start, 9,
    // so it is raised to 9 and the range holds a single vial.
    EXPECT_EQ(t->VialTo, 9u);

    // A valve without waste move.
    col.info.cwMode = FRC_CW_NOWASTEMOVE;
    t->UseCW = 1;
    t->WasteMove = 1;
    ASSERT_EQ(FRC_Validate(t.get(), &devs.list), 1);
    EXPECT_EQ(t->UseCW, 1);
    EXPECT_EQ(t->WasteMove, 0);
    // Valve and waste move; with UseCW off WasteMove is cleared.
    col.info.cwMode = 1;
    t->WasteMove = 1;
    ASSERT_EQ(FRC_Validate(t.get(), &devs.list), 1);
    EXPECT_EQ(t->WasteMove, 1);
    t->UseCW = 0;
    ASSERT_EQ(FRC_Validate(t.get(), &devs.list), 1);
    // The collector could do the waste move, but it depends on the valve being in use, so
    // switching UseCW off takes it away.
    EXPECT_EQ(t->WasteMove, 0);

    // A collector that cannot answer leaves the settings.
    col.infoResult = 1;
    t->UseCW = 1;
    t->WasteMove = 1;
    t->VialFrom = 1;
    t->VialTo = 50;
    ASSERT_EQ(FRC_Validate(t.get(), &devs.list), 1);
    EXPECT_EQ(t->WasteMove, 1);
    EXPECT_EQ(t->VialTo, 50u);

    // Bindings that do not fit the devices.
    t->SID = 1;
    // Index 1 is just past the single signal.
    EXPECT_EQ(FRC_Validate(t.get(), &devs.list), 0);
    t->SID = -1;
    EXPECT_EQ(FRC_Validate(t.get(), &devs.list), 1);
    t->FCID = 0;  // a detector is no collector
    EXPECT_EQ(FRC_Validate(t.get(), &devs.list), 0);
    t->FCID = 2;
    // Two devices have the indexes 0 and 1, so 2 is out of range.
    EXPECT_EQ(FRC_Validate(t.get(), &devs.list), 0);
    t->FCID = -1;
    EXPECT_EQ(FRC_Validate(t.get(), &devs.list), 1);

    DeviceList none{0, nullptr};
    t->SID = 0;
    // With no devices there is no signal 0 to bind to, but an unbound table passes on the next
    // try.
    EXPECT_EQ(FRC_Validate(t.get(), &none), 0);
    t->SID = -1;
    EXPECT_EQ(FRC_Validate(t.get(), &none), 1);
    // Both bindings are -1 by now, so it is the null list itself that is refused, unlike an empty
    // one.
    EXPECT_EQ(FRC_Validate(t.get(), nullptr), 0);
    EXPECT_EQ(FRC_Validate(nullptr, &none), 0);
}

TEST(FractionTableDevices, AValveCountsAsCollector) {
    fctest::Collector col;
    fctest::Devices devs;
    ASSERT_NE(devs.Add(fctest::MakeCollector(col, DEVT_VALVE)), nullptr);
    Table t;
    // The collector is the only device in this list, so its index is 0. SID keeps its default of
    // -1, as there is no signal to bind.
    t->FCID = 0;
    EXPECT_EQ(FRC_Validate(t.get(), &devs.list), 1);
}

TEST(FractionTableDevices, CollectorRange) {
    fctest::Collector col;
    col.info = {5, 40, 3, 2};
    fctest::Devices devs;
    ASSERT_NE(devs.Add(fctest::MakeDetector()), nullptr);
    ASSERT_NE(devs.Add(fctest::MakeCollector(col)), nullptr);

    // The range is both input and output: from and to must hold the current limits before the
    // call. Here 1 to 100 is narrowed to the collector's 5 to 40.
    uint32_t from = 1, to = 100, step = 1;
    int32_t cw = -1;
    ASSERT_EQ(FRC_GetCollectorRange(1, &devs.list, &from, &to, &step, &cw), 1);
    EXPECT_EQ(from, 5u);
    EXPECT_EQ(to, 40u);
    EXPECT_EQ(step, 3u);
    EXPECT_EQ(cw, 2);

    // Only narrowed; a step of 0 is not taken; outputs are optional.
    from = 10;
    to = 20;
    col.info.vialStep = 0;
    ASSERT_EQ(FRC_GetCollectorRange(1, &devs.list, &from, &to, &step, nullptr), 1);
    EXPECT_EQ(from, 10u);
    EXPECT_EQ(to, 20u);
    // Still the 3 from the first call, because the collector now reports 0 and that would not be a
    // usable step.
    EXPECT_EQ(step, 3u);
    EXPECT_EQ(FRC_GetCollectorRange(1, &devs.list, nullptr, nullptr, nullptr, nullptr), 1);

    EXPECT_EQ(FRC_GetCollectorRange(0, &devs.list, &from, &to, &step, &cw), 0);  // no info operation
    EXPECT_EQ(FRC_GetCollectorRange(2, &devs.list, &from, &to, &step, &cw), 0);
    DeviceList none{0, nullptr};
    EXPECT_EQ(FRC_GetCollectorRange(0, &none, &from, &to, &step, &cw), 0);
    EXPECT_EQ(FRC_GetCollectorRange(0, nullptr, &from, &to, &step, &cw), 0);
    // Device 1 is a proper collector, but a failed info operation gives the same result as having
    // none.
    col.infoResult = 1;
    EXPECT_EQ(FRC_GetCollectorRange(1, &devs.list, &from, &to, &step, &cw), 0);
}

// ---- The "FractionTable" element ----------------------------------------------------------------

TEST(FractionTableXml, WritesTheElementAsStored) {
    Table t;
    t->FlowRate = 2.5;
    t->DelayVolume = 0.125;
    t->UseCW = 1;
    t->WasteMove = 0;
    // The angle brackets in the name must come out as entities, or the attribute would spoil the
    // file.
    t.Add(L"Peak <1>", 1.5, 3, 0.5, 1, 12.5, -3, -2);
    t.Add(L"", 3, 10, 1, 10, 100, 100, 0);
    ControlDoc d;
    ASSERT_EQ(FRC_WriteXml(nullptr, d.control, t.get()), 0);

    vtest::TempDir dir;
    ASSERT_EQ(XML_SaveFile(dir.wfile(L"m.mxl").c_str(), &d.doc.d, nullptr, nullptr, nullptr), 0);
    const std::string bytes = vtest::ReadFileBytes(dir.file("m.mxl"));
    // The text begins at the tag, without its indentation, because it is searched for inside the
    // file. VialStep is not written, and the text of each item is its row number, starting at 0.
    const std::string expected =
        "<FractionTable>\r\n"
        "\t\t\t<Fraction>\r\n"
        "\t\t\t\t<FlowRate>2.5</FlowRate>\r\n"
        "\t\t\t\t<DelayVolume>0.125</DelayVolume>\r\n"
        "\t\t\t\t<TimeBase>1</TimeBase>\r\n"
        "\t\t\t\t<VialFrom>1</VialFrom>\r\n"
        "\t\t\t\t<VialTo>10</VialTo>\r\n"
        "\t\t\t\t<UseCW>True</UseCW>\r\n"
        "\t\t\t\t<WasteMove>False</WasteMove>\r\n"
        "\t\t\t\t<ContinualMode>False</ContinualMode>\r\n"
        "\t\t\t\t<SID>-1</SID>\r\n"
        "\t\t\t\t<FCID>-1</FCID>\r\n"
        "\t\t\t\t<FractionItems>\r\n"
        "\t\t\t\t\t<FractionItem name=\"Peak &lt;1&gt;\" stime=\"1.5\" ptime=\"3\" vol=\"0.5\" mode=\"1\" "
        "sval=\"12.5\" pval=\"-3\" flimit=\"-2\">0</FractionItem>\r\n"
        "\t\t\t\t\t<FractionItem name=\"\" stime=\"3\" ptime=\"10\" vol=\"1\" mode=\"10\" sval=\"100\" "
        "pval=\"100\" flimit=\"0\">1</FractionItem>\r\n"
        "\t\t\t\t</FractionItems>\r\n"
        "\t\t\t</Fraction>\r\n"
        "\t\t</FractionTable>\r\n";
    EXPECT_NE(bytes.find(expected), std::string::npos) << bytes;

    EXPECT_EQ(FRC_WriteXml(nullptr, nullptr, t.get()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FRC_WriteXml(nullptr, d.control, nullptr), ERROR_INVALID_HANDLE);
}

TEST(FractionTableXml, RoundTripsThroughAFile) {
    Table t;
    t->FlowRate = 0.75;
    t->DelayVolume = 0.5;
    // The fractions used here have exact binary forms and the rows are already in range. Neither
    // the decimal text nor the reader's clamping can change a value, so the exact comparison at
    // the end is fair. VialStep stays at its default because the file does not carry it.
    t->TimeBase = 2.5;
    t->VialFrom = 2;
    t->VialTo = 48;
    t->UseCW = 0;
    t->WasteMove = 1;
    t->ContinualMode = 1;
    t->SID = 3;
    t->FCID = 1;
    // The escape stands last in the literal because a hex escape takes in all hex digits that
    // follow it.
    t.Add(L"Před-frakce \x20AC", 0, 2.25, 0.125, 0, 100, 100, 0);
    t.Add(L"Peak", 2.25, 9.5, 0.5, 4, 1.5, -0.5, 8);
    t.Add(L"Skip", 9.5, 12, 1, 1, 40, 10, -3);

    // A user locale with a decimal comma must not leak into the file.
    locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    locale_t previous = comma ? uselocale(comma) : static_cast<locale_t>(0);

    ControlDoc d;
    ASSERT_EQ(FRC_WriteXml("UTF-8", d.control, t.get()), 0);
    vtest::TempDir dir;
    ASSERT_EQ(XML_SaveFile(dir.wfile(L"m.mxl").c_str(), &d.doc.d, nullptr, nullptr, nullptr), 0);
    // None of the names has a comma, so one found anywhere would come from a number.
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("m.mxl")).find(','), std::string::npos);

    Doc in;
    const char* enc = nullptr;
    ASSERT_EQ(XML_LoadFile(dir.wfile(L"m.mxl").c_str(), &in.d, &enc), 0);
    XmlElement* control = XML_FindChild(XML_GetRoot(&in.d), "Control");
    ASSERT_NE(control, nullptr);
    Table back;
    ASSERT_EQ(FRC_ReadXml(enc, control, back.get()), 0);
    // Restored after the reading, so that parsing "0.75" is tried under the decimal comma as well
    // as writing it.
    if (comma) {
        uselocale(previous);
        freelocale(comma);
    }
    EXPECT_EQ(FRC_Differ(t.get(), back.get()), 0);
    ASSERT_EQ(back.Rows(), 3u);
    EXPECT_STREQ(back.Row(0).name, L"Před-frakce \x20AC");
    EXPECT_EQ(back.Row(1).mode, 4u);
    EXPECT_EQ(back.Row(1).pval, -0.5);
    EXPECT_EQ(back.Row(2).flimit, -3);
}

TEST(FractionTableXml, ReadsSettingsAndRows) {
    // The first row has a ptime before its stime and a flimit above the maximum, so the reader has
    // to clamp what it parsed. The second has a number but no attributes.
    Parsed p("<Fraction>" + Settings("<FractionItems>") +
             Item(0, "name=\"A\" stime=\"1\" ptime=\"0.5\" vol=\"2\" mode=\"2\" sval=\"5\" pval=\"6\" flimit=\"20\"") +
             Item(1, "") + "</FractionItems></Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    ASSERT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), 0);
    EXPECT_EQ(t->FlowRate, 2.5);
    EXPECT_EQ(t->DelayVolume, 0.25);
    EXPECT_EQ(t->TimeBase, 2.0);
    EXPECT_EQ(t->VialFrom, 3u);
    EXPECT_EQ(t->VialTo, 7u);
    EXPECT_EQ(t->UseCW, 0);
    EXPECT_EQ(t->WasteMove, 1);
    EXPECT_EQ(t->ContinualMode, 1);
    EXPECT_EQ(t->SID, 1);
    EXPECT_EQ(t->FCID, 0);
    ASSERT_EQ(t.Rows(), 2u);
    EXPECT_STREQ(t.Row(0).name, L"A");
    EXPECT_EQ(t.Row(0).stime, 1.0);
    EXPECT_EQ(t.Row(0).ptime, 1.0);  // raised to stime
    EXPECT_EQ(t.Row(0).vol, 2.0);
    EXPECT_EQ(t.Row(0).mode, 2u);
    EXPECT_EQ(t.Row(0).flimit, 8);   // kept within 8
    // A row without attributes has the defaults.
    FractionEntry def;
    FRC_InitEntry(&def);
    // The comparison covers padding and the rest of the name buffer too, so the reader has to
    // build a row from the same bytes as FRC_InitEntry.
    EXPECT_EQ(std::memcmp(&t.Row(1), &def, sizeof def), 0);
}

TEST(FractionTableXml, SwitchesAreOnOnlyForExactTrue) {
    // The empty "FractionItems" is needed, since reading fails with ERROR_INVALID_DATA when that
    // element is absent.
    Parsed p("<Fraction><UseCW>true</UseCW><WasteMove>TRUE</WasteMove><ContinualMode>True</ContinualMode>"
             "<FractionItems/></Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    // Set beforehand, so that the 0 below proves that "TRUE" switched it off and was not merely
    // ignored.
    t->WasteMove = 1;
    ASSERT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), 0);
    EXPECT_EQ(t->UseCW, 0);
    EXPECT_EQ(t->WasteMove, 0);
    EXPECT_EQ(t->ContinualMode, 1);
    // Elements that are missing keep the values.
    EXPECT_EQ(t->FlowRate, 1.0);
    EXPECT_EQ(t->VialTo, 10u);
}

TEST(FractionTableXml, IndexesMinusOneReadBack) {
    Parsed p("<Fraction><SID>-1</SID><FCID>-1</FCID><FractionItems/></Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    // Other values go in first; with the defaults of -1 a reader that skipped both elements would
    // pass.
    t->SID = 4;
    t->FCID = 2;
    ASSERT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), 0);
    EXPECT_EQ(t->SID, -1);
    EXPECT_EQ(t->FCID, -1);
}

TEST(FractionTableXml, RowsOutOfOrderStopTheReading) {
    // After row 0 the reader expects 1 but finds 2 and stops there, so the fourth item is not
    // reached either.
    Parsed p("<Fraction>" + Settings("<FractionItems>") + Item(0, "name=\"first\"") + Item(2, "name=\"third\"") +
             Item(3, "name=\"fourth\"") + "</FractionItems></Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    EXPECT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), ERROR_INVALID_DATA);
    // The settings and the rows before the bad one stay.
    EXPECT_EQ(t->FlowRate, 2.5);
    ASSERT_EQ(t.Rows(), 1u);
    EXPECT_STREQ(t.Row(0).name, L"first");
}

TEST(FractionTableXml, RowWithoutNumberStopsTheReading) {
    // An item without text has no number, so it cannot pass as row 1 even though its attributes
    // are readable.
    Parsed p("<Fraction><FractionItems>" + Item(0, "") + "<FractionItem name=\"x\"/></FractionItems></Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    EXPECT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), ERROR_INVALID_DATA);
    EXPECT_EQ(t.Rows(), 1u);
}

TEST(FractionTableXml, MissingItemsIsAnError) {
    Parsed p("<Fraction>" + Settings() + "</Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    EXPECT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), ERROR_INVALID_DATA);
    // The settings are read before the items are looked for, so they have already changed when the
    // error is returned. A caller that needs all or nothing must read into a spare table.
    EXPECT_EQ(t->VialTo, 7u);
    EXPECT_EQ(t.Rows(), 0u);
}

TEST(FractionTableXml, NoTableOrNoFractionChangesNothing) {
    Table t;
    {
        // The "FractionTable" element exists but is empty. Like a method with no such element at
        // all, this is a success and not an error.
        Parsed p("");
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), 0);
    }
    {
        ControlDoc d;  // a Control element without a fraction table
        EXPECT_EQ(FRC_ReadXml(nullptr, d.control, t.get()), 0);
    }
    Table fresh;
    // Comparing with a fresh table covers all settings and the row count at once.
    EXPECT_EQ(FRC_Differ(t.get(), fresh.get()), 0);
    EXPECT_EQ(FRC_ReadXml(nullptr, nullptr, t.get()), ERROR_INVALID_HANDLE);
    ControlDoc d;
    EXPECT_EQ(FRC_ReadXml(nullptr, d.control, nullptr), ERROR_INVALID_HANDLE);
}

TEST(FractionTableXml, NumbersThatAreNotFiniteKeepTheirValues) {
    // The last form is how older Microsoft C runtimes print infinity.
    Parsed p("<Fraction><FlowRate>nan</FlowRate><DelayVolume>inf</DelayVolume><TimeBase>1.#INF</TimeBase>"
             "<FractionItems>" +
             Item(0, "stime=\"nan\" ptime=\"inf\" vol=\"-inf\" sval=\"nan\" pval=\"2\"") +
             "</FractionItems></Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    ASSERT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), 0);
    EXPECT_EQ(t->FlowRate, 1.0);
    EXPECT_EQ(t->DelayVolume, 0.0);
    EXPECT_EQ(t->TimeBase, 1.0);
    ASSERT_EQ(t.Rows(), 1u);
    EXPECT_EQ(t.Row(0).stime, 0.0);
    EXPECT_EQ(t.Row(0).ptime, 10.0);
    // Clamping minus infinity would have given 0.00001. The default of 1.0 shows that the value
    // was rejected before the limits were applied, and pval shows that the rest of the row is
    // still read.
    EXPECT_EQ(t.Row(0).vol, 1.0);
    EXPECT_EQ(t.Row(0).sval, 100.0);
    EXPECT_EQ(t.Row(0).pval, 2.0);
}

TEST(FractionTableXml, LongNamesAreCut) {
    const std::string longName(80, 'n');
    Parsed p("<Fraction><FractionItems>" + Item(0, "name=\"" + longName + "\"") + "</FractionItems></Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    ASSERT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), 0);
    ASSERT_EQ(t.Rows(), 1u);
    // A name that is too long is shortened without an error. 47 characters and the terminating
    // null take up 48.
    EXPECT_EQ(std::wcslen(t.Row(0).name), 47u);
}

// Numbers in the file count from 0 whatever the table already holds, so item 0 lands at index 1
// here. A caller that wants just the rows of the file must start with an empty list.
TEST(FractionTableXml, ReadingAppendsToTheRowsItHas) {
    Parsed p("<Fraction><FractionItems>" + Item(0, "name=\"new\"") + "</FractionItems></Fraction>");
    ASSERT_EQ(p.rc, 0);
    Table t;
    t.Add(L"kept", 0, 1, 1, 0, 0, 0, 0);
    ASSERT_EQ(FRC_ReadXml(p.enc, p.control, t.get()), 0);
    ASSERT_EQ(t.Rows(), 2u);
    EXPECT_STREQ(t.Row(1).name, L"new");
}

}  // namespace
