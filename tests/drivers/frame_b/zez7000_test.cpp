// The ZEZ7000 fraction collector against the simulated module: tables and
// the rack-type table with its texts, identification and the module's own
// rack definitions (also when they lie), tube names and derived limits, the
// settings and status commands, initiation and deinitiation in both modes,
// and the fraction-collection operations with their guard waits, the own
// rack, pause, critical stop and the timed sample.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/gen2_device.h"
#include "drivers/frame_b/zez7000.h"
#include "platform/core/winerror.h"
#include "sim/netmod/zez7000_sim.h"

using vsim::netmod::FrameFault;
using vsim::netmod::ZezRackDef;
using vsim::netmod::Zez7000Sim;

namespace {

// The driver's rule clock is the module's manual clock: a poll's sleep
// moves the module on, so a 400 ms move is waited out at once.
std::atomic<Zez7000Sim*> g_sim{nullptr};
// Neither clock hook checks g_sim for null, so SetUp stores the module before it installs them,
// and TearDown clears the pointer only after the hooks are gone. The pointer is atomic because the
// timed tests use it with more than one thread running.
double SimNow() { return g_sim.load()->ModuleNowMs(); }
void SimSleep(uint32_t ms) { g_sim.load()->AdvanceClock(ms); }

struct FixedDef {
    uint32_t words[4];
};

// The fixture opens the device through its operation table rather than through DEV_Open, so no
// worker runs and the tests drive the driver and the simulated module from one thread.
class Zez : public ::testing::Test {
protected:
    void SetUp() override {
        g_sim = &m.module;
        DRV_SetClock(SimNow, SimSleep);
        ASSERT_EQ(m->ops.OpOpen(m.get()), 0);
    }
    // Deinit may talk to the module and sleep, so it runs while the simulated clock and the link
    // are still there. Its result is ignored, as many tests never initialise the device or have
    // already deinitialised it.
    void TearDown() override {
        Deinit();
        DRV_SetClock(nullptr, nullptr);
        DRV_SetTimeScale(1);
        m->ops.OpClose(m.get());
        g_sim = nullptr;
    }
    DeviceContext* dev() { return m.get(); }
    ParamRecord& P(int i) { return m->params[i]; }
    int Init() {
        DeviceProgress progress{1, 0, nullptr};
        return m->ops.OpInit(m.get(), &progress);
    }
    int Deinit() {
        DeviceProgress progress{1, 0, nullptr};
        return m->ops.OpDeinit(m.get(), &progress);
    }
    // The value goes into the union member that the record's type selects, and an integer record
    // drops the fraction. It reaches the driver through pv; the record itself is not changed here.
    int Write(int index, double v) {
        ParamValue pv{};
        if (P(index).type == DVT_DOUBLE) pv.d = v;
        else pv.u = static_cast<uint32_t>(v);
        return m->ops.OpWrite(m.get(), index, &pv);
    }
    // Fills only the integer member, so it suits integer records only. The preset's result is not
    // checked.
    void Preset(int index, uint32_t v) {
        ParamValue pv{};
        pv.u = v;
        m->ops.OpPreset(m.get(), index, &pv);
    }
    // Covers the whole test, not only the latest call, so a test that repeats an operation takes
    // the size before and compares the difference. Frames with a bad CRC are left out.
    std::vector<vsim::netmod::Frame> Sent(uint16_t cmd) {
        std::vector<vsim::netmod::Frame> out;
        for (const auto& f : m.module.Requests())
            if (f.cmd == cmd && f.crcOk) out.push_back(f);
        return out;
    }
    // Commands the driver sent since the mark, in order.
    std::vector<uint16_t> CommandsSince(size_t mark) {
        // The list is held in a local so that both iterators belong to the same vector. The mark
        // must be an earlier size of this list.
        const auto all = m.module.Commands();
        return std::vector<uint16_t>(all.begin() + static_cast<long>(mark), all.end());
    }
    // Without a device the driver has no rack table to look in and falls back to plain numbers.
    // The buffer starts zeroed, so a failing call is reported and still gives a terminated text.
    std::wstring Name(uint32_t tube, bool withDevice = true) {
        wchar_t text[32] = {};
        EXPECT_EQ(NVF_PositionName(withDevice ? dev() : nullptr, tube, text, 32), 0);
        return text;
    }
    std::wstring Position() { return static_cast<const wchar_t*>(P(NVF_POSITION).val.blob.data); }
    // This is the driver's live state, not a copy: tests set fields such as firmware, keepRemote
    // or ownIndex here to reach a situation without the commands that normally lead to it.
    NvfState& S() { return *NVF_State(dev()); }
    // The indexes are written straight into the records, so the limits for tubes and volume are
    // stale until NVF_Validate runs.
    void SetRacks(uint32_t a, uint32_t b) {
        P(NVF_RACK_A).val.u = a;
        P(NVF_RACK_B).val.u = b;
        NVF_Validate(dev(), -1);
    }

    // One object holds both ends: m-> reaches the device context made by NVF_Create, and m.module
    // is the simulated module that answers it.
    gen2test::OnLoopback<Zez7000Sim> m{NVF_Create};
};

// Walks a list of texts that each end in a NUL, the whole ending in an empty text. Stepping by
// length plus one passes the NUL; a null list gives an empty vector.
std::vector<std::wstring> ListTexts(const wchar_t* list) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1) out.emplace_back(p);
    return out;
}

// ---- Tables ---------------------------------------------------------------------------------

TEST_F(Zez, CreateFillsTheTablesAndTheBuiltInRackTypes) {
    DeviceInfo info{};
    // Success is 1 here, as with the identification and the validation, while the commands and
    // device operations return 0 for success and an error code otherwise.
    ASSERT_EQ(NVF_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"ZEZ7000");
    EXPECT_EQ(info.typeMask, DEVT_FRACTION);
    EXPECT_EQ(m->paramCount, NVF_PARAM_COUNT);
    EXPECT_EQ(m->actionCount, NVF_ACTION_COUNT);
    EXPECT_EQ(m->typeMask, DEVT_FRACTION | DEVT_NOSEARCH);
    EXPECT_EQ(m->link.baud, 115200u);
    // These records have no label and serve no setting. Index 9 is one of them, and reading or
    // writing it gives 1 in the settings test below.
    for (int empty : {8, 9, 10, 23, 24, 39, 53, 60, 62, 74, 77, 84}) EXPECT_EQ(P(empty).label[0], 0) << empty;
    EXPECT_STREQ(P(25).label, L"Action");
    EXPECT_STREQ(P(25).suf, L" DIN1");
    EXPECT_EQ(P(27).val.u, 0x30021u);
    EXPECT_EQ(P(NVF_MAX_TUBES).val.u, 96u);
    EXPECT_DOUBLE_EQ(P(NVF_MAX_VOLUME).val.d, 9.0);
    EXPECT_STREQ(m->actions[NVF_ACT_SAMPLE].label, L"Make a sample");
    const std::vector<std::wstring> list = ListTexts(P(NVF_RACK_A).guid);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0], L"None (0x0, 0ml)");
    EXPECT_EQ(list[1], L"RK8 (6x8, 8ml)");
    EXPECT_EQ(list[5], L"RX12 (3x4, 10000ml)");
    // This compares the pointers, not the texts: both rack records share one list, so rebuilding
    // it changes the choices of both.
    EXPECT_EQ(P(NVF_RACK_B).guid, P(NVF_RACK_A).guid);
    EXPECT_STREQ(P(NVF_OWN_TABLE).guid, L"C2|x [mm];4;10;%.1f|y [mm];4;10;%.1f");
    // Every text a record points at is a list that ends in an empty text,
    // as the data file's writer reads it.
    for (int i = 0; i < m->paramCount; ++i) {
        if (P(i).guid) {
            EXPECT_GT(DEV_MultiStrLength(P(i).guid), 1) << i;
        }
    }
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(std::wstring(P(NVF_DIAG_INFO).guid).rfind(L"|PSVoltage[V;1;0;1000;|", 0), 0u);
    // The block itself: count, a row's UTF-16LE name and its f64 volume.
    const auto* t = static_cast<const uint8_t*>(P(NVF_I_DRACKS).val.blob.data);
    // The size follows from the layout: 8 bytes of head, 16 rows of 64 bytes up to offset 1032,
    // then 448 bytes for the list texts. Row 1 therefore starts at 8 + 64 = 72.
    EXPECT_EQ(P(NVF_I_DRACKS).val.blob.len, 1480u);
    EXPECT_EQ(t[0], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 8 + 64), 6), std::string("R\0K\0" "8\0", 6));
    // The text area begins with the "None" entry, so its first UTF-16LE unit is 'N' followed by a
    // zero byte.
    EXPECT_EQ(t[1032], 'N');
    EXPECT_EQ(t[1033], 0);
    // The own rack: 24 positions of the default grid.
    EXPECT_EQ(NVF_OwnCount(dev()), 24);
    const auto* own = static_cast<const uint8_t*>(P(NVF_OWN_TABLE).val.blob.data);
    uint32_t x = 0, y = 0;
    // Each position is a pair of 32-bit values, 8 bytes in all, so the 24th starts at 8 * 23. The
    // own-rack test expects the needle at this same pair.
    std::memcpy(&x, own + 8 * 23, 4);
    std::memcpy(&y, own + 8 * 23 + 4, 4);
    EXPECT_EQ(x, 1100u);
    EXPECT_EQ(y, 1420u);
}

TEST_F(Zez, ValidationPutsThePortBackAndClampsTheRacks) {
    m->link.port = 4000;
    P(NVF_RACK_A).val.u = 9;
    // The result tells whether the data was already in order: 0 here, as the port and the rack had
    // to be corrected, and 1 on the second call. Rack 9 becomes 5, the last of the six indexes 0
    // to 5.
    EXPECT_EQ(NVF_Validate(dev(), -1), 0);
    EXPECT_EQ(m->link.port, 10001);
    EXPECT_EQ(P(NVF_RACK_A).val.u, 5u);
    EXPECT_EQ(NVF_Validate(dev(), -1), 1);
}

TEST_F(Zez, LimitsFollowTheRackPair) {
    struct Case {
        uint32_t a, b, tubes;
        double volume;
    };
    // Tubes add up: racks 1 and 2 give 48 + 36 = 84 in either order, with 8 ml both times. "None"
    // adds no tubes, and its zero volume does not pull the limit down, so 4 with 0 gives 20 tubes
    // of 60 ml.
    const Case cases[] = {{1, 2, 84, 8}, {4, 0, 20, 60}, {0, 3, 24, 40}, {2, 1, 84, 8}, {5, 5, 24, 10000}};
    for (const Case& c : cases) {
        SetRacks(c.a, c.b);
        EXPECT_EQ(P(NVF_MAX_TUBES).val.u, c.tubes) << c.a << "/" << c.b;
        EXPECT_DOUBLE_EQ(P(NVF_MAX_VOLUME).val.d, c.volume) << c.a << "/" << c.b;
    }
    // Both without volume: it stays as it was.
    SetRacks(0, 0);
    // The 10000 ml are left from the last pair in the table above, so this check depends on that
    // case running last.
    EXPECT_DOUBLE_EQ(P(NVF_MAX_VOLUME).val.d, 10000);
    // The own rack counts its positions and leaves the volume alone.
    P(NVF_OWN_RACK).val.u = 1;
    // 3.5 is a value that none of the rack types here yields, so finding it again proves that
    // validation did not recompute the volume.
    P(NVF_MAX_VOLUME).val.d = 3.5;
    NVF_Validate(dev(), -1);
    EXPECT_EQ(P(NVF_MAX_TUBES).val.u, 24u);
    EXPECT_DOUBLE_EQ(P(NVF_MAX_VOLUME).val.d, 3.5);
}

TEST_F(Zez, TubesAreNamedThroughRackAThenRackB) {
    SetRacks(1, 2);  // RK8 and RK21
    const std::pair<uint32_t, const wchar_t*> cases[] = {
        {0, L"Home"}, {1, L"A01"}, {48, L"A48"}, {49, L"B01"}, {84, L"B36"}, {85, L"---"}};
    // The pairs sit on the borders: rack A holds 48 tubes, so 49 is the first of rack B, 84 = 48 +
    // 36 is its last, and 85 lies outside both.
    for (const auto& [tube, name] : cases) EXPECT_EQ(Name(tube), name) << tube;
    EXPECT_EQ(Name(0, false), L"Home");
    // With no device, numbers are given up to 50 and anything above counts as unknown.
    EXPECT_EQ(Name(50, false), L"50");
    EXPECT_EQ(Name(51, false), L"---");
    // A table whose count says no rows names nothing.
    *static_cast<uint32_t*>(P(NVF_I_DRACKS).val.blob.data) = 0;
    EXPECT_EQ(Name(3), L"---");
    wchar_t tiny[1];
    // A null buffer and a length of zero are refused alike, before anything is written. The array
    // is there only to pair a valid pointer with a zero length.
    EXPECT_EQ(NVF_PositionName(dev(), 1, nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(NVF_PositionName(dev(), 1, tiny, 0), ERROR_INVALID_HANDLE);
}

TEST(ZezNames, StatusPositionNames) {
    // The rack byte is added to '@', so 1 gives 'A', 2 gives 'B' and 0 with a tube gives '@'. A
    // 255 turns its own part into question marks, both together give dashes, and 0/0 is home.
    const struct {
        uint8_t rack, tube;
        const wchar_t* name;
    } cases[] = {{0, 0, L"Home"}, {1, 7, L"A07"}, {2, 36, L"B36"}, {255, 255, L"---"},
                 {255, 3, L"?03"}, {1, 255, L"A??"}, {0, 5, L"@05"}};
    for (const auto& c : cases) {
        wchar_t text[16] = {};
        ASSERT_EQ(NVF_StatusPositionName(c.rack, c.tube, text, 16), 0);
        EXPECT_STREQ(text, c.name) << int(c.rack) << "/" << int(c.tube);
    }
}

// ---- Identification and the module's rack definitions ------------------------------------------

TEST_F(Zez, IdentificationTakesTheModulesRackDefinitions) {
    wchar_t model[64] = {}, fw[16] = {};
    // The result is 1 for an accepted module and 0 for a foreign one. The text outputs are
    // optional, and the model text joins the name and the variant with a dash.
    ASSERT_EQ(NVF_Identify(dev(), model, nullptr, fw, nullptr), 1);
    EXPECT_STREQ(model, L"NVF7096-A");
    EXPECT_STREQ(fw, L"1.35");
    // The version is kept as a whole number, 135 for "1.35", which is the form the firmware checks
    // compare.
    EXPECT_EQ(S().firmware, 135);
    const std::vector<std::wstring> list = ListTexts(P(NVF_RACK_A).guid);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[1], L"RK8 (6x8, 8ml)");
    // 100 x 0.1 ml x 10^3.
    EXPECT_EQ(list[5], L"RX12 (3x4, 10000ml)");
    NvfRackType r{};
    // Row 0 is "None", so the module's definitions start at row 1 and its second one lands in row
    // 2.
    ASSERT_TRUE(NVF_GetRackType(NVF_RackTable(dev()), 2, &r));
    EXPECT_STREQ(r.name, L"RK21");
    EXPECT_DOUBLE_EQ(r.size, 20.0);
}

TEST_F(Zez, OldFirmwareSendsNoVolumeExponent) {
    m.module.SetIdent({"NVF7096", "A", "1", 126, 0});
    ASSERT_EQ(NVF_Identify(dev(), nullptr, nullptr, nullptr, nullptr), 1);
    // With firmware 126 the exponent is not applied: 100 x 0.1 ml stays 10 ml, where the same rack
    // gave 10000 ml with firmware 135.
    EXPECT_EQ(ListTexts(P(NVF_RACK_A).guid)[5], L"RX12 (3x4, 10ml)");
}

TEST_F(Zez, AnotherModuleIsNotAccepted) {
    m.module.SetIdent({"NVD7800", "A", "1", 135, 0});
    EXPECT_EQ(NVF_Identify(dev(), nullptr, nullptr, nullptr, nullptr), 0);
    // The expected name has to stand at the start of the module's name; finding it further in is
    // not enough.
    m.module.SetIdent({"XNVF7096", "A", "1", 135, 0});
    EXPECT_EQ(NVF_Identify(dev(), nullptr, nullptr, nullptr, nullptr), 0);
    // A rejected module is not asked for its racks, so the table and the choices stay as they
    // were.
    EXPECT_EQ(m.module.Count(769), 0u);
}

TEST_F(Zez, RackDefinitionsThatLieOrAreTooFewKeepOrCutTheTable) {
    auto defs = Zez7000Sim::BuiltInRacks();
    // Two definitions: the built-in table stays.
    m.module.SetRackDefs({defs[0], defs[1]});
    m.module.SetRacks(0, 1);
    ASSERT_EQ(NVF_Identify(dev(), nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ListTexts(P(NVF_RACK_A).guid).size(), 6u);
    // Announces 200, holds 3: the reads stop at the first refusal.
    m.module.SetRackDefs({defs[3], defs[1], defs[0]});
    m.module.LieAboutRackCount(200);
    ASSERT_EQ(NVF_Identify(dev(), nullptr, nullptr, nullptr, nullptr), 1);
    std::vector<std::wstring> list = ListTexts(P(NVF_RACK_A).guid);
    // Three definitions were read before the refusal, and "None" in front makes four entries. The
    // announced 200 plays no part in the size of the list.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1], L"RK60 (4x5, 60ml)");
    EXPECT_EQ(Sent(770).size(), 4u);  // none before; three, and the fourth refused
    // Announces 3 but the second is unnamed: one read row is too few.
    ZezRackDef unnamed = defs[1];
    unnamed.name.clear();
    m.module.SetRackDefs({defs[2], unnamed, defs[4]});
    m.module.LieAboutRackCount(std::nullopt);
    ASSERT_EQ(NVF_Identify(dev(), nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ListTexts(P(NVF_RACK_A).guid).size(), 4u);  // the table before
    // Never more than 15 definitions.
    std::vector<ZezRackDef> many(20, defs[0]);
    m.module.SetRackDefs(many);
    // The requests of the earlier identifications are still in the log, so only the growth from
    // here on counts.
    const size_t before = Sent(770).size();
    ASSERT_EQ(NVF_Identify(dev(), nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Sent(770).size() - before, 15u);
    // 15 definitions and the "None" row fill the 16 rows of the table; one more would run into the
    // text area behind them.
    EXPECT_EQ(NVF_RackCount(NVF_RackTable(dev())), 16u);
}

TEST(ZezRackDef, ShortOrOddDefinitions) {
    uint8_t d[64] = {};
    // The raw definition has its name from byte 28, columns at 48, rows at 49 and the volume in
    // tenths of a ml, high byte first, at 50 and 51. So 3 x 2 gives 6 tubes and 25 gives 2.5 ml.
    d[28] = 'Q';
    d[48] = 3;
    d[49] = 2;
    d[50] = 0;
    d[51] = 25;
    NvfRackType r{};
    // Three results are told apart: -1 for data that is too short, 1 for a filled row and 0 for a
    // definition without a name.
    EXPECT_EQ(NVF_RackDefToType(d, 55, 200, &r), -1);  // a grid needs 56 bytes
    EXPECT_EQ(NVF_RackDefToType(d, 56, 200, &r), 1);
    EXPECT_EQ(r.tubes, 6u);
    EXPECT_DOUBLE_EQ(r.volume, 2.5);
    d[2] = 1;  // a list of positions: only its name
    EXPECT_EQ(NVF_RackDefToType(d, 47, 200, &r), -1);
    // For this kind 48 bytes are enough, just past the name field. The tubes must come back as 0
    // although r still holds the 6 of the grid before.
    EXPECT_EQ(NVF_RackDefToType(d, 48, 200, &r), 1);
    EXPECT_EQ(r.tubes, 0u);
    EXPECT_STREQ(r.name, L"Q");
    d[28] = 0;
    // The length is sufficient here, so it is the missing name alone that gives 0.
    EXPECT_EQ(NVF_RackDefToType(d, 56, 200, &r), 0);
}

TEST(ZezRackTable, LyingCountsAndOverlongTextsStayInsideTheBlock) {
    std::vector<uint8_t> t(NVF_RACKTABLE_BYTES);
    ASSERT_EQ(NVF_InitRackTable(t.data()), 1);
    // A count far beyond the rows: 16 rows are read, the texts decode to
    // what is there and the list stays terminated.
    t[0] = 0xFF;
    t[1] = 0xFF;
    wchar_t list[300];
    const int n = NVF_DecodeRackList(t.data(), list, 300);
    // The six texts are found by walking the text area, so the false count of 65535 changes
    // nothing here, while NVF_RackRows limits the same count to 16.
    EXPECT_EQ(n, 6);
    EXPECT_EQ(NVF_RackRows(t.data()), 16);
    // Sixteen long names: the texts are cut to the area, which still ends
    // with its empty text.
    NvfRackType r{};
    // Eleven characters with their NUL take 24 bytes, the whole name field as the broken-table
    // test clears it. With the huge numbers, sixteen such entries cannot fit into 448 bytes.
    std::wcscpy(r.name, L"ABCDEFGHIJK");
    r.columns = 99999;
    r.rows = 99999;
    r.volume = 1e300;
    for (int i = 0; i < 16; ++i) NVF_PutRackType(t.data(), i, r);
    t[0] = 16;
    t[1] = 0;
    ASSERT_EQ(NVF_FormatRackList(t.data()), 1);
    // Bytes 1476 and 1478 begin the last two UTF-16 units of the 1480-byte block. Both must be
    // NUL: one ends the last text, the other is the empty text that ends the list.
    EXPECT_EQ(t[1478], 0);
    EXPECT_EQ(t[1476], 0);
    const int texts = NVF_DecodeRackList(t.data(), list, 300);
    EXPECT_GT(texts, 0);
    // Fewer than 16 is a valid result, since entries that no longer fit are dropped or cut.
    EXPECT_LE(texts, 16);
    // A tiny output still ends in two NULs.
    wchar_t small[5];
    NVF_DecodeRackList(t.data(), small, 5);
    EXPECT_EQ(small[4], 0);
}

TEST_F(Zez, ALoadedMethodWithABrokenRackTableGetsTheBuiltInOne) {
    uint8_t* t = NVF_RackTable(dev());
    EXPECT_EQ(NVF_Event(dev(), DEVE_QUERY | DEVE_LOADED, 0), 1);
    EXPECT_EQ(NVF_Event(dev(), 9, 0), 0);
    // Clearing these 24 bytes at 8 + 64 * 2 = 136 leaves the count and the other columns intact,
    // so the check has to look at the names and not only at the count.
    std::memset(t + 8 + 64 * 2, 0, 24);  // the third row loses its name
    ASSERT_EQ(NVF_Event(dev(), DEVE_LOADED, 0), 1);
    NvfRackType r{};
    // The table is repaired in place, so the pointer taken before the event still leads to the
    // current data.
    NVF_GetRackType(t, 2, &r);
    EXPECT_STREQ(r.name, L"RK21");
    std::memset(t, 0, 4);  // no rows at all
    ASSERT_EQ(NVF_Event(dev(), DEVE_LOADED, 0), 1);
    EXPECT_EQ(NVF_RackCount(t), 6u);
}

// ---- Settings and status ---------------------------------------------------------------------------

TEST_F(Zez, SettingsGoOutBigEndianAndComeBackScaled) {
    ASSERT_EQ(Write(NVF_FLOW, 12.34), 0);
    // Flow goes out in tenths: 12.34 becomes 123, which is 0x7B, in four bytes. Reading back
    // therefore gives 12.3. The explicit length is needed because the data begins with NUL bytes.
    EXPECT_EQ(m.module.Setting(320), std::string("\0\0\0\x7B", 4));
    P(NVF_FLOW).val.d = 0;
    ASSERT_EQ(NVF_Read(dev(), NVF_FLOW), 0);
    EXPECT_DOUBLE_EQ(P(NVF_FLOW).val.d, 12.3);
    ASSERT_EQ(Write(NVF_BEGIN_DELAY, 2.25), 0);
    // 2.25 gives 22.5 tenths and is sent as 23 (0x17), so the scaling rounds and does not cut off.
    EXPECT_EQ(m.module.Setting(324), std::string("\0\0\0\x17", 4));
    ASSERT_EQ(Write(NVF_DEAD_VOLUME, 1.5), 0);
    EXPECT_EQ(m.module.Setting(342), std::string("\0\x0F", 2));
    ASSERT_EQ(Write(19, 1234), 0);  // start slope
    // The slope is not scaled: 1234 is 0x04D2, high byte first.
    EXPECT_EQ(m.module.Setting(334), std::string("\x04\xD2", 2));
    ASSERT_EQ(Write(NVF_BRIGHTNESS, 2), 0);
    // The module counts brightness from 1 and the record from 0, so choice 2 goes out as 3 while
    // the record keeps 2.
    EXPECT_EQ(m.module.Setting(344), std::string("\x03", 1));
    EXPECT_EQ(P(NVF_BRIGHTNESS).val.u, 2u);
    ASSERT_EQ(Write(NVF_CFG_DOUT, 4), 0);
    EXPECT_EQ(m.module.Setting(362), std::string("\x04", 1));
    // An index outside the delays or levels is an error code, unlike an unused record, which just
    // gives 1.
    EXPECT_EQ(NVF_ReadDelay(dev(), 2, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(NVF_WriteLevel(dev(), 4, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(NVF_Read(dev(), 9), 1);
    EXPECT_EQ(NVF_Write(dev(), 9, &P(9).val), 1);
}

TEST_F(Zez, BrightnessZeroReadsAsTheFirstStep) {
    ParamValue pv{};
    for (uint8_t b : {0, 1, 8}) {
        // The fault replaces the first data byte of one reply. 1 reads as 0 and 8 as 7; 0 must
        // also read as 0, since subtracting one from an unsigned zero would give a huge index.
        m.module.SetFault(344, FrameFault::Patch(0, std::string(1, char(b))).Times(1));
        ASSERT_EQ(NVF_Read(dev(), NVF_BRIGHTNESS), 0);
        EXPECT_EQ(P(NVF_BRIGHTNESS).val.u, b ? b - 1u : 0u) << int(b);
    }
    (void)pv;
}

TEST_F(Zez, RackBytesReadBackAsListIndexes) {
    m.module.SetRacks(0xFF, 4);
    // One read fills both rack records. The module counts racks from 0 and uses 0xFF for none, so
    // 0xFF becomes index 0 and 4 becomes index 5.
    ASSERT_EQ(NVF_Read(dev(), NVF_RACK_B), 0);
    EXPECT_EQ(P(NVF_RACK_A).val.u, 0u);
    EXPECT_EQ(P(NVF_RACK_B).val.u, 5u);
    // Choosing "None" for A stores 0xFF; the write of B sends both.
    Preset(NVF_RACK_A, 0);
    // The preset changes only the driver's stored byte. It matters that it is stored, because the
    // later write of rack B takes the byte for A from there.
    EXPECT_EQ(S().rackA, 0xFF);
    ASSERT_EQ(Write(NVF_RACK_B, 2), 0);
    const auto sent = Sent(775);
    ASSERT_EQ(sent.size(), 1u);
    // One command carries both racks: 0xFF for A from the preset, then list index 2 sent as 1 for
    // B.
    EXPECT_EQ(sent[0].data, std::string("\xFF\x01\x00", 3));
}

TEST_F(Zez, AShortStatusFailsEveryStatusRecordAndFiresNoTrigger) {
    // A good read first gives the driver a known input state of 7, against which a later change
    // could be seen as an edge.
    ASSERT_EQ(NVF_ReadStatus(dev(), nullptr), 0);
    m.module.SetInputs(0x06);  // DIN1 went down: a mark, were the read good
    m.module.SetFault(256, FrameFault::ShortData(47).Times(1));
    uint8_t state = 77;
    EXPECT_EQ(NVF_ReadStatus(dev(), &state), ERROR_INVALID_FUNCTION);
    // 77 is a marker: a failed read must leave the caller's output untouched.
    EXPECT_EQ(state, 77);
    for (int i : {NVF_STATUS, NVF_TUBE, NVF_POSITION, NVF_VALVE, NVF_ERRORS, NVF_DIG_IN, NVF_DEVICE_MODE})
        EXPECT_EQ(P(i).status, 1u) << i;
    // The record is flagged as failed but keeps its last good value, so the lowered input is not
    // taken over from the short reply.
    EXPECT_EQ(P(NVF_DIG_IN).val.u, 7u);
}

TEST_F(Zez, StatusFillsTheRecordsAndReportsAnErrorOnce) {
    m.module.SetErrors(1ull << 19 | 1ull << 40);
    m.module.SetAnalogInputMv(1250);
    ASSERT_EQ(NVF_ReadStatus(dev(), nullptr), 0);
    const auto* e = static_cast<const uint32_t*>(P(NVF_ERRORS).val.blob.data);
    // The 64 error bits are split into two words, low word first: bit 19 stays in the first, and
    // bit 40 becomes bit 40 - 32 = 8 of the second.
    EXPECT_EQ(e[0], 1u << 19);
    EXPECT_EQ(e[1], 1u << 8);
    EXPECT_EQ(S().reportedErrors[0], 1u << 19);
    EXPECT_DOUBLE_EQ(P(NVF_ANALOG_IN).val.d, 1.25);
    EXPECT_DOUBLE_EQ(P(NVF_XPOS).val.d, 5.0);
    EXPECT_EQ(Position(), L"Home");
    EXPECT_EQ(P(NVF_STATUS).val.u, unsigned(NVFST_IDLE));
    m.module.SetErrors(0);
    ASSERT_EQ(NVF_ReadStatus(dev(), nullptr), 0);
    // The remembered errors follow the module: once an error is gone its bit is cleared, so the
    // same error can be reported again when it returns.
    EXPECT_EQ(S().reportedErrors[0], 0u);
    EXPECT_STREQ(NVF_ErrorText(19), L"Leakage! Remove all leaks, dry up sensor and wait 60s for update.");
    EXPECT_EQ(NVF_ErrorLevel(6), 3);
    EXPECT_EQ(NVF_ErrorLevel(63), 4);
    EXPECT_STREQ(NVF_ErrorText(24), L"Unknown error!");
    EXPECT_STREQ(NVF_WarningText(13), L"Unknown warning!");
    EXPECT_STREQ(NVF_WarningText(17), L"Power supply overvoltage!");
    // Numbers without a text of their own get a fixed "unknown" text, and an unknown state also
    // shows its number.
    EXPECT_STREQ(NVF_StateText(9), L"Unknown (9)");
    EXPECT_STREQ(NVF_EventName(92), L"VALVE VOLTAGE FAILS");
    EXPECT_STREQ(NVF_EventName(93), L"Unknown event");
}

TEST_F(Zez, TheRemoteGuardTakesBackAnIdleModuleOnly) {
    // In control mode the initialisation sets this flag; here it is set by hand so that the guard
    // can be tested without it.
    S().keepRemote = 1;
    m.module.SetDeviceMode(NVFM_MANUAL);
    ASSERT_EQ(NVF_ReadStatus(dev(), nullptr), 0);
    EXPECT_EQ(m.module.DeviceMode(), NVFM_REMOTE);
    // Busy: left alone.
    ASSERT_EQ(NVF_HomeCmd(dev(), 0), 0);
    m.module.SetDeviceMode(NVFM_MANUAL);
    ASSERT_EQ(NVF_ReadStatus(dev(), nullptr), 0);
    EXPECT_EQ(P(NVF_STATUS).val.u, unsigned(NVFST_BUSY));
    EXPECT_EQ(m.module.DeviceMode(), NVFM_MANUAL);
    // Monitor: never.
    m.module.AdvanceClock(2000);
    P(NVF_MODE).val.u = NVF_MODE_MONITOR;
    ASSERT_EQ(NVF_ReadStatus(dev(), nullptr), 0);
    EXPECT_EQ(m.module.DeviceMode(), NVFM_MANUAL);
}

TEST_F(Zez, PlotterSpeedAndWasteDuringMoveAreWrittenOnlyWhenTheyMay) {
    ASSERT_EQ(NVF_StartRun(dev()), 0);
    const size_t before = Sent(369).size();
    // While a run is on, the write reports success but sends nothing, so a caller cannot tell from
    // the result whether the module took the value.
    EXPECT_EQ(Write(NVF_PLOTTER_SPEED, 2), 0);
    EXPECT_EQ(Sent(369).size(), before);
    ASSERT_EQ(NVF_FcStop(dev()), 0);
    // The stop sends the needle home, and only after that movement is the module idle enough for
    // the speed to be written.
    m.module.AdvanceClock(1000);
    EXPECT_EQ(Write(NVF_PLOTTER_SPEED, 2), 0);
    // The simulated module files a setting under the number of its read command, 368, although the
    // write goes out as 369.
    EXPECT_EQ(m.module.Setting(368), std::string("\x02", 1));
    S().firmware = 133;
    EXPECT_EQ(Write(NVF_WASTE_MOVE, 0), 0);
    EXPECT_EQ(NVF_Read(dev(), NVF_WASTE_MOVE), 0);
    // Below firmware 134 both the write and the read succeed without any traffic; 134 is the first
    // version that gets the command.
    EXPECT_EQ(m.module.Count(370), 0u);
    S().firmware = 134;
    EXPECT_EQ(Write(NVF_WASTE_MOVE, 0), 0);
    EXPECT_EQ(Sent(370).back().data, std::string("\0", 1));
}

TEST_F(Zez, InfoBlocksAreConvertedToHostOrder) {
    uint32_t pos[11] = {};
    ASSERT_EQ(NVF_ReadCalibPosInfo(dev(), pos), 0);
    EXPECT_EQ(pos[2], 28000u);
    float coef = 0;
    // The word is already in host order but holds the bits of a float, so the bytes are copied;
    // converting the number would give a wrong value.
    std::memcpy(&coef, &pos[9], 4);
    EXPECT_FLOAT_EQ(coef, 80.0f);
    uint32_t mov[8] = {};
    ASSERT_EQ(NVF_ReadCalibMovInfo(dev(), mov), 0);
    float accelY = 0;
    std::memcpy(&accelY, &mov[5], 4);
    EXPECT_FLOAT_EQ(accelY, 600.0f);
    uint8_t diag[56] = {};
    ASSERT_EQ(NVF_ReadDiagInfo(dev(), diag), 0);
    uint16_t ps = 0;
    std::memcpy(&ps, diag, 2);
    EXPECT_EQ(ps, 24100);
    uint64_t motorX = 0;
    // The 64-bit value lies at offset 28, which is not a multiple of 8, so it is copied out and
    // not read through a pointer.
    std::memcpy(&motorX, diag + 28, 8);
    EXPECT_EQ(motorX, 200u);  // 16000 steps / 80 steps a mm
    // A short reply stores nothing.
    m.module.SetFault(606, FrameFault::ShortData(3).Times(1));
    // The fill pattern shows whether the record was touched. With a null output the record is the
    // only place the reply could go.
    std::memset(P(NVF_CALIB_POS).val.blob.data, 0xAB, 44);
    EXPECT_EQ(NVF_ReadCalibPosInfo(dev(), nullptr), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(static_cast<uint8_t*>(P(NVF_CALIB_POS).val.blob.data)[0], 0xAB);
}

// ---- Init and deinit --------------------------------------------------------------------------------

TEST_F(Zez, ControlModeWithAModuleAlreadyRemote) {
    m.module.SetDeviceMode(NVFM_REMOTE);
    ASSERT_EQ(Init(), 0);
    // No mode command is needed when the module is already remote, yet the guard is still switched
    // on. The deinitialisation then sends exactly one to take it out of remote.
    EXPECT_EQ(m.module.Count(289), 0u);
    EXPECT_EQ(S().keepRemote, 1);
    EXPECT_NE(NVF_LogList(dev()), nullptr);
    ASSERT_EQ(Deinit(), 0);
    ASSERT_EQ(Sent(289).size(), 1u);
    EXPECT_EQ(Sent(289)[0].data, std::string("\0", 1));
    // The log list lives from initialisation to deinitialisation; pointers into it must not be
    // kept beyond that.
    EXPECT_EQ(NVF_LogList(dev()), nullptr);
}

TEST_F(Zez, ControlModeSwitchesToRemoteAndBack) {
    m.module.SetDeviceMode(NVFM_SIGLEVEL);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(m.module.DeviceMode(), NVFM_REMOTE);
    ASSERT_EQ(Deinit(), 0);
    // The mode found at initialisation is remembered and restored, not replaced by a fixed one.
    EXPECT_EQ(m.module.DeviceMode(), NVFM_SIGLEVEL);
}

TEST_F(Zez, MonitorModeLeavesTheModuleAlone) {
    P(NVF_MODE).val.u = NVF_MODE_MONITOR;
    m.module.SetDeviceMode(NVFM_EXTERN);
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Deinit(), 0);
    EXPECT_EQ(m.module.Count(289), 0u);
    // Found in REMOTE it is set to ALL.
    m.module.SetDeviceMode(NVFM_REMOTE);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(m.module.DeviceMode(), NVFM_ALL);
}

TEST_F(Zez, InitFailures) {
    P(NVF_MODEL).val.u = 3;
    EXPECT_EQ(Init(), ERROR_INVALID_PARAMETER);
    // An invalid model is refused and left as it is, not clamped like a rack index.
    EXPECT_EQ(P(NVF_MODEL).val.u, 3u);
    P(NVF_MODEL).val.u = 0;
    m.module.SetFault(256, FrameFault::Silent().Times(1));
    m->link.timeout = 100;
    EXPECT_EQ(Init(), ERROR_ACCESS_DENIED);
    m.module.SetIdent({"NVO7080", "A", "1", 135, 0});
    // The silent fault was used up by the attempt before, so the module answers here and is turned
    // down for its name. No answer and a wrong module thus give different codes.
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
}

TEST_F(Zez, InitialStartLeavesTheNeedleAtTubeOneWasting) {
    P(NVF_INIT_FC).val.u = 1;
    ASSERT_EQ(Init(), 0);
    m.module.AdvanceClock(1000);
    EXPECT_EQ(m.module.Tube(), 1u);
    EXPECT_FALSE(m.module.Collecting());
    // The run is started and the needle stands at tube 1, but the valve is not on collect, so the
    // flow goes to waste.
    EXPECT_EQ(m.module.StateNow(), Zez7000Sim::kRunning);
    EXPECT_EQ(Sent(0xF01).back().data, std::string("\xFF", 1));
}

// ---- Fraction collection -----------------------------------------------------------------------------

TEST_F(Zez, TheFractionTableDrivesTheCollector) {
    SetRacks(1, 2);
    FractionCollectorInfo* none = nullptr;
    uint32_t info[4] = {};
    ASSERT_EQ(NVF_FcInfo(dev(), reinterpret_cast<FractionCollectorInfo*>(info)), 0);
    // The second word of the info is the number of tubes, here the 84 that SetRacks derived from
    // the pair.
    EXPECT_EQ(info[1], 84u);
    EXPECT_EQ(NVF_FcInfo(dev(), none), 0);
    ASSERT_EQ(m->ops.OpFcStart(dev(), 3), 0);
    EXPECT_EQ(m.module.Tube(), 3u);
    // Starting from idle takes two movements: 273 starts the run, then 779 goes to the wanted
    // tube.
    EXPECT_EQ(m.module.Moves(), (std::vector<uint16_t>{273, 779}));
    ASSERT_EQ(m->ops.OpFcCollect(dev(), 1), 0);
    EXPECT_TRUE(m.module.Collecting());
    ASSERT_EQ(m->ops.OpFcCollect(dev(), 0), 0);
    ASSERT_EQ(m->ops.OpFcNext(dev()), 0);
    EXPECT_EQ(m.module.Tube(), 4u);
    ASSERT_EQ(m->ops.OpFcCollect(dev(), 1), 0);
    ASSERT_EQ(m->ops.OpFcStop(dev()), 0);
    // The stop returns while the needle may still be on its way, so the clock is moved on before
    // the end state is checked.
    m.module.AdvanceClock(1000);
    EXPECT_FALSE(m.module.Collecting());
    EXPECT_EQ(m.module.Tube(), 0u);
    EXPECT_EQ(m.module.StateNow(), Zez7000Sim::kIdle);
    EXPECT_EQ(P(NVF_TUBE).val.u, 0u);
    // Every movement waited for the module to leave Busy: none refused.
    for (const auto& f : m.module.Requests()) EXPECT_TRUE(f.crcOk);
    EXPECT_EQ(S().waiting, 0);
}

TEST_F(Zez, StartWhileRunningGoesStraightToTheTube) {
    SetRacks(1, 1);
    ASSERT_EQ(NVF_FcStart(dev(), 1), 0);
    const size_t starts = m.module.Count(273);
    ASSERT_EQ(NVF_FcStart(dev(), 7), 0);
    // A second start finds the run already on and sends no further 273, only the movement to tube
    // 7.
    EXPECT_EQ(m.module.Count(273), starts);
    EXPECT_EQ(m.module.Tube(), 7u);
    // -1: no movement, the result of the run check.
    const size_t moves = m.module.Count(779);
    EXPECT_EQ(NVF_FcStart(dev(), 0xFFFFFFFFu), 0);
    EXPECT_EQ(m.module.Count(779), moves);
}

TEST_F(Zez, TubeZeroWhileRunningPausesFirst) {
    SetRacks(1, 1);
    ASSERT_EQ(NVF_FcStart(dev(), 5), 0);
    m.module.AdvanceClock(1000);
    const size_t mark = m.module.Commands().size();
    ASSERT_EQ(Write(NVF_TUBE, 0), 0);
    std::vector<uint16_t> sent;
    for (uint16_t c : CommandsSince(mark))
        if (c != 256) sent.push_back(c);
    // The status polls (256) are filtered out because their number depends on the waiting. What
    // must hold is the order: the pause 274 first, then the move to tube 0.
    EXPECT_EQ(sent, (std::vector<uint16_t>{274, 779}));
    EXPECT_EQ(Sent(779).back().data, std::string("\0\0", 2));
    // Beyond "Max. tubes" it is the same.
    ASSERT_EQ(Write(NVF_TUBE, 97), 0);
    EXPECT_EQ(Sent(779).back().data, std::string("\0\0", 2));
}

TEST_F(Zez, AGuardWaitThatTimesOutSendsNothing) {
    m.module.SetMoveMs(5000);
    ASSERT_EQ(NVF_FcStart(dev(), 0xFFFFFFFFu), 0);  // the start makes it busy for 5 s
    const size_t nexts = m.module.Count(265);
    // The movement lasts longer than the guard is willing to wait. Next then ends with its own
    // timeout code, and the waiting flag is cleared on this path too.
    EXPECT_EQ(NVF_FcNext(dev()), NVF_TIMEOUT);
    EXPECT_EQ(m.module.Count(265), nexts);
    EXPECT_EQ(S().waiting, 0);
    // The home parking goes out regardless.
    EXPECT_NE(NVF_GoHome(dev()), NVF_TIMEOUT);
    EXPECT_EQ(Sent(272).size(), 1u);
}

TEST_F(Zez, TheOwnRackMovesByCoordinates) {
    P(NVF_OWN_RACK).val.u = 1;
    ASSERT_EQ(NVF_FcStart(dev(), 24), 0);
    EXPECT_EQ(S().ownCount, 24);
    EXPECT_EQ(S().ownIndex, 24);
    EXPECT_EQ(m.module.Needle(), (std::pair<int32_t, int32_t>{1100, 1420}));
    ASSERT_EQ(NVF_ReadStatus(dev(), nullptr), 0);
    EXPECT_EQ(P(NVF_TUBE).val.u, 24u);
    // The own rack has no letters, so the position text is the bare number.
    EXPECT_EQ(Position(), L"24");
    // Next beyond the last position parks at home.
    ASSERT_EQ(NVF_FcNext(dev()), 0);
    EXPECT_EQ(S().ownIndex, 0);
    EXPECT_EQ(m.module.Moves().back(), 272);
    // And next from home is refused.
    EXPECT_EQ(NVF_FcNext(dev()), ERROR_INVALID_DATA);
    // Tube 25 of 24 parks too.
    ASSERT_EQ(Write(NVF_TUBE, 2), 0);
    EXPECT_EQ(S().ownIndex, 2);
    ASSERT_EQ(Write(NVF_TUBE, 25), 0);
    EXPECT_EQ(S().ownIndex, 0);
}

TEST_F(Zez, StopRetriesHomeOnceButNotWithTheOwnRack) {
    // The refused first home leaves the module homing: the retry, 500 ms
    // later at most, finds it Busy, and its result is the stop's.
    m.module.SetFault(272, FrameFault::Status(0x8006).Times(1));
    EXPECT_EQ(NVF_FcStop(dev()), ERROR_BUSY);
    EXPECT_EQ(Sent(272).size(), 2u);
    P(NVF_OWN_RACK).val.u = 1;
    // The index is set without a movement, so that a change by the failed stop would show.
    S().ownIndex = 3;
    m.module.AdvanceClock(1000);
    m.module.SetFault(272, FrameFault::Status(0x8006).Times(1));
    EXPECT_NE(NVF_FcStop(dev()), 0);
    // Two from the first stop and one from this: with the own rack there is no second try. The
    // index stays 3 because the needle never got home.
    EXPECT_EQ(Sent(272).size(), 3u);
    EXPECT_EQ(S().ownIndex, 3);
}

TEST_F(Zez, PauseResumeAndCriticalStop) {
    SetRacks(1, 1);
    ASSERT_EQ(NVF_FcStart(dev(), 6), 0);
    const size_t mark = m.module.Commands().size();
    ASSERT_EQ(m->ops.OpPause(dev(), 0), 0);
    ASSERT_EQ(m->ops.OpPause(dev(), 1), 0);
    std::vector<uint16_t> sent;
    for (uint16_t c : CommandsSince(mark))
        if (c != 256) sent.push_back(c);
    // Pausing stops the run before it moves the needle home; resuming needs two commands as well,
    // 276 before 275.
    EXPECT_EQ(sent, (std::vector<uint16_t>{274, 277, 276, 275}));
    m.module.AdvanceClock(1000);
    EXPECT_EQ(m.module.Tube(), 6u);
    EXPECT_EQ(m.module.StateNow(), Zez7000Sim::kRunning);
    // A pause argument other than 0 or 1 is accepted without an error.
    EXPECT_EQ(m->ops.OpPause(dev(), 7), 0);
    // Without "Home during pause" the needle stays.
    P(NVF_HOME_PAUSE).val.u = 0;
    const size_t homes = m.module.Count(277);
    ASSERT_EQ(m->ops.OpPause(dev(), 0), 0);
    EXPECT_EQ(m.module.Count(277), homes);
    // Critical stop: a pause, or home when the pause fails.
    ASSERT_EQ(m->ops.OpCriticalStop(dev(), 0), 0);
    m.module.SetFault(274, FrameFault::Status(0x8006).Times(1));
    const size_t stops = m.module.Count(272);
    // The stop still returns 0 when the pause is refused, because the result comes from the homing
    // that replaced it.
    EXPECT_EQ(m->ops.OpCriticalStop(dev(), 0), 0);
    EXPECT_EQ(m.module.Count(272), stops + 1);
}

TEST_F(Zez, ToggleValveAndMonitorsAutoNext) {
    SetRacks(1, 1);
    ASSERT_EQ(NVF_FcStart(dev(), 2), 0);
    ASSERT_EQ(NVF_Action(dev(), NVF_ACT_CW), 0);
    EXPECT_TRUE(m.module.Collecting());
    // Both actions toggle the valve; this one also moves to the next tube when it switches from
    // collect to waste, so tube 2 becomes 3.
    ASSERT_EQ(NVF_Action(dev(), NVF_ACT_CWN), 0);
    EXPECT_FALSE(m.module.Collecting());
    m.module.AdvanceClock(1000);
    EXPECT_EQ(m.module.Tube(), 3u);
    // Monitor with auto next: the module moves on by itself.
    P(NVF_MODE).val.u = NVF_MODE_MONITOR;
    P(NVF_AUTO_NEXT).val.u = 1;
    // The record tells the driver that auto next is on, and the write tells the module. Both sides
    // must agree, or a tube would be skipped or filled twice.
    ASSERT_EQ(Write(NVF_AUTO_NEXT, 1), 0);
    const size_t nexts = m.module.Count(265);
    ASSERT_EQ(NVF_Action(dev(), NVF_ACT_CW), 0);
    ASSERT_EQ(NVF_Action(dev(), NVF_ACT_CWN), 0);
    // No next command goes out here, since the module already advances when the valve goes to
    // waste; a second one would lead to tube 5 and not 4.
    EXPECT_EQ(m.module.Count(265), nexts);
    m.module.AdvanceClock(1000);
    EXPECT_EQ(m.module.Tube(), 4u);
    EXPECT_EQ(NVF_Action(dev(), NVF_ACT_TEST), 1);
    EXPECT_EQ(NVF_Action(dev(), 99), 1);
}

TEST_F(Zez, SampleDurationFollowsFlowAndVolume) {
    double ms = 0;
    ASSERT_EQ(NVF_SampleDuration(dev(), &ms), 0);
    EXPECT_DOUBLE_EQ(ms, 5400);  // 100 % of 9 ml at 100 ml/min
    P(NVF_FLOW).val.d = 0;
    EXPECT_EQ(NVF_SampleDuration(dev(), &ms), ERROR_INVALID_PARAMETER);
    // Without flow no duration can be worked out, so the sample is refused before the valve is
    // touched.
    EXPECT_EQ(NVF_MakeSample(dev(), 0), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(m.module.Collecting());
    // Already collecting: nothing changes.
    ASSERT_EQ(NVF_SetValve(dev(), 1), 0);
    EXPECT_EQ(NVF_MakeSample(dev(), 100), NVF_ALREADY_COLLECTING);
    EXPECT_TRUE(m.module.Collecting());
}

TEST_F(Zez, AShortSampleIsTimedOnTheWorker) {
    const double start = m.module.ModuleNowMs();
    // A sample this short is finished inside the call: the valve is already back on waste when it
    // returns, and the clock has moved by at least 120 ms.
    ASSERT_EQ(NVF_MakeSample(dev(), 120), 0);
    EXPECT_GE(m.module.ModuleNowMs() - start, 120);
    EXPECT_FALSE(m.module.Collecting());
    const auto valve = Sent(268);
    ASSERT_EQ(valve.size(), 2u);
    EXPECT_EQ(valve[0].data, std::string("\x01", 1));
    EXPECT_EQ(valve[1].data, std::string("\0", 1));
    EXPECT_EQ(S().waiting, 0);
}

TEST_F(Zez, TheCalibrationIsStoredAsSixBigEndianStepCounts) {
    ASSERT_EQ(NVF_MoveXY(dev(), 12.5, 20.04), 0);
    // Coordinates go out in tenths of a mm: 12.5 gives 125 (0x7D) and 20.04 gives 200 (0xC8).
    EXPECT_EQ(Sent(263).back().data, std::string("\0\0\0\x7D\0\0\0\xC8", 8));
    m.module.AdvanceClock(1000);
    uint32_t x = 0, y = 0;
    ASSERT_EQ(NVF_ReadSteps(dev(), &x, &y), 0);
    EXPECT_EQ(x, 1000u);  // 12.5 mm at 80 steps a mm
    // 1600 steps are 20.0 mm at 80 steps a mm, so the 0.04 mm was lost in the rounding to tenths.
    EXPECT_EQ(y, 1600u);
    // The third value has four different bytes, which makes a swapped byte order visible; the last
    // one checks that all 32 bits get through.
    const uint32_t steps[6] = {1, 2, 0x01020304, 4, 5, 0xFFFFFFFF};
    ASSERT_EQ(NVF_StoreCalibration(dev(), steps), 0);
    EXPECT_EQ(m.module.StoredCalibration(), (std::vector<uint32_t>{1, 2, 0x01020304, 4, 5, 0xFFFFFFFF}));
    EXPECT_EQ(Sent(512).back().data, std::string("\xFF", 1));
    const auto cmds = m.module.Commands();
    // Command 512 has to come directly before the store command 624.
    EXPECT_EQ(cmds[cmds.size() - 2], 512);
    EXPECT_EQ(cmds.back(), 624);
    // While the plotter moves the store waits; after 1.5 s it gives up unsent.
    m.module.SetMoveMs(5000);
    ASSERT_EQ(NVF_MoveRelXY(dev(), 1, -1), 0);
    // A relative move is sent as an absolute one: 125 + 10 = 135 (0x87) and 200 - 10 = 190 (0xBE).
    EXPECT_EQ(Sent(263).back().data, std::string("\0\0\0\x87\0\0\0\xBE", 8));
    const size_t stores = Sent(624).size();
    EXPECT_EQ(NVF_StoreCalibration(dev(), steps), NVF_TIMEOUT);
    EXPECT_EQ(Sent(624).size(), stores);
}

// The timed sample's end runs as posted actions: the device needs its
// worker, so it is opened by the framework here.
class ZezTimed : public Zez {
protected:
    // Replaces the base set-up completely, because calling it as well would open the device twice.
    // The start and its movement are done at normal scale, and the time scale is shortened last.
    void SetUp() override {
        g_sim = &m.module;
        DRV_SetClock(SimNow, SimSleep);
        ASSERT_EQ(DEV_Open(m.get()), 0);
        SetRacks(1, 1);
        ASSERT_EQ(NVF_FcStart(dev(), 4), 0);
        m.module.AdvanceClock(1000);
        DRV_SetTimeScale(0.01);  // the 5.4 s sample lasts 54 ms
    }
    // The timer's thread writes it too.
    int32_t SampleTimer() { return std::atomic_ref<int32_t>(S().sampleTimer).load(); }
    void TearDown() override {
        DRV_SetTimeScale(1);
        // The worker's last job ends before this thread uses the link.
        DEV_StopWorker(m.get());
        // Runs with the simulated clock still installed, since its waits depend on it. DEV_Close
        // then matches the DEV_Open of this set-up.
        Deinit();
        DRV_SetClock(nullptr, nullptr);
        DEV_Close(m.get());
        g_sim = nullptr;
    }
};

TEST_F(ZezTimed, MakeASampleCollectsThenWastesAndMovesOn) {
    ASSERT_EQ(NVF_Action(dev(), NVF_ACT_SAMPLE), 0);
    EXPECT_TRUE(m.module.Collecting());
    // The wait is in real time, as the timer and the worker run on threads of their own. The valve
    // goes to waste before the next command, so once 265 has arrived collecting must be over.
    ASSERT_TRUE(m.module.WaitForCommand(265, 1, 5000));
    EXPECT_FALSE(m.module.Collecting());
    // The timer gives its id back after posting, so the waste may arrive first.
    for (int i = 0; i < 500 && SampleTimer() != 0; ++i) Sleep(1);
    EXPECT_EQ(SampleTimer(), 0);
    m.module.AdvanceClock(1000);
    // The next command takes the needle from tube 4, where the set-up left it, to 5.
    EXPECT_EQ(m.module.Tube(), 5u);
}

TEST_F(ZezTimed, InMonitorModeWithAutoNextTheSampleOnlyWastes) {
    P(NVF_MODE).val.u = NVF_MODE_MONITOR;
    P(NVF_AUTO_NEXT).val.u = 1;
    ASSERT_EQ(NVF_MakeSample(dev(), 0), 0);
    ASSERT_TRUE(m.module.WaitForCommand(268, 3, 5000));  // start's waste, collect, waste
    // The module moves on by itself in this mode, so the driver must not send a next command. The
    // 200 ms are real time in which a wrong one could still arrive.
    EXPECT_FALSE(m.module.WaitForCommand(265, 1, 200));
}

TEST_F(ZezTimed, APauseCancelsThePendingSample) {
    ASSERT_EQ(NVF_MakeSample(dev(), 0), 0);
    ASSERT_EQ(NVF_PauseOp(dev(), 0), 0);
    // The timer id is 0 as soon as the pause returns, so the cancelling is not left to a later
    // job.
    EXPECT_EQ(SampleTimer(), 0);
    const size_t valves = m.module.Count(268);
    // 150 ms of real time are well beyond the 54 ms the sample would have lasted, so a timer that
    // had survived would show up in the valve count.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(m.module.Count(268), valves);
    EXPECT_EQ(m.module.Count(265), 0u);
}

}  // namespace
