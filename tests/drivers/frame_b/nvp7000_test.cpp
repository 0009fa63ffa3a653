// The NVP7000 gradient pump against the simulated module: tables, the
// identification's models and submodel, validation of limits and
// composition, initiation, the settings blocks as bytes on the wire, the
// operation command's repeats, the status with reported errors and input
// triggers, the FIFO signals, learn tables on the pump and in files,
// valves, purge and the pressure limits that stop the pump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/gen2_device.h"
#include "drivers/frame_b/nvp7000.h"
#include "foundation/clock.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"
#include "sim/netmod/nvp7000_sim.h"
#include "testdrivers/queued_points.h"

using vsim::netmod::FrameFault;
using vsim::netmod::Nvp7000Sim;

namespace {

// Takes whole numbers so that tests can list bytes above 0x7F without casts, and appends them one
// by one so that zero bytes stay in the string.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

// What the station window was told: device errors and input actions.
struct Station {
    struct Error {
        int severity, code;
        std::wstring text;
    };
    std::vector<Error> errors;
    std::vector<double> marks, starts;
};
// A window procedure has no parameter for the fixture, so what it hears goes into one static
// object shared by all tests. WithStation replaces it with an empty one, and a test that skips
// that call must not rely on its contents.
Station& Told() {
    static Station s;
    return s;
}
LRESULT CALLBACK StationProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == APPM_DEVICEERROR) {
        const auto* r = reinterpret_cast<const DeviceErrorReport*>(lParam);
        // The report's text is copied, with a null text taken as empty, because the tests look at
        // it long after the message was handled. Errors are in the list as soon as the status read
        // returns, with no message loop in between.
        Told().errors.push_back({r->severity, r->code, r->text ? r->text : L""});
        return 0;
    }
    if (msg == APPM_EXTMARK) {
        // Marks and starts carry their time through a pointer in lParam. Unlike the errors they
        // wait in the message queue, so a test sees them only after PumpMessages.
        Told().marks.push_back(DEV_TakeEventTime(reinterpret_cast<double*>(lParam)));
        return 0;
    }
    if (msg == APPM_EXTSTART) {
        Told().starts.push_back(DEV_TakeEventTime(reinterpret_cast<double*>(lParam)));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
// Handles what is queued for this thread's windows and returns when the queue is empty;
// PeekMessageW does not wait, so a test that expects no message cannot hang here.
void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The device is opened here but not initiated, since many tests first change the identity, the
// model or a setting. A test that needs the station's messages calls WithStation before Init,
// because Init already reports the errors that are set.
class Nvp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEV_BuildSignals(m.get()), 0);
        // Only the signals whose points are counted get a queue: the pressure, the first
        // diagnostic channel and the flow.
        for (int i : {NVP_PRESSURE, NVP_DIAG0, NVP_FLOW}) m->params[i].queue = DEV_CreateDataQueue();
        ASSERT_EQ(m->ops.OpOpen(m.get()), 0);
    }
    void TearDown() override {
        if (station_) {
            // The device forgets the window before it is destroyed, so that nothing reported by
            // the Deinit and close below goes to a dead handle.
            m->notifyWnd = nullptr;
            DestroyWindow(station_);
        }
        DeviceProgress progress{1, 0, nullptr};
        NVP_Deinit(m.get(), &progress);
        m->ops.OpClose(m.get());
    }
    void WithStation() {
        // A window class can be registered once per process under one name. The static keeps the
        // first result, and later tests reuse the class instead of failing on a second
        // registration.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = StationProc;
            wc.lpszClassName = L"NvpStation";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        // HWND_MESSAGE makes a message-only window: it receives what the driver sends but is not
        // shown and gets no broadcasts.
        station_ = CreateWindowExW(0, L"NvpStation", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(station_, nullptr);
        m->notifyWnd = station_;
        Told() = Station{};
    }
    int Init() {
        DeviceProgress progress{1, 0, nullptr};
        return m->ops.OpInit(m.get(), &progress);
    }
    int Write(int index, double v) {
        ParamValue pv{};
        // The parameter's type decides which member carries the value. A whole-number parameter
        // gets the double cut to an unsigned number, so indices and switches can be passed as
        // plain literals.
        if (m->params[index].type == DVT_DOUBLE) pv.d = v;
        else pv.u = static_cast<uint32_t>(v);
        return m->ops.OpWrite(m.get(), index, &pv);
    }
    // Like Write, but through OpPreset: the value is kept and goes out with the next write of its
    // block. The tests use it to fill a block before the one write that sends it.
    int Preset(int index, double v) {
        ParamValue pv{};
        if (m->params[index].type == DVT_DOUBLE) pv.d = v;
        else pv.u = static_cast<uint32_t>(v);
        return m->ops.OpPreset(m.get(), index, &pv);
    }
    std::vector<vsim::netmod::Frame> Sent(uint16_t cmd) {
        std::vector<vsim::netmod::Frame> out;
        for (const auto& f : m.module.Requests())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
    std::string LastSent(uint16_t cmd) {
        const auto s = Sent(cmd);
        // back() on an empty vector is undefined, so a command that was never sent gives a marker
        // text, which also makes a failed comparison readable.
        return s.empty() ? std::string("<none>") : s.back().data;
    }
    uint32_t Word(const uint8_t* block, int at) {
        uint32_t v = 0;
        // Copied byte by byte because the offset need not be aligned for a 32-bit read. The word
        // is taken in the host's byte order, unlike the frames, which are high byte first.
        std::memcpy(&v, block + at, 4);
        return v;
    }
    // D and U reach straight into the record. Assigning through them sends no frame and runs no
    // validation, which is how tests put in wrong or foreign values.
    double& D(int i) { return m->params[i].val.d; }
    uint32_t& U(int i) { return m->params[i].val.u; }
    // A new identity of the simulated pump (name, suffix, firmware).
    void Ident(const char* name, const std::string& suffix, uint16_t firmware) {
        // Starting from the present identity keeps the fields that are not arguments here, so only
        // the name, suffix and firmware change.
        vsim::netmod::Gen2Ident id = m.module.Ident();
        id.name = name;
        id.suffix = suffix;
        id.firmware = firmware;
        m.module.SetIdent(id);
    }

    gen2test::OnLoopback<Nvp7000Sim> m{NVP_Create};
    HWND station_ = nullptr;
};

std::wstring EventText(uint32_t word) {
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    DLB_LogEntry e{};
    e.events = word;
    // Column 3 is the details text. Only the event word of the entry is set, so no error or
    // warning texts are appended and the result is the event's own text.
    NVP_LogRowProc(nullptr, b, 3, 0, &e);
    std::wstring s = UTL_GetStrBufTextW(b);
    UTL_FreeStrBufW(b);
    return s;
}

std::wstring StateText(uint32_t state) {
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    // Column 0 takes the state as a number and needs no entry, hence the null.
    NVP_LogRowProc(nullptr, b, 0, state, nullptr);
    std::wstring s = UTL_GetStrBufTextW(b);
    UTL_FreeStrBufW(b);
    return s;
}

}  // namespace

// ---- Tables and identification ----------------------------------------------------------------

TEST_F(Nvp, TablesAndDefaults) {
    EXPECT_EQ(m->paramCount, NVP_PARAM_COUNT);
    EXPECT_EQ(m->actionCount, NVP_ACTION_COUNT);
    // These positions are unused and must keep an empty label. Removing one from the table would
    // shift the index of each parameter after it.
    for (int empty : {1, 21, 23, 53, 58, 66, 67, 68, 69, 70, 76, 77, 80, 89, 93, 97})
        EXPECT_EQ(m->params[empty].label[0], L'\0') << empty;
    struct Rec {
        int index;
        const wchar_t* label;
        uint32_t flags, type;
        uint32_t group;
    };
    // One record or so of each kind is pinned with its flags, type and group. The sums NVP_CONC_A
    // + 3 and NVP_DIAG0 + 5 check that the repeated records lie next to each other, as the loops
    // in this file assume.
    for (const Rec& r : {Rec{NVP_COMPONENTS, L"Components", 0x4002883, DVT_UINT, 5},
                         Rec{NVP_SET_FLOW, L"Set flow", 0x3038AB, DVT_DOUBLE, 0},
                         Rec{NVP_CONC_A + 3, L"Concentration", 0x1030AB, DVT_DOUBLE, 3},
                         Rec{NVP_SOLVENT_A, L"Solvent volume", 0x303801, DVT_DOUBLE, 7},
                         Rec{NVP_PURGE_TIME, L"Purge time", 0x3003, DVT_DOUBLE, 8},
                         Rec{NVP_PRESSURE, L"Pressure", 0x100110, DVT_DOUBLE, 0},
                         Rec{NVP_DIAG0 + 5, L"Signal", 0x300510, DVT_DOUBLE, 0},
                         Rec{NVP_LEARN_TABLE, L"Learn table", 0x4005, DVT_BLOB, 0},
                         Rec{NVP_T_SETALL, L"t_setall", 0x4000, DVT_BLOB, 0}}) {
        EXPECT_STREQ(m->params[r.index].label, r.label) << r.index;
        EXPECT_EQ(m->params[r.index].flags, r.flags) << r.index;
        EXPECT_EQ(m->params[r.index].type, r.type) << r.index;
        EXPECT_EQ(m->params[r.index].group, r.group) << r.index;
    }
    EXPECT_STREQ(m->params[NVP_DIAG0 + 5].suf, L" 2");
    EXPECT_STREQ(m->params[NVP_CONC_A + 1].suf, L" B");
    EXPECT_EQ(m->params[NVP_DIG_OUT].formerIndex, 20);
    EXPECT_EQ(U(NVP_ACT_DIN1), 0x10011u);
    EXPECT_EQ(U(NVP_ACT_DIN2), 0x20001u);
    EXPECT_EQ(U(NVP_ACT_DINJ), 0x30021u);
    EXPECT_EQ(U(NVP_PRESSURE_RATE), 3u);
    EXPECT_STREQ(m->params[NVP_PRESSURE_RATE].guid, L"1");
    EXPECT_EQ(m->params[NVP_T_SETALL].val.blob.len, 1541u);
    EXPECT_EQ(m->params[NVP_T_FIFOST].val.blob.len, 98u);
    // 1042 bytes is the 18-byte header plus 512 points of two bytes, so the record can hold the
    // longest table the driver accepts.
    EXPECT_EQ(m->params[NVP_LEARN_TABLE].val.blob.len, 1042u);
    EXPECT_EQ(m->params[NVP_BOARDS_INFO].val.blob.len, 180u);
    EXPECT_EQ(std::wstring(m->params[NVP_LEARN_TABLE].guid).rfind(L"|Idx;0;0;1|", 0), 0u);
    EXPECT_EQ(m->typeMask, 0x1000002u);
    EXPECT_EQ(m->frameFlags, 1u);
    EXPECT_EQ(m->selfTimed, 1u);
    // Signals: the pressure measured, the others offered.
    ASSERT_EQ(m->signalCount, 8);
    // Only the pressure is on by default. Tests that want a diagnostic channel or the flow have to
    // clear its disabled mark themselves.
    EXPECT_FALSE(m->signals[0].disabled);
    for (int s = 1; s < 8; ++s) EXPECT_TRUE(m->signals[s].disabled) << s;
    DeviceInfo info{};
    ASSERT_EQ(m->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVP7000");
    EXPECT_STREQ(info.title, L"Gradient pump");
    EXPECT_EQ(info.typeMask, static_cast<uint32_t>(DEVT_PUMP));
}

TEST_F(Nvp, IdentificationNamesTheModel) {
    struct Case {
        const char* name;
        const char* suffix;
        int identified;
        uint32_t model, submodel;
    };
    // NVP7011P must not be taken for NVP7011, nor the unknown NVP7011X for the P model. NVP7999
    // falls back to model 0, the suffix digit gives the submodel, and a name of another family
    // leaves the 99 put in below.
    for (const Case& c : {Case{"NVP7011P", "A 0", 1, 7, 0}, Case{"NVP7011X", "A 0", 1, 6, 0},
                          Case{"NVP7011", "A 0", 1, 6, 0}, Case{"NVP703L", "A 0", 1, 9, 0},
                          Case{"NVP7999", "A 0", 1, 0, 0}, Case{"NVP7010", "A 1", 1, 0, 1},
                          Case{"NVP7100", "A  +2", 1, 3, 0}, Case{"NVD7800", "A 0", 0, 99, 0}}) {
        // The suffix is filled with zero bytes to four characters. The min keeps the subtraction
        // from wrapping for "A  +2", which has five characters: 4 - min(4, 5) = 0 bytes are added.
        Ident(c.name, std::string(c.suffix) + std::string(4 - std::min<size_t>(4, std::strlen(c.suffix)), '\0'), 698);
        // Values that no accepted row expects, so that a correct result shows the identification
        // wrote them. The refused name must leave model 99 in place.
        U(NVP_MODEL) = 99;
        U(NVP_T_SUBMODEL) = 7;
        wchar_t model[64] = {}, fw[16] = {};
        ASSERT_EQ(NVP_Identify(m.get(), model, nullptr, fw, nullptr), c.identified) << c.name;
        EXPECT_EQ(U(NVP_MODEL), c.model) << c.name;
        if (!c.identified) continue;
        EXPECT_EQ(U(NVP_T_SUBMODEL), c.submodel) << c.name;
        EXPECT_EQ(std::wstring(model).rfind(std::wstring(c.name, c.name + std::strlen(c.name)) + L"-A", 0), 0u);
        // The firmware number is the version times a hundred: 698 is shown as 6.98 and kept as 698
        // for the driver's own comparisons.
        EXPECT_STREQ(fw, L"6.98");
        EXPECT_EQ(U(NVP_T_FW), 698u);
    }
    // A short reply is no pump.
    Ident("NVP7010", std::string("A 0\0", 4), 698);
    m.module.SetIdentReplySize(49);
    EXPECT_EQ(NVP_Identify(m.get(), nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Nvp, AFailedIdentificationIsAskedOnceMore) {
    // The time scale shrinks the driver's waits and the short timeout ends each silent request
    // soon. The scale is not part of the device, so it is put back to 1 at the end for the tests
    // that follow.
    DRV_SetTimeScale(0.05);
    m->link.timeout = 100;
    // One silence is covered by the second request, hence two frames. With two silences both
    // attempts are used up and the pump counts as not identified.
    m.module.SetFault(0x0000, FrameFault::Silent().Times(1));
    EXPECT_EQ(NVP_Identify(m.get(), nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Sent(0x0000).size(), 2u);
    m.module.SetFault(0x0000, FrameFault::Silent().Times(2));
    EXPECT_EQ(NVP_Identify(m.get(), nullptr, nullptr, nullptr, nullptr), 0);
    DRV_SetTimeScale(1);
}

// ---- Validation ----------------------------------------------------------------------------------

TEST_F(Nvp, ValidationFollowsTheModelLimits) {
    struct Case {
        uint32_t model, submodel, fw;
        double maxFlow, maxPressure, volumeCeiling;
    };
    // Submodel 1 raises model 0 from 40 to 60 MPa but leaves model 4 at 15. For model 8 the volume
    // ceiling rises tenfold between firmware 660 and 661, and model 9 has the high ceiling even
    // with firmware 0. The unknown model 20 gets the limits of model 0.
    for (const Case& c : {Case{0, 0, 698, 10, 40, 10000}, Case{0, 1, 698, 10, 60, 10000},
                          Case{8, 0, 660, 1000, 15, 10000}, Case{8, 0, 661, 1000, 15, 100000},
                          Case{9, 0, 0, 3000, 5, 100000}, Case{4, 1, 698, 300, 15, 10000},
                          Case{20, 0, 698, 10, 40, 10000}}) {
        U(NVP_MODEL) = c.model;
        U(NVP_T_SUBMODEL) = c.submodel;
        U(NVP_T_FW) = c.fw;
        // A wrong port is put in first, so that 10001 afterwards can only come from the
        // validation.
        m->link.port = 1;
        NVP_Validate(m.get(), -1);
        EXPECT_EQ(m->link.port, 10001);
        EXPECT_DOUBLE_EQ(m->params[NVP_SET_FLOW].max.d, c.maxFlow) << c.model;
        EXPECT_DOUBLE_EQ(m->params[NVP_HIGH_FLOW].max.d, c.maxFlow) << c.model;
        for (int i : {NVP_SET_PRESSURE, NVP_LOW_LIMIT, NVP_HIGH_LIMIT})
            EXPECT_DOUBLE_EQ(m->params[i].max.d, c.maxPressure) << c.model << " " << i;
        // The casts give the list elements one type, int; an enumerator beside a sum would leave
        // the braces without a common type.
        for (int i : {int(NVP_SOLVENT_LIMIT), NVP_SOLVENT_A + 0, NVP_SOLVENT_A + 3})
            EXPECT_DOUBLE_EQ(m->params[i].max.d, c.volumeCeiling) << c.model << " fw " << c.fw;
        EXPECT_EQ(DPF_GETDECIMALS(m->params[NVP_SET_FLOW].flags), 3u);
        EXPECT_EQ(DPF_GETDECIMALS(m->params[NVP_SET_PRESSURE].flags), 1u);
    }
}

TEST_F(Nvp, ValidationKeepsTheCompositionAtAHundred) {
    struct Case {
        uint32_t components;
        int edited;
        double in[4];
        double out[4];
        int result;
    };
    // NVP_COMPONENTS is an index, so 1 means two solvents. The edited one is kept and the others
    // share the rest in order: with B edited in {50, 70, 10, 0}, B keeps 70, A is cut from 50 to
    // 30 and nothing is left for C. An entry of 130 is held to 100.
    const Case cases[] = {
        {1, NVP_CONC_A, {70, 0, 0, 0}, {70, 30, 0, 0}, 0},
        {1, NVP_CONC_A, {130, 0, 0, 0}, {100, 0, 0, 0}, 0},
        {0, -1, {20, 30, 40, 10}, {100, 0, 0, 0}, 0},
        {3, NVP_CONC_A + 2, {20, 30, 40, 10}, {20, 30, 40, 10}, 1},
        {3, NVP_CONC_A + 1, {50, 70, 10, 0}, {30, 70, 0, 0}, 0},
        {2, NVP_CONC_A + 2, {NAN, 10, 50, 0}, {0, 10, 50, 0}, 0},
    };
    for (const Case& c : cases) {
        U(NVP_MODEL) = 0;
        U(NVP_COMPONENTS) = c.components;
        for (int i = 0; i < 4; ++i) D(NVP_CONC_A + i) = c.in[i];
        // The result tells whether anything had to be changed: 1 when the values were already
        // right, as in the fourth row, and 0 when the validation corrected them.
        EXPECT_EQ(NVP_Validate(m.get(), c.edited), c.result) << c.components << " " << c.edited;
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            // Only NaN differs from itself, so the extra 40 applies to the last row alone: A was
            // not a number, and the mixture is filled up with 100 - 10 - 50 = 40.
            EXPECT_NEAR(D(NVP_CONC_A + i), c.out[i] + (i == 0 && c.out[0] == 0 && c.in[0] != c.in[0] ? 40 : 0), 1e-9)
                << c.components << " " << i;
            sum += D(NVP_CONC_A + i);
        }
        EXPECT_NEAR(sum, 100, 1e-9);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t f = m->params[NVP_CONC_A + static_cast<int>(i)].flags & 0x43u;
            // The flags follow the number of solvents. Those in use show 0x3 under the mask and
            // the rest 0x41. With a single solvent even A gets 0x41, since its share is fixed at
            // 100.
            EXPECT_EQ(f, c.components > 0 && i <= c.components ? 0x3u : 0x41u) << c.components << " " << i;
        }
    }
}

TEST_F(Nvp, SingleComponentModelsAreHeldToOneSolvent) {
    // Models 6 and 7 get settings that only a gradient pump may have, and the validation must take
    // them all back: two solvents, compensation, leakage and the low pressure limit.
    for (uint32_t model : {6u, 7u}) {
        U(NVP_MODEL) = model;
        U(NVP_COMPONENTS) = 2;
        D(NVP_CONC_A) = 40;
        D(NVP_CONC_A + 1) = 60;
        U(NVP_COMPENSATION) = 2;
        U(NVP_LEAKAGE) = 1;
        D(NVP_LOW_LIMIT) = 3;
        EXPECT_EQ(NVP_Validate(m.get(), -1), 0);
        EXPECT_EQ(U(NVP_COMPONENTS), 0u);
        EXPECT_DOUBLE_EQ(D(NVP_CONC_A), 100);
        EXPECT_DOUBLE_EQ(D(NVP_CONC_A + 1), 0);
        EXPECT_EQ(U(NVP_COMPENSATION), 0u);
        EXPECT_EQ(U(NVP_LEAKAGE), 0u);
        EXPECT_DOUBLE_EQ(D(NVP_LOW_LIMIT), 0);
        // The two models differ here: model 7 offers its pressure as a signal and model 6 does
        // not.
        EXPECT_EQ((m->params[NVP_PRESSURE].flags & DPF_SIGNAL) != 0, model == 7);
        EXPECT_EQ(NVP_Validate(m.get(), -1), 1) << "nothing left to correct";
    }
}

TEST(NvpNormalize, TheRuleOnPercentsAndTenths) {
    struct Case {
        uint32_t n;
        int edited;
        double in[4], out[4];
    };
    // Here n is the number of solvents, not an index. For {50, 40, 30, 20} with D edited, D keeps
    // 20, A its 50, B gets the remaining 30 and C nothing. A shortfall is filled up, as the 70 for
    // D shows, and shares beyond n become 0. An edited index outside the range, 9, still gives a
    // valid mixture.
    const Case cases[] = {
        {2, 1, {100, 30, 0, 0}, {70, 30, 0, 0}},  {2, 0, {30, 10, 5, 5}, {30, 70, 0, 0}},
        {4, 3, {50, 40, 30, 20}, {50, 30, 0, 20}}, {4, 2, {-5, 10, 20, 0}, {0, 10, 20, 70}},
        {1, 0, {60, 20, 0, 0}, {100, 0, 0, 0}},   {3, 9, {10, 10, 150, 0}, {0, 0, 100, 0}},
    };
    for (const Case& c : cases) {
        double v[4];
        // The function works in place and the table is constant, so each row is normalised in a
        // copy.
        std::memcpy(v, c.in, sizeof v);
        ASSERT_EQ(NVP_NormalizeConc(c.n, v, c.edited), 0);
        uint16_t t[4];
        // The second version works in whole tenths of a percent, the unit used on the wire: 70
        // becomes 700. A negative share is set to 0 first because an unsigned number cannot hold
        // it. Both versions must come to the same mixture.
        for (int i = 0; i < 4; ++i) t[i] = static_cast<uint16_t>(c.in[i] < 0 ? 0 : c.in[i] * 10);
        ASSERT_EQ(NVP_NormalizeConcTenths(c.n, t, c.edited), 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(v[i], c.out[i]) << c.n << "/" << c.edited << " " << i;
            EXPECT_EQ(t[i], static_cast<uint16_t>(c.out[i] * 10)) << c.n << "/" << c.edited << " " << i;
        }
    }
}

// ---- Initiation -----------------------------------------------------------------------------------

TEST_F(Nvp, InitiationChecksTheModelAndReadsWhatThePumpKeeps) {
    // The simulated pump identifies as model 0. A device configured as 3 is refused, and the
    // configured value stays as it was, so that the mismatch is not hidden at the next attempt.
    U(NVP_MODEL) = 3;
    EXPECT_EQ(Init(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(U(NVP_MODEL), 3u);
    U(NVP_MODEL) = 0;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(U(NVP_T_FW), 698u);
    // Purge limits from the pump's limits block.
    EXPECT_DOUBLE_EQ(m->params[NVP_PURGE_FLOW].min.d, 0.1);
    EXPECT_DOUBLE_EQ(m->params[NVP_PURGE_FLOW].max.d, 10);
    EXPECT_DOUBLE_EQ(m->params[NVP_PURGE_PRESSURE].max.d, 2);
    const auto* limits = static_cast<const uint8_t*>(m->params[NVP_LIMITS_INFO].val.blob.data);
    EXPECT_EQ(Word(limits, 0), 10000u);
    // The gradient flag, safe start from firmware 6.98, the valve map.
    const auto* s = static_cast<const uint8_t*>(m->params[NVP_T_SETALL].val.blob.data);
    EXPECT_EQ(Word(s, NVPS_GRADIENT_PUMP), 1u);
    EXPECT_EQ(Word(s, NVPS_SAFESTART), 1u);
    EXPECT_EQ(std::string(static_cast<const char*>(m->params[NVP_VALVE_MAP].val.blob.data), 8),
              Bytes({4, 0, 1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(m->params[NVP_VALVE_MAP].status, 0u);
    // Without a compensation file the permanent table is read.
    const auto* t = static_cast<const NvpLearnTable*>(m->params[NVP_LEARN_TABLE].val.blob.data);
    // Memory 1 is the pump's permanent table and memory 0 the one a file is loaded into. Pressure
    // is in hundredths of MPa and flow in thousandths of ml/min: 1500 is 15.00 and 2500 is 2.500.
    EXPECT_EQ(t->memIndex, 1);
    EXPECT_EQ(t->pressure, 1500);
    EXPECT_EQ(t->flow, 2500u);
    EXPECT_EQ(t->length, 128);
    EXPECT_EQ(U(NVP_SWITCH_VALVE), 3u);
    EXPECT_NE(NVP_LogList(m.get()), nullptr);
    // Boards: the main board's name, hardware and firmware texts.
    const auto* boards = static_cast<const char*>(m->params[NVP_BOARDS_INFO].val.blob.data);
    EXPECT_GT(std::strlen(boards + 16), 0u);
    EXPECT_NE(std::string(boards + 24).find('.'), std::string::npos);
    // No initial pump state was chosen, so the initiation must not send the operation command; a
    // pump that is already running keeps running.
    EXPECT_TRUE(Sent(0x0123).empty()) << "the pump's state is left as it is";
    EXPECT_EQ(Sent(0x01A5).size(), 1u);
    EXPECT_EQ(Sent(0x0F01).size(), 1u);
}

TEST_F(Nvp, InitiationFailures) {
    // Three stages can fail, each with its own code: a foreign name gives ERROR_FILE_INVALID, a
    // wrong model ERROR_INVALID_PARAMETER, and a status reply cut to 30 bytes ERROR_ACCESS_DENIED.
    Ident("NVO7080", std::string("A 0\0", 4), 698);
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
    Ident("NVP7010", std::string("A 0\0", 4), 698);
    m.module.SetFault(0x0120, FrameFault::ShortData(30).Times(1));
    EXPECT_EQ(Init(), ERROR_ACCESS_DENIED);
    // An initial pump state: the run goes out with safe start.
    U(NVP_INIT_PUMP) = 1;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(m.module.Operations(), std::vector<uint8_t>{NVP_OP_SAFESTART});
    // The final state acts in Deinit: 2 stops the pump there. The log list belongs to the
    // initiated device and is gone afterwards.
    U(NVP_FINAL_PUMP) = 2;
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(NVP_Deinit(m.get(), &progress), 0);
    EXPECT_EQ(m.module.Operations().back(), NVP_OP_STOP);
    EXPECT_EQ(NVP_LogList(m.get()), nullptr);
}

TEST_F(Nvp, SafeStartDependsOnFirmware) {
    struct Case {
        uint16_t fw;
        uint32_t use;
        uint8_t op;
    };
    // The rule is not a single threshold. 515 can start safely, 560 and 564 cannot, and from 565
    // it works again, while 514 is too old. With the setting off, a plain run goes out even on
    // 698.
    for (const Case& c : {Case{515, 1, NVP_OP_SAFESTART}, Case{560, 1, NVP_OP_RUN}, Case{564, 1, NVP_OP_RUN},
                          Case{565, 1, NVP_OP_SAFESTART}, Case{698, 0, NVP_OP_RUN}, Case{514, 1, NVP_OP_RUN}}) {
        Ident("NVP7010", std::string("A 0\0", 4), c.fw);
        ASSERT_EQ(Init(), 0) << c.fw;
        // Set after Init, directly in the record, so that the write below decides with this value
        // and the firmware just read.
        U(NVP_SAFE_START) = c.use;
        ASSERT_EQ(Write(NVP_PUMP, 1), 0);
        EXPECT_EQ(m.module.Operations().back(), c.op) << c.fw;
        // The pump is stopped so that the next round starts from a standing pump.
        ASSERT_EQ(Write(NVP_PUMP, 0), 0);
    }
}

TEST_F(Nvp, PauseRemembersTheRunningState) {
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Write(NVP_PUMP, 1), 0);
    // 0 pauses and 1 resumes. The pause stores in NVP_T_PAUSE whether the pump was running, and
    // the resume starts it again only if it was.
    ASSERT_EQ(NVP_Pause(m.get(), 0), 0);
    EXPECT_FALSE(m.module.RunningNow());
    EXPECT_EQ(U(NVP_T_PAUSE), 1u);
    ASSERT_EQ(NVP_Pause(m.get(), 1), 0);
    EXPECT_TRUE(m.module.RunningNow());
    // Paused while stopped: the resume sends nothing.
    ASSERT_EQ(Write(NVP_PUMP, 0), 0);
    ASSERT_EQ(NVP_Pause(m.get(), 0), 0);
    // The count is taken after the pause, which may itself send a stop, so it measures the resume
    // alone.
    const size_t ops = m.module.Operations().size();
    ASSERT_EQ(NVP_Pause(m.get(), 1), 0);
    EXPECT_EQ(m.module.Operations().size(), ops);
    // A code other than pause and resume is accepted and returns 0. The critical stop below does
    // not go through the pause at all and sends the stop operation.
    EXPECT_EQ(NVP_Pause(m.get(), 5), 0);
    ASSERT_EQ(m->ops.OpCriticalStop(m.get(), 0), 0);
    EXPECT_EQ(m.module.Operations().back(), NVP_OP_STOP);
}

// ---- Settings blocks on the wire ------------------------------------------------------------------

TEST_F(Nvp, ConcentrationsGoOutNormalisedAsOneBlock) {
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Write(NVP_COMPONENTS, 1), 0);
    // The solvents are sent as a bit mask: index 1 is A and B, 0x03.
    EXPECT_EQ(LastSent(0x0163), Bytes({0, 0x03, 0}));
    Preset(NVP_CONC_A, 100);
    ASSERT_EQ(Write(NVP_CONC_A + 1, 30), 0);
    // Writing B = 30 beside A = 100 takes A down to 70 before the block is sent. In tenths of a
    // percent that is 700 = 0x02BC and 300 = 0x012C, with zeros for C and D.
    EXPECT_EQ(LastSent(0x0189), Bytes({0x02, 0xBC, 0x01, 0x2C, 0, 0, 0, 0}));
    const auto c = m.module.Concentrations();
    EXPECT_EQ(c[0], 700);
    EXPECT_EQ(c[1], 300);
    // A group write: A to C preset, D sends all four.
    ASSERT_EQ(Write(NVP_COMPONENTS, 3), 0);
    Preset(NVP_CONC_A, 10);
    Preset(NVP_CONC_A + 1, 20);
    Preset(NVP_CONC_A + 2, 30);
    // The three presets above may leave a sum below 100, so they must not reach the pump. The
    // count shows that just one frame goes out, with the complete mixture of 10, 20, 30 and 40.
    const size_t before = Sent(0x0189).size();
    ASSERT_EQ(Write(NVP_CONC_A + 3, 40), 0);
    EXPECT_EQ(Sent(0x0189).size(), before + 1);
    EXPECT_EQ(LastSent(0x0189), Bytes({0, 100, 0, 200, 0x01, 0x2C, 0x01, 0x90}));
    // Solvents are numbered 0 to 3, so 4 is refused.
    EXPECT_EQ(NVP_WriteConcentration(m.get(), 1, 4, 10), ERROR_INVALID_PARAMETER);
}

TEST_F(Nvp, SettingsBlocksAsBytes) {
    ASSERT_EQ(Init(), 0);
    // Gradient: components index 2 is the mask 0x07; cycles index 3 the code 4.
    ASSERT_EQ(Write(NVP_COMPONENTS, 2), 0);
    EXPECT_EQ(LastSent(0x0163), Bytes({0, 0x07, 0}));
    ASSERT_EQ(Write(NVP_GRAD_CYCLES, 3), 0);
    EXPECT_EQ(LastSent(0x0163), Bytes({0, 0x07, 4}));
    ASSERT_EQ(NVP_Read(m.get(), NVP_GRAD_CYCLES), 0);
    // The read turns code 4 back into index 3 and the mask 0x07 into index 2, so a block read
    // after a write leaves the records unchanged.
    EXPECT_EQ(U(NVP_GRAD_CYCLES), 3u);
    EXPECT_EQ(U(NVP_COMPONENTS), 2u);
    // Mode block: pulsation, solvent limit as mantissa and exponent.
    Preset(NVP_MAX_PULSATION, 1.5);
    Preset(NVP_MODE, 1);
    Preset(NVP_COMPENSATION, 2);
    ASSERT_EQ(Write(NVP_SOLVENT_LIMIT, 100000), 0);
    // The pulsation 1.5 is sent as 150. The limit 100000 does not fit into two bytes, so it goes
    // out as 10000 = 0x2710 with the exponent 1.
    EXPECT_EQ(LastSent(0x0169), Bytes({0, 150, 0x27, 0x10, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0}));
    // 65535 is the largest value that still fits into two bytes, so it is sent unchanged with the
    // exponent 0 and read back exactly.
    ASSERT_EQ(Write(NVP_SOLVENT_LIMIT, 65535), 0);
    EXPECT_EQ(LastSent(0x0169).substr(2, 3), Bytes({0xFF, 0xFF, 0}));
    ASSERT_EQ(Write(NVP_VALVE_AUTOCLOSE, 1), 0);
    EXPECT_EQ(LastSent(0x0169)[12], 1);
    ASSERT_EQ(NVP_Read(m.get(), NVP_MODE), 0);
    EXPECT_DOUBLE_EQ(D(NVP_SOLVENT_LIMIT), 65535);
    EXPECT_DOUBLE_EQ(D(NVP_MAX_PULSATION), 1.5);
    EXPECT_EQ(U(NVP_COMPENSATION), 2u);
    // Purge: flow x 1000, pressure x 100, whole minutes.
    Preset(NVP_PURGE_FLOW, 5.5);
    Preset(NVP_PURGE_PRESSURE, 1.25);
    ASSERT_EQ(Write(NVP_PURGE_TIME, 3), 0);
    // 5.5 * 1000 = 5500 = 0x157C in four bytes, 1.25 * 100 = 125 in two, and the minutes in one.
    EXPECT_EQ(LastSent(0x0161), Bytes({0, 0, 0x15, 0x7C, 0, 125, 3}));
    ASSERT_EQ(NVP_Read(m.get(), NVP_PURGE_TIME), 0);
    EXPECT_DOUBLE_EQ(D(NVP_PURGE_TIME), 3.0);
    EXPECT_DOUBLE_EQ(D(NVP_PURGE_FLOW), 5.5);
    // Pressure limits: both go out.
    Preset(NVP_LOW_LIMIT, 0.5);
    ASSERT_EQ(Write(NVP_HIGH_LIMIT, 35.004), 0);
    // Pressures are sent in hundredths of MPa, so 35.004 rounds to 3500 = 0x0DAC. The low limit of
    // 0.5 goes along as 50, although only the high one was written.
    EXPECT_EQ(LastSent(0x0185), Bytes({0, 50, 0x0D, 0xAC}));
    EXPECT_EQ(NVP_WritePressureLimit(m.get(), 1, 2, 1), ERROR_INVALID_PARAMETER);
    // Display: brightness index + 1, the other bytes as preset.
    Preset(NVP_BEEP_MODE, 5);
    Preset(NVP_LEAKAGE, 1);
    ASSERT_EQ(Write(NVP_BRIGHTNESS, 7), 0);
    EXPECT_EQ(LastSent(0x0167), Bytes({8, 5, 0, 0, 1, 0}));
    // I/O, solvents, flow, pressure, rate, outputs.
    ASSERT_EQ(Write(NVP_CFG_DIN2, 2), 0);
    EXPECT_EQ(LastSent(0x0171), Bytes({0, 0, 2, 0}));
    ASSERT_EQ(Write(NVP_SOLVENT_A + 1, 250.0005), 0);
    // Each solvent takes four bytes, so B starts at offset 4. 250.0005 is 250000.5 thousandths and
    // rounds up to 250001 = 0x03D091.
    EXPECT_EQ(LastSent(0x01A3).substr(4, 4), Bytes({0, 0x03, 0xD0, 0x91}));
    ASSERT_EQ(Write(NVP_SET_FLOW, 1.2345), 0);
    // 1.2345 is 1234.5 thousandths and is rounded to 1235 = 0x04D3, which is why 1.235 is read
    // back.
    EXPECT_EQ(LastSent(0x0181), Bytes({0, 0, 0x04, 0xD3}));
    ASSERT_EQ(NVP_Read(m.get(), NVP_SET_FLOW), 0);
    EXPECT_DOUBLE_EQ(D(NVP_SET_FLOW), 1.235);
    ASSERT_EQ(Write(NVP_SET_PRESSURE, 12.5), 0);
    EXPECT_EQ(LastSent(0x0183), Bytes({0x04, 0xE2}));
    ASSERT_EQ(Write(NVP_PRESSURE_RATE, 9), 0);
    // Index 9 is beyond the table, so the last rate is sent: 0x01F4 = 500.
    EXPECT_EQ(LastSent(0x01A9), Bytes({0x01, 0xF4}));
    ASSERT_EQ(Write(NVP_DIG_OUT, 1), 0);
    EXPECT_EQ(LastSent(0x01A7), Bytes({0, 1, 0, 0}));
    ASSERT_EQ(Write(NVP_HIGH_FLOW, 8), 0);
    EXPECT_EQ(LastSent(0x018D), Bytes({0, 0, 0x1F, 0x40}));
    // Safe start is a setting of the driver: the write succeeds, and the value counts at the next
    // start. The status can only be read, so writing it is refused.
    EXPECT_EQ(Write(NVP_SAFE_START, 0), 0);
    EXPECT_EQ(Write(NVP_STATUS, 0), ERROR_INVALID_FUNCTION);
}

TEST_F(Nvp, ReadsStampEveryRecordOfTheirBlock) {
    ASSERT_EQ(Init(), 0);
    struct Case {
        uint16_t reply;
        uint64_t value;
        int at, width;
        int record;
        double expected;
    };
    // Reply fields patched: rates to the next table entry, volumes, limits.
    for (const Case& c : {Case{0x01A8, 1000, 0, 2, NVP_PRESSURE_RATE, 8}, Case{0x01A8, 7, 0, 2, NVP_PRESSURE_RATE, 3},
                          Case{0x01A8, 1, 0, 2, NVP_PRESSURE_RATE, 0}, Case{0x0184, 4000, 2, 2, NVP_HIGH_LIMIT, 40},
                          Case{0x0166, 3, 0, 1, NVP_BRIGHTNESS, 2}}) {
        // The three arguments are offset, value and width in bytes. The patch applies to one
        // reply, so each row changes a single field of an otherwise valid block.
        m.module.SetFault(c.reply, FrameFault::PatchNum(c.at, c.value, c.width).Times(1));
        const double before = CLK_NowMs();
        ASSERT_EQ(NVP_Read(m.get(), c.record), 0) << c.reply;
        // A rate takes the next higher table entry, so 7 gives index 3, and 1000, above the table,
        // gives the last index 8. The limit 4000 is 40.00 MPa, and the brightness code 3 is index
        // 2.
        EXPECT_DOUBLE_EQ(DRV_LoadValue(&m->params[c.record]), c.expected) << c.reply;
        EXPECT_GE(m->params[c.record].time, before);
        EXPECT_EQ(m->params[c.record].status, 0u);
    }
    // A short reply gives 1 to every record of the block and keeps values.
    D(NVP_PURGE_FLOW) = 7;
    m.module.SetFault(0x0160, FrameFault::ShortData(6).Times(1));
    EXPECT_EQ(NVP_Read(m.get(), NVP_PURGE_PRESSURE), ERROR_INVALID_FUNCTION);
    // The three purge settings share one reply, so asking for one of them and failing marks all
    // three.
    for (int i : {NVP_PURGE_FLOW, NVP_PURGE_PRESSURE, NVP_PURGE_TIME}) EXPECT_EQ(m->params[i].status, 1u);
    EXPECT_DOUBLE_EQ(D(NVP_PURGE_FLOW), 7);
    // An unlisted reply status is 1.
    m.module.SetFault(0x0170, FrameFault::Status(0x8003).Times(1));
    EXPECT_EQ(NVP_Read(m.get(), NVP_CFG_AIN), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(m->params[NVP_CFG_DOUT].status, 1u);
    // Information blocks.
    ASSERT_EQ(NVP_Read(m.get(), NVP_CALIB_INFO), 0);
    // The block is already converted from the wire: signed 16-bit numbers in the host's order, so
    // that -200 can be read directly.
    const auto* cal = static_cast<const int16_t*>(m->params[NVP_CALIB_INFO].val.blob.data);
    EXPECT_EQ(cal[0], -200);
    EXPECT_EQ(cal[2], 1003);
    EXPECT_EQ(cal[6], 1480);
    for (int i : {NVP_DEVICE_DIAG, NVP_PUMP_DIAG, NVP_PARTS_INFO, NVP_ETHERNET_INFO, NVP_USER_SPEC})
        EXPECT_EQ(NVP_Read(m.get(), i), 0) << i;
    EXPECT_EQ(NVP_Read(m.get(), NVP_T_FW), ERROR_INVALID_FUNCTION);
}

TEST_F(Nvp, OldFirmwareUsesTheShortModeBlockAndNoHighFlowLimit) {
    // Firmware 147 is too old for the long mode block 0x0169. A setting that exists only there,
    // such as the valve autoclose, is refused without sending either form of the block.
    Ident("NVP7010", std::string("A 0\0", 4), 147);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Write(NVP_VALVE_AUTOCLOSE, 1), ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(Sent(0x0169).empty());
    EXPECT_TRUE(Sent(0x0165).empty());
    Preset(NVP_MAX_PULSATION, 2);
    Preset(NVP_COMPENSATION, 1);
    ASSERT_EQ(Write(NVP_MODE, 1), 0);
    // The short block has six bytes and no solvent limit. The pulsation 2 still goes out as 200,
    // followed by the mode and the compensation.
    EXPECT_EQ(LastSent(0x0165), Bytes({0, 200, 1, 0, 1, 0}));
    U(NVP_SOLVENT_LIMIT_USE) = 2;
    ASSERT_EQ(NVP_Read(m.get(), NVP_MODE), 0);
    // The short reply says nothing about the limit's use, so the read sets it to 0 and does not
    // leave the old 2 standing.
    EXPECT_EQ(U(NVP_SOLVENT_LIMIT_USE), 0u);
    EXPECT_EQ(U(NVP_COMPENSATION), 1u);
    // The high-flow limit is accepted in both directions on old firmware, but no frame may go out,
    // because the command does not exist for it.
    ASSERT_EQ(NVP_Read(m.get(), NVP_HIGH_FLOW), 0);
    ASSERT_EQ(Write(NVP_HIGH_FLOW, 5), 0);
    EXPECT_TRUE(Sent(0x018C).empty());
    EXPECT_TRUE(Sent(0x018D).empty());
}

TEST_F(Nvp, AnOperationIsRepeatedForASecondWhileThePumpIsBusy) {
    DRV_SetTimeScale(0.05);
    ASSERT_EQ(Init(), 0);
    // 0x8003 is the busy answer. Three of them and then success make four requests, and the caller
    // is told only of the success.
    m.module.SetFault(0x0123, FrameFault::Status(0x8003).Times(3));
    EXPECT_EQ(NVP_Action(m.get(), NVP_ACT_CLOSEVALVES), 0);
    EXPECT_EQ(Sent(0x0123).size(), 4u);
    EXPECT_TRUE(m.module.ValvesClosed());
    m.module.SetFault(0x0123, FrameFault::Status(0x8003));
    EXPECT_EQ(NVP_Action(m.get(), NVP_ACT_STOPSOUND), ERROR_INVALID_FUNCTION);
    // The record still holds the four requests from before, so more than six means at least three
    // new ones: the driver went on asking before it gave up with ERROR_INVALID_FUNCTION.
    EXPECT_GT(Sent(0x0123).size(), 6u);
    // Any other refusal ends the repeats at once.
    const size_t sent = Sent(0x0123).size();
    // With no count this status would answer each repeat, so a count of just one more request
    // proves that the driver did not try again.
    m.module.SetFault(0x0123, FrameFault::Status(0x8006));
    EXPECT_EQ(NVP_Action(m.get(), NVP_ACT_QUIT), ERROR_INVALID_OPERATION);
    EXPECT_EQ(Sent(0x0123).size(), sent + 1);
    DRV_SetTimeScale(1);
    EXPECT_EQ(NVP_Action(m.get(), 11), ERROR_INVALID_FUNCTION);
}

// ---- Status, errors and inputs --------------------------------------------------------------------

TEST_F(Nvp, StatusRecords) {
    ASSERT_EQ(Init(), 0);
    // 65535 is full scale, 10000 mV, and 32768 further down is half of it, 5000.08.
    m.module.SetAnalogRaw(65535);
    m.module.SetProgramStatus(20);
    uint32_t state = 0;
    ASSERT_EQ(NVP_ReadStatus(m.get(), &state), 0);
    // 0x80 is a pump that is ready but stands still; running adds 0x40 and gives 0xC0. NVP_PUMP is
    // derived from that bit on each read.
    EXPECT_EQ(state, 0x80u);
    EXPECT_EQ(U(NVP_PUMP), 0u);
    EXPECT_DOUBLE_EQ(D(NVP_ANALOG_IN), 10000);
    EXPECT_EQ(U(NVP_PROG_STATUS), 20u);
    EXPECT_DOUBLE_EQ(D(NVP_CONC_A), 100);
    m.module.SetAnalogRaw(32768);
    ASSERT_EQ(Write(NVP_PUMP, 1), 0);
    m.module.AdvanceClock(3000);
    ASSERT_EQ(NVP_Read(m.get(), NVP_STATUS), 0);
    EXPECT_EQ(U(NVP_STATUS), 0xC0u);
    EXPECT_EQ(U(NVP_PUMP), 1u);
    EXPECT_NEAR(D(NVP_ANALOG_IN), 5000.08, 0.01);
    EXPECT_NEAR(D(NVP_FLOW), 1.0, 0.002);
    // A status reply of 35 bytes: 1, values kept, status 1 everywhere.
    m.module.SetFault(0x0120, FrameFault::ShortData(35).Times(1));
    // A status reply needs 36 bytes. At 35 nothing is decoded: the values stay and every record
    // filled from the status gets the status 1.
    EXPECT_EQ(NVP_ReadStatus(m.get(), nullptr), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(U(NVP_PUMP), 1u);
    for (int i : {int(NVP_STATUS), int(NVP_ERRORS), int(NVP_FLOW), NVP_CONC_A + 3, int(NVP_PROG_STATUS)}) EXPECT_EQ(m->params[i].status, 1u);
    // Old firmware never shows a program status.
    Ident("NVP7010", std::string("A 0\0", 4), 309);
    // The simulator still reports program status 20, so the 0 below comes from the driver's check
    // of the firmware.
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    EXPECT_EQ(U(NVP_PROG_STATUS), 0u);
}

TEST_F(Nvp, NewErrorsAreReportedOnceWithTheirSeverity) {
    WithStation();
    ASSERT_EQ(Init(), 0);
    m.module.SetErrors((1ull << 28) | (1ull << 5));
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    // The messages are counted without pumping, so the reports have to arrive during the status
    // read itself.
    ASSERT_EQ(Told().errors.size(), 2u);
    EXPECT_EQ(Told().errors[0].code, 28) << "the gravest first";
    EXPECT_EQ(Told().errors[0].severity, 4);
    EXPECT_EQ(Told().errors[0].text, L"Pressure under low limit!");
    EXPECT_EQ(Told().errors[1].code, 5);
    EXPECT_EQ(Told().errors[1].severity, 3);
    EXPECT_EQ(m->params[NVP_T_TOPERROR].val.i, 28);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    EXPECT_EQ(Told().errors.size(), 2u) << "a bit that stays set is not reported again";
    // Gone and back: reported again; a new initiation reports what is set.
    m.module.SetErrors(1ull << 5);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    m.module.SetErrors((1ull << 28) | (1ull << 5));
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    EXPECT_EQ(Told().errors.size(), 3u);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Told().errors.size(), 5u);
}

TEST_F(Nvp, InputsBecomeStationActions) {
    WithStation();
    ASSERT_EQ(Init(), 0);
    // Marks and starts are queued messages. Without emptying the queue first the two checks below
    // would pass even if the initiation had fired an input.
    PumpMessages();
    EXPECT_TRUE(Told().marks.empty()) << "the first level after the initiation is no edge";
    EXPECT_TRUE(Told().starts.empty());
    // A 0 bit is an active input; the inverted level going down fires the
    // default words (DIN1 marks, DINJ starts) at the status time.
    m.module.SetInputs(0x06);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    PumpMessages();
    EXPECT_TRUE(Told().marks.empty());
    // 0x06 pulls bit 0, DIN1, to active and fires nothing; going back to 0x07 releases it, and
    // that edge gives the mark.
    m.module.SetInputs(0x07);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    PumpMessages();
    ASSERT_EQ(Told().marks.size(), 1u);
    // The time sent with the mark is that of the input record, cut to whole milliseconds, so the
    // expected value is cut in the same way.
    EXPECT_EQ(Told().marks[0], static_cast<double>(static_cast<int64_t>(m->params[NVP_DIG_IN].time)));
    // DIN2 has no action; DINJ starts.
    for (uint8_t level : {0x05, 0x07, 0x03, 0x07}) {
        // 0x05 and back is a pulse on bit 1, DIN2, and 0x03 and back one on bit 2, DINJ. Each
        // level needs its own status read, or the edge between two levels would be missed.
        m.module.SetInputs(level);
        ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    }
    PumpMessages();
    EXPECT_EQ(Told().marks.size(), 1u);
    EXPECT_EQ(Told().starts.size(), 1u);
}

TEST_F(Nvp, PressureComesFromTheStatusOnlyWhileItsSignalIsOff) {
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Write(NVP_PUMP, 1), 0);
    m.module.AdvanceClock(5000);
    // -1 is a value the pump does not report here. It survives the status read as long as the
    // signal is on, because the FIFO is then the pressure's only source.
    D(NVP_PRESSURE) = -1;
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    EXPECT_DOUBLE_EQ(D(NVP_PRESSURE), -1);
    m->signals[0].disabled = 1;
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    // The simulated column gives 5 MPa per ml/min, so about 5 MPa at 1 ml/min. The wide tolerance
    // leaves room for the pulsation.
    EXPECT_NEAR(D(NVP_PRESSURE), 5.0, 0.45);
    m.module.SetFault(0x0120, FrameFault::ShortData(10).Times(1));
    EXPECT_EQ(NVP_ReadStatus(m.get(), nullptr), ERROR_INVALID_FUNCTION);
    // Unlike the other status records, which keep their value after a bad reply, the pressure goes
    // to 0 when the status is its source.
    EXPECT_DOUBLE_EQ(D(NVP_PRESSURE), 0);
    EXPECT_EQ(m->params[NVP_PRESSURE].status, 1u);
}

// ---- Signals --------------------------------------------------------------------------------------

TEST_F(Nvp, SignalsFromTheFifosAndTheStatus) {
    ASSERT_EQ(Init(), 0);
    double clear = 0;
    // The FIFO state begins with the time of the last clear, a double. The first sample gets this
    // time and each later one 100 ms more.
    std::memcpy(&clear, m->params[NVP_T_FIFOST].val.blob.data, 8);
    ASSERT_EQ(Write(NVP_PUMP, 1), 0);
    m.module.AdvanceClock(1000);
    double value = 0, time = 0;
    DataQueue* queue = nullptr;
    ASSERT_EQ(NVP_GetSignal(m.get(), 1, 0, &value, &time, &queue), 0);
    EXPECT_EQ(queue, m->params[NVP_PRESSURE].queue);
    auto p = testkit::TakeQueuedPoints(&m->params[NVP_PRESSURE]);
    ASSERT_GE(p.t.size(), 10u);
    for (size_t i = 0; i < p.t.size(); ++i) EXPECT_NEAR(p.t[i], clear + 100.0 * i, 1e-6);
    EXPECT_NEAR(time, p.t.back() + 100, 1e-6) << "the time of the next expected sample";
    EXPECT_DOUBLE_EQ(value, p.v.back());
    // A diagnostic channel: the shaft speed, only while enabled.
    ASSERT_EQ(NVP_GetSignal(m.get(), 1, 1, &value, nullptr, nullptr), 0);
    EXPECT_TRUE(testkit::TakeQueuedPoints(&m->params[NVP_DIAG0]).t.empty());
    m->signals[1].disabled = 0;
    m.module.AdvanceClock(500);
    ASSERT_EQ(NVP_GetSignal(m.get(), 1, 1, &value, nullptr, nullptr), 0);
    // 500 ms at 100 ms per sample gives five points. What was measured while the channel was off
    // must not turn up now.
    EXPECT_EQ(testkit::TakeQueuedPoints(&m->params[NVP_DIAG0]).t.size(), 5u);
    EXPECT_GT(value, 0);
    // The flow: one point per status read while enabled; nothing read.
    m->signals[7].disabled = 0;
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    // The flow's points were queued by the two status reads, so asking for the signal returns the
    // last value and its time without a request to the pump.
    const size_t before = m.module.Requests().size();
    ASSERT_EQ(NVP_GetSignal(m.get(), 1, 7, &value, &time, nullptr), 0);
    EXPECT_EQ(m.module.Requests().size(), before);
    EXPECT_EQ(testkit::TakeQueuedPoints(&m->params[NVP_FLOW]).t.size(), 2u);
    EXPECT_DOUBLE_EQ(time, m->params[NVP_FLOW].time);
    EXPECT_EQ(NVP_GetSignal(m.get(), 1, 8, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    // A count that lies is refused and stamps nothing.
    m.module.AdvanceClock(1000);
    // The two bytes at offset 2 are the number of samples. 501 is more than the reply carries, so
    // the driver must refuse it before reading past the data.
    m.module.SetFault(0x01A4, FrameFault::PatchNum(2, 501, 2).Times(1));
    EXPECT_EQ(NVP_GetSignal(m.get(), 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(m->params[NVP_PRESSURE].status, 1u);
    EXPECT_TRUE(testkit::TakeQueuedPoints(&m->params[NVP_PRESSURE]).t.empty());
}

TEST(NvpDecode, PressureChunksAndStatus) {
    uint8_t buf[16 + 1000];
    struct Case {
        std::string reply;
        int result;
    };
    // A chunk is a sequence number, a count and a rate, two bytes each, and then two bytes per
    // sample. The first row is complete, with 5 and -5. The others promise two samples and hold
    // one, have none, end inside the header, or claim 0x01F5 = 501.
    for (const Case& c : {Case{Bytes({0, 1, 0, 2, 0, 10, 0, 5, 0xFF, 0xFB}), 0},
                          Case{Bytes({0, 1, 0, 2, 0, 10, 0, 5}), 1}, Case{Bytes({0, 1, 0, 0, 0, 0}), 1},
                          Case{Bytes({0, 1, 0, 0}), 1}, Case{Bytes({0, 1, 0x01, 0xF5, 0, 10}), 1}}) {
        EXPECT_EQ(NVP_DecodePressureChunk(reinterpret_cast<const uint8_t*>(c.reply.data()),
                                          static_cast<uint32_t>(c.reply.size()), buf, sizeof buf),
                  c.result)
            << c.reply.size();
    }
    NvpStatus st{};
    uint8_t status[36] = {};
    EXPECT_EQ(NVP_DecodeStatus(status, 35, &st), 1);
    // The pressure is a signed number, high byte first: 0xFF38 is -200. A decoder that took it as
    // unsigned would give 65336.
    status[28] = 0xFF;
    status[29] = 0x38;
    status[32] = 0xA8;
    ASSERT_EQ(NVP_DecodeStatus(status, 36, &st), 0);
    EXPECT_EQ(st.pressure, -200);
    EXPECT_EQ(st.state, 0xA8);
}

// ---- Learn tables ---------------------------------------------------------------------------------

namespace {

std::filesystem::path TempDir() {
    // The seed and the test's name go into the path, so that two tests do not share a directory.
    // The name is taken from the running test, so the helper can be called only from inside one.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("nvp7000_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

std::string ReadAll(const std::filesystem::path& p) {
    // Binary mode keeps \r\n as it is, which the byte-for-byte comparison needs.
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::filesystem::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

NvpLearnTable Table(uint8_t index, int16_t pressure, uint32_t flow, std::initializer_list<int16_t> points) {
    // The table starts as all zeros, and the unused points stay zero. The tests compare whole
    // tables with memcmp, so leftovers behind the last point would make equal tables differ.
    NvpLearnTable t{};
    t.memIndex = index;
    t.pressure = pressure;
    t.flow = flow;
    // length serves as the write position and ends as the number of points. Nothing checks it
    // here, so a caller must not pass more than 512.
    for (int16_t v : points) t.points[t.length++] = v;
    return t;
}

}  // namespace

TEST(NvpLearnFile, WrittenAndReadBackByteForByte) {
    const auto dir = TempDir();
    const auto path = dir / "t.csv";
    const NvpLearnTable t = Table(1, 1500, 2500, {-3, 0, 7});
    ASSERT_EQ(NVP_SaveLearnTableFile(path.wstring().c_str(), &t), 0);
    // The file shows the units of the user: 1500 becomes 15.00 MPa and 2500 becomes 2.500 ml/min.
    // The number of points is written before them, because the reader compares it with what
    // follows.
    EXPECT_EQ(ReadAll(path), "#NVP7000 learn table data\r\nMemIndex;1\r\nPressure [MPa];15.00\r\n"
                             "Flow [ml/min];2.500\r\nLength;3\r\n-3\r\n0\r\n7\r\n");
    NvpLearnTable back{};
    ASSERT_EQ(NVP_ReadLearnTableFile(path.wstring().c_str(), &back), 0);
    EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);
    EXPECT_EQ(NVP_ReadLearnTableFile((dir / "missing.csv").wstring().c_str(), &back), ERROR_FILE_NOT_FOUND);
    // The writer does not create directories, and a missing one is reported with the same code as
    // a missing file.
    EXPECT_EQ(NVP_SaveLearnTableFile((dir / "no" / "such" / "x.csv").wstring().c_str(), &t), ERROR_FILE_NOT_FOUND);
    wchar_t name[64];
    NVP_LearnFileName(&t, name, 64);
    // The name carries the memory index and the flow in whole ml/min, here 2.5 rounded up to 3.
    EXPECT_STREQ(name, L"NVP7_learntable1_f3.csv");
    std::filesystem::remove_all(dir);
}

TEST(NvpLearnFile, WhatTheReaderAcceptsAndRefuses) {
    // The points run from -25 to 24 and start again, so a point's value can be worked out from its
    // position.
    auto points = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += std::to_string(i % 50 - 25) + "\r\n";
        return s;
    };
    const std::string head = "#NVP7000 learn table data\r\nMemIndex;1\r\nPressure [MPa];15.00\r\nFlow [ml/min];2.500\r\n";
    struct Case {
        const char* what;
        std::string text;
        int result;
        int length;
    };
    // The points must reach the stated Length, and more than that are ignored, so 600 points pass
    // with Length;512. Length itself must lie within 0 to 512. All four keys are needed before the
    // points, and between points only a comment may stand. Refusals return 11, ERROR_BAD_FORMAT.
    const Case cases[] = {
        {"as written", head + "Length;3\r\n-3\r\n0\r\n7\r\n", 0, 3},
        {"lower-case keys", "memindex;1\r\npressure [mpa];15\r\nflow [ML/MIN];2.5\r\nlength;2\r\n1\r\n2\r\n", 0, 2},
        {"LF only", "MemIndex;0\nPressure [MPa];1\nFlow [ml/min];1\nLength;1\n5\n", 0, 1},
        {"Length;4 with three points", head + "Length;4\r\n-3\r\n0\r\n7\r\n", 11, 0},
        {"a comment between points", head + "Length;3\r\n-3\r\n# note\r\n0\r\n7\r\n", 0, 3},
        {"600 points, Length;512", head + "Length;512\r\n" + points(600), 0, 512},
        {"600 points, Length;600", head + "Length;600\r\n" + points(600), 11, 0},
        {"a key after the first point", head + "Length;2\r\n1\r\nPressure [MPa];3\r\n2\r\n", 11, 0},
        {"a missing key", "MemIndex;1\r\nPressure [MPa];15.00\r\nLength;1\r\n1\r\n", 11, 0},
        {"CR-only lines", "MemIndex;1\rPressure [MPa];15.00\rFlow [ml/min];2.500\rLength;1\r1\r", 11, 0},
        {"a 10000-character comment", head + "#" + std::string(9999, 'x') + "\r\nLength;1\r\n4\r\n", 0, 1},
        {"a 10000-character point", head + "Length;1\r\n" + std::string(10000, '7') + "\r\n", 0, 1},
        {"a 10000-character key line", head + std::string(10000, 'k') + "\r\nLength;1\r\n4\r\n", 0, 1},
        {"non-numbers", "MemIndex;x\r\nPressure [MPa];abc\r\nFlow [ml/min];-\r\nLength;1\r\n-q\r\n", 0, 1},
        {"a negative length", head + "Length;-1\r\n", 11, 0},
        {"no points, Length;0", head + "Length;0\r\n", 0, 0},
        {"an empty line after the points", head + "Length;1\r\n1\r\n\r\n", 11, 0},
        {"empty", "", 11, 0},
    };
    for (const Case& c : cases) {
        NvpLearnTable t{};
        EXPECT_EQ(NVP_ParseLearnTable(c.text.data(), c.text.size(), &t), c.result) << c.what;
        // After a refusal the table's contents are not promised, so the length is compared only on
        // success.
        if (c.result == 0) {
            EXPECT_EQ(t.length, c.length) << c.what;
        }
    }
    NvpLearnTable t{};
    const std::string lower = "memindex;1\r\npressure [mpa];15\r\nflow [ML/MIN];2.5\r\nlength;2\r\n1\r\n2\r\n";
    ASSERT_EQ(NVP_ParseLearnTable(lower.data(), lower.size(), &t), 0);
    EXPECT_EQ(t.memIndex, 1);
    EXPECT_EQ(t.pressure, 1500);
    EXPECT_EQ(t.flow, 2500u);
    const std::string many = head + "Length;512\r\n" + points(600);
    ASSERT_EQ(NVP_ParseLearnTable(many.data(), many.size(), &t), 0);
    // The last point that fits is 511 % 50 - 25 = 11 - 25 = -14, which shows that the table was
    // filled to its end and not shifted.
    EXPECT_EQ(t.points[511], 511 % 50 - 25);
}

TEST_F(Nvp, LearnTablesOnThePump) {
    ASSERT_EQ(Init(), 0);
    const NvpLearnTable t = Table(0, 1234, 1500, {5, -6, 7, -8});
    ASSERT_EQ(NVP_WriteLearnTable(m.get(), &t), 0);
    // The header has 18 bytes: the index, the pressure 1234 = 0x04D2 at offset 2, the flow 1500 =
    // 0x05DC at 4, zeros, and the length at 16. The points follow as signed 16-bit numbers, so -6
    // is 0xFFFA.
    EXPECT_EQ(LastSent(0x014B), Bytes({0, 0, 0x04, 0xD2, 0, 0, 0x05, 0xDC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 5, 0xFF,
                                       0xFA, 0, 7, 0xFF, 0xF8}));
    NvpLearnTable back{};
    ASSERT_EQ(NVP_ReadLearnTable(m.get(), 0, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);
    // A length that does not match the reply, or above 512.
    m.module.SetFault(0x014A, FrameFault::PatchNum(16, 5, 2).Times(1));
    EXPECT_EQ(NVP_ReadLearnTable(m.get(), 0, &back), ERROR_INVALID_FUNCTION);
    m.module.SetFault(0x014A, FrameFault::ShortData(17).Times(1));
    EXPECT_EQ(NVP_ReadLearnTable(m.get(), 0, &back), ERROR_INVALID_FUNCTION);
    // This reply is long enough for the 513 = 0x0201 points it states, so only the limit of 512
    // can refuse it. Without that check the last point would be written behind the table.
    uint8_t reply[18 + 2 * 513] = {};
    reply[16] = 0x02;
    reply[17] = 0x01;
    EXPECT_EQ(NVP_DecodeLearnTable(reply, sizeof reply, &back), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(NVP_ReadLearnTable(m.get(), 2, &back), ERROR_INVALID_OPERATION);
}

TEST_F(Nvp, TheCompensationFileIsLoadedAtInitiation) {
    const auto dir = TempDir();
    // The compensation file's name is relative and is looked up below the program directory. The
    // variable points that at the temporary directory and is removed at the end, so other tests do
    // not inherit it.
    setenv("VELTAR_PROGRAM_DIR", dir.c_str(), 1);
    std::filesystem::create_directories(dir / "curves");
    const NvpLearnTable t = Table(0, 800, 1200, {1, 2, 3, 4, 5});
    ASSERT_EQ(NVP_SaveLearnTableFile((dir / "curves" / "c.csv").wstring().c_str(), &t), 0);
    ParamValue v{};
    const wchar_t name[] = L"curves/c.csv";
    // The blob's length is in bytes and includes the closing zero, which sizeof of the array
    // gives; a count of characters would cut the name short.
    v.blob.len = sizeof name;
    v.blob.data = const_cast<wchar_t*>(name);
    ASSERT_EQ(DEV_SetParamValue(m.get(), NVP_COMP_FILE, &v), 0);
    ASSERT_EQ(Init(), 0);
    // Initiation reads the file, sends the table to memory 0 of the pump and keeps it in the learn
    // table record. Without a file the record would hold memory 1 instead.
    EXPECT_EQ(m.module.LearnTable(0).points, (std::vector<int16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(m.module.LearnTable(0).flow, 1200u);
    const auto* rec = static_cast<const NvpLearnTable*>(m->params[NVP_LEARN_TABLE].val.blob.data);
    EXPECT_EQ(rec->memIndex, 0);
    EXPECT_EQ(rec->length, 5);
    // A file that is missing or malformed ends the initiation with 87.
    WriteAll(dir / "curves" / "c.csv", "MemIndex;0\r\nLength;1\r\n1\r\n");
    // The file now lacks the pressure and flow keys. A bad compensation file has to stop the
    // initiation, since going on would run the pump without the compensation that was asked for.
    EXPECT_EQ(Init(), ERROR_INVALID_PARAMETER);
    std::filesystem::remove(dir / "curves" / "c.csv");
    EXPECT_EQ(Init(), ERROR_INVALID_PARAMETER);
    unsetenv("VELTAR_PROGRAM_DIR");
    std::filesystem::remove_all(dir);
}

TEST_F(Nvp, CompensationLearningOnThePump) {
    WithStation();
    ASSERT_EQ(Init(), 0);
    // Learning takes 4000 ms in the simulator, so it is still going on at the first status read
    // and is over after the 4500 ms further down.
    m.module.SetLearnMs(4000);
    ASSERT_EQ(Write(NVP_COMPENSATION, 2), 0);
    ASSERT_EQ(Write(NVP_PUMP, 1), 0);
    m.module.AdvanceClock(2000);
    ASSERT_EQ(NVP_Action(m.get(), NVP_ACT_LEARNSTART), 0);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    // NVP_T_LCOMP follows the status: 1 while the pump learns and 0 afterwards, whether the
    // learning finished or was aborted.
    EXPECT_EQ(U(NVP_T_LCOMP), 1u);
    m.module.AdvanceClock(4500);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    EXPECT_EQ(U(NVP_T_LCOMP), 0u);
    NvpLearnTable learned{};
    ASSERT_EQ(NVP_ReadLearnTable(m.get(), 1, &learned), 0);
    EXPECT_EQ(learned.length, 64);
    // The learned table belongs to the set flow: 1000 thousandths, which is 1 ml/min.
    EXPECT_EQ(learned.flow, 1000u);
    // Stopped early, the best result is kept; aborted, nothing is stored.
    ASSERT_EQ(NVP_Action(m.get(), NVP_ACT_LEARNSTART), 0);
    ASSERT_EQ(NVP_Action(m.get(), NVP_ACT_LEARNABORT), 0);
    ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
    EXPECT_EQ(U(NVP_T_LCOMP), 0u);
    // The full list shows that nothing else was sent as an operation. Choosing the compensation is
    // a setting, and the start is a safe start because of the firmware.
    EXPECT_EQ(m.module.Operations(), (std::vector<uint8_t>{NVP_OP_SAFESTART, NVP_OP_LEARNSTART, NVP_OP_LEARNSTART,
                                                           NVP_OP_LEARNABORT}));
}

// ---- Valves, purge, limits --------------------------------------------------------------------------

TEST_F(Nvp, ValvesAndTheirMap) {
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Write(NVP_COMPONENTS, 1), 0);
    U(NVP_COMPONENTS) = 1;
    // With index 1 only A and B are in use, so valve 2 is refused by the driver, and the empty
    // request list shows that the pump was not asked.
    EXPECT_EQ(Write(NVP_SWITCH_VALVE, 2), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Sent(0x0187).empty());
    ASSERT_EQ(Write(NVP_SWITCH_VALVE, 1), 0);
    EXPECT_EQ(LastSent(0x0187), Bytes({1}));
    EXPECT_EQ(m.module.Valve(), 1u);
    // An entry above 4 is held to 4, so the 9 comes back as 4. The other entries are stored as
    // given.
    const uint8_t map[8] = {9, 3, 2, 1, 0, 0, 0, 0};
    ASSERT_EQ(NVP_WriteValveMap(m.get(), map), 0);
    uint8_t back[8] = {};
    ASSERT_EQ(NVP_ReadValveMap(m.get(), back), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 8), Bytes({4, 3, 2, 1, 0, 0, 0, 0}));
    m.module.SetFault(0x0172, FrameFault::ShortData(7).Times(1));
    EXPECT_EQ(NVP_ReadValveMap(m.get(), back), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(m->params[NVP_VALVE_MAP].status, 1u);
    EXPECT_EQ(NVP_WriteValveMap(m.get(), nullptr), ERROR_INVALID_HANDLE);
    ASSERT_EQ(NVP_Action(m.get(), NVP_ACT_CLOSEVALVES), 0);
    uint32_t state = 0;
    ASSERT_EQ(NVP_ReadStatus(m.get(), &state), 0);
    // Bit 0x08 of the state tells that the valves are closed. Handing them back to the mixture
    // clears it.
    EXPECT_EQ(state & 0x08, 0x08u);
    ASSERT_EQ(NVP_Action(m.get(), NVP_ACT_VALVESBYCONC), 0);
    ASSERT_EQ(NVP_ReadStatus(m.get(), &state), 0);
    EXPECT_EQ(state & 0x08, 0u);
}

TEST_F(Nvp, PurgeRunsForItsMinutes) {
    ASSERT_EQ(Init(), 0);
    Preset(NVP_PURGE_FLOW, 5);
    Preset(NVP_PURGE_PRESSURE, 2);
    ASSERT_EQ(Write(NVP_PURGE_TIME, 2), 0);
    // Purging is switched on before the pump is started, so the start already runs with the
    // purge's flow and pressure.
    ASSERT_EQ(NVP_Action(m.get(), NVP_ACT_PURGEON), 0);
    ASSERT_EQ(Write(NVP_PUMP, 1), 0);
    m.module.AdvanceClock(3000);
    uint32_t state = 0;
    ASSERT_EQ(NVP_ReadStatus(m.get(), &state), 0);
    // 0xE0 is the running state 0xC0 with the purge bit 0x20 added.
    EXPECT_EQ(state, 0xE0u);
    EXPECT_EQ(U(NVP_PUMP), 1u);
    // The purge pressure caps the flow at 2 MPa / 5 MPa per ml/min.
    EXPECT_NEAR(D(NVP_FLOW), 0.4, 0.01);
    // With the 3 s from before, the 120 s go past the two minutes set. The pump must then have
    // ended the purge and stopped by itself, which leaves 0x80.
    m.module.AdvanceClock(120000);
    ASSERT_EQ(NVP_ReadStatus(m.get(), &state), 0);
    EXPECT_EQ(state, 0x80u);
    EXPECT_EQ(U(NVP_PUMP), 0u);
}

TEST_F(Nvp, PressureLimitsStopThePump) {
    WithStation();
    ASSERT_EQ(Init(), 0);
    struct Case {
        double low, high, flow;
        int error;
    };
    // At 5 MPa per ml/min, a flow of 1 gives 5 MPa, above the limit of 4: error 41. A flow of 0.2
    // gives 1 MPa, below 3: error 28. A flow of 9 gives 45 MPa, above the model's own 40: error
    // 24. A limit of 0 is switched off.
    for (const Case& c : {Case{0, 4, 1, 41}, Case{3, 0, 0.2, 28}, Case{0, 0, 9, 24}}) {
        Told().errors.clear();
        // The low limit is only preset, because the write of the high one sends both.
        Preset(NVP_LOW_LIMIT, c.low);
        ASSERT_EQ(Write(NVP_HIGH_LIMIT, c.high), 0);
        ASSERT_EQ(Write(NVP_SET_FLOW, c.flow), 0);
        ASSERT_EQ(Write(NVP_PUMP, 1), 0);
        m.module.AdvanceClock(4000);
        ASSERT_EQ(NVP_ReadStatus(m.get(), nullptr), 0);
        EXPECT_EQ(U(NVP_PUMP), 0u) << c.error;
        ASSERT_EQ(Told().errors.size(), 1u) << c.error;
        EXPECT_EQ(Told().errors[0].code, c.error);
        EXPECT_EQ(Told().errors[0].severity, 4);
        EXPECT_EQ(Told().errors[0].text, NVP_ErrorText(c.error));
    }
}

// ---- Texts ---------------------------------------------------------------------------------------

TEST(NvpTexts, ErrorsWarningsAndLogRows) {
    EXPECT_STREQ(NVP_ErrorText(28), L"Pressure under low limit!");
    EXPECT_STREQ(NVP_ErrorText(16), L"Unknown error!");
    EXPECT_STREQ(NVP_ErrorText(64), L"Unknown error!");
    // The error bits are numbered 0 to 63, so 63 still has a text and 64 is outside the table.
    EXPECT_STREQ(NVP_ErrorText(63), L"Gradient valve overcurrent!");
    EXPECT_STREQ(NVP_WarningText(13), L"Learning in progress! Operate pump steadily.");
    EXPECT_STREQ(NVP_WarningText(15), L"Unknown warning!");
    EXPECT_STREQ(NVP_WarningText(32), L"Unknown warning!");
    // Severity depends on the number alone, and this pair is the border: 23 is the last of level 3
    // and 24 the first of level 4.
    EXPECT_EQ(NVP_ErrorLevel(23), 3);
    EXPECT_EQ(NVP_ErrorLevel(24), 4);
    struct Case {
        uint32_t word;
        const wchar_t* text;
    };
    // The composition word holds B, C and D in its low three bytes, 0x1E, 0x0A and 0x05, and A is
    // what is left: 100 - 30 - 10 - 5 = 55. In a state word the three low bytes are the state
    // named, the previous and the actual one, so 0xE0 reads as Purge. Unknown numbers are shown
    // bare or as a question mark.
    for (const Case& c : {Case{0x8C1E0A05, L"Conc. changed [%] (A=55,B=30,C=10,D=5)"},
                          Case{0x9D000002, L"Valve switch failed (2-> I<90% for B)"},
                          Case{0x9D00000C, L"Valve switch failed (12-> I<90% for C)"},
                          Case{0x9D000032, L"Valve switch failed (50-> I reached but flip-flop)"},
                          Case{0x9D000009, L"Valve switch failed (9)"},
                          Case{0x8B00000E, L"Key pressed (Pump 3s)"}, Case{0x8B000001, L"Key pressed (?)"},
                          Case{0x90000002, L"Valve changed (C)"}, Case{0x99000BB8, L"Flow changed (3000ul/min)"},
                          Case{0x9BE0C080, L"State changed (Purge, prev: 0xC0, act: 0x80)"},
                          Case{0x9BC0C080, L"State changed (Running, prev: 0xC0, act: 0x80)"},
                          Case{0xC1050103, L"Error changed (set 3, pos: 5)"},
                          Case{0xC1000200, L"Error changed (reset all no-block)"},
                          Case{0xC2000004, L"Warning changed (reset 4)"}, Case{0x83000000, L""},
                          Case{0xA2000000, L"Comp. learning timeout"}}) {
        EXPECT_EQ(EventText(c.word), c.text) << std::hex << c.word;
    }
    EXPECT_EQ(StateText(0xA0), L"A0h (Ready,purge)");
    EXPECT_EQ(StateText(0xC8), L"C8h (Run)");
    EXPECT_EQ(StateText(0x40), L"40h (Prep.)");
    // Details end with the bit texts of the entry.
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    DLB_LogEntry e{};
    e.events = 0xA2000000;
    // The 64 error bits lie in two words, so bit 12 of the second is error 32 + 12 = 44. The
    // warning's bit 14 is in the first word and keeps its number.
    e.errors[1] = 1u << 12;
    e.warnings[0] = 1u << 14;
    EXPECT_EQ(NVP_LogRowProc(nullptr, b, 3, 0, &e), 1);
    EXPECT_STREQ(UTL_GetStrBufTextW(b), L"Comp. learning timeout, ERR44:Learning did not meet pulsation limit within "
                                        L"the time! Data were annulled., WRN14:Pressure pulsation over limit!");
    UTL_FreeStrBufW(b);
}
