// The VRELM DAD driver on the simulated detectors: its rows and tables, who
// the detector is (rate search, display unit, model letter), initiation, the
// polled commands byte by byte with their reply edge cases, spectra polled
// and streamed, status with its error bits and the calibration registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/station_messages.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"
#include "stream_switch_cases.h"
#include "testdrivers/recording_window.h"

namespace {

using Commands = std::vector<std::string>;

// The id field holds several strings back to back, each with its own terminator, and an empty
// string ends the list. The step of size plus one lands on the start of the next string. The cap
// of eight bounds the walk should the closing empty string be missing.
std::vector<std::wstring> IdList(const DeviceContext* dev) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = dev->id; *p && out.size() < 8; p += out.back().size() + 1) out.emplace_back(p);
    return out;
}

// An own copy of what arrives with a device error message. The text is held as a wstring, so a
// test can look at it long after the message handler has returned.
struct Report {
    int severity;
    int code;
    std::wstring text;
};

// Joins a simulated unit, a device context and a window that collects error reports. A test calls
// Start first, because the simulator and the device do not exist before it. The window's handler
// writes into the report list, so that list is declared ahead of the window and outlives it.
class VrelmDad : public drvtest::DriverFixture {
protected:
    // The unit of that simulator row at the variant's rate, the device of
    // that create configured for the same model, its link open.
    void Start(const char* row, DriverCreateFn create, int variant) {
        sim = std::make_unique<vsim::ccd::CcdSim>(row);
        sim->Set("variant", variant);
        const VrelmDadModel& m = VRELMDAD_ModelOf(uint32_t(variant));
        // The unit listens at the rate of its model. Validate below puts the same model's rate
        // into the link, so the two agree unless a test changes one of them on purpose.
        sim->SetBauds(m.baud);
        ASSERT_TRUE(sim->Start());
        Create(create, 3, sim->path(), false);
        dev->notifyWnd = window.hwnd();
        // The model has to be in place before Validate runs, since Validate derives the channel
        // flags, the wavelength limits and the link rate from it. The other way round, the link
        // would open with the settings of the default model.
        dev->params[VRELMDAD_P_MODEL].val.u = uint32_t(variant);
        VRELMDAD_Validate(dev, -1);
        // Needs the device that Create has just made, and shortens its reply times to a tenth, so
        // that the tests on silent units do not wait out the full timeouts.
        replies = std::make_unique<drvtest::ReplyTimeScale>(dev, 0.1);
        ASSERT_EQ(VRELMDAD_Open(dev), 0);
        EXPECT_EQ(dev->link.txSize, 1024u);
        EXPECT_EQ(dev->link.rxSize, 8192u);
    }
    // The order matters: the time scale refers to the device and goes first, and Deinit may still
    // send a lamp-off command, so it comes before Close. The device may be null here, because one
    // test tears down inside its loop and clears the pointer itself.
    void TearDown() override {
        replies.reset();
        if (dev) {
            VRELMDAD_Deinit(dev, nullptr);
            VRELMDAD_Close(dev);
            COM_FreeBuffers(&dev->link);
        }
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    // The commands the unit got since the last call.
    Commands Sent() {
        // The simulator keeps its whole log, and the counter marks how much of it has been handed
        // out. After seven commands have been read and one more sent, the next call returns just
        // the eighth. The counter must go back to zero with a new simulator, or the start would
        // lie past the end of the shorter log.
        Commands all = sim->Commands();
        Commands fresh(all.begin() + long(seen), all.end());
        seen = all.size();
        return fresh;
    }
    // Changes the stored setting alone and sends nothing, so a test can claim or deny a display
    // unit whatever the simulated row has.
    void SetDisplay(uint32_t on) { dev->params[VRELMDAD_P_DISPLAY].val.u = on; }
    double Value(int index) const { return dev->params[index].val.d; }
    uint32_t WordOf(int index) const { return dev->params[index].val.u; }

    std::unique_ptr<vsim::ccd::CcdSim> sim;
    std::unique_ptr<drvtest::ReplyTimeScale> replies;
    drvtest::FastClock clock{0.05};
    size_t seen = 0;
    std::vector<Report> reports;
    // Messages other than the error report return nullopt, which leaves them unhandled. The report
    // comes as a pointer in the LPARAM, so its fields are copied within the call, and a null text
    // becomes an empty string.
    testkit::MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg != APPM_DEVICEERROR) return std::nullopt;
        const auto* r = reinterpret_cast<const DeviceErrorReport*>(l);
        reports.push_back({r->severity, r->code, r->text ? r->text : L""});
        return 0;
    }};
};

// ---- Rows and tables --------------------------------------------------------------------------------

TEST(VrelmDadRows, ThreeRowsShareOneTableAndLinkDefaults) {
    struct RowCase {
        DriverCreateFn create;
        const wchar_t* id;
        const wchar_t* title;
    };
    for (const RowCase& c : {RowCase{VRELMDAD_Create06, L"VRELM06DAD", L"VRELM 06 DAD Detector"},
                             RowCase{VRELMDAD_Create10, L"VRELM10DAD", L"VRELM 10 DAD Detector"},
                             RowCase{VRELMDAD_Create12, L"VRELM12DAD", L"VRELM 12 DAD Detector"}}) {
        SCOPED_TRACE(testing::Message() << c.id);
        DeviceContext* dev = DEV_Create(c.create);
        ASSERT_NE(dev, nullptr);
        DeviceInfo info{};
        // The info call gets a null device on purpose: the texts of a row must be available
        // without an instance. The structure starts zeroed, so the null category checked below is
        // what a row without a category leaves.
        ASSERT_EQ(dev->ops.OpInfo(nullptr, &info), 1);
        EXPECT_STREQ(info.id, c.id);
        EXPECT_STREQ(info.title, c.title);
        EXPECT_STREQ(info.version, L"5.9");
        EXPECT_STREQ(info.maker, L"Tavo");
        EXPECT_EQ(info.typeMask, uint32_t(DEVT_DETECTOR));
        EXPECT_EQ(info.category, nullptr);
        EXPECT_NE(std::wcsstr(info.description, L"Model G\t 4ch\t 200--800 nm\t 19200bd\r\n"), nullptr);

        ASSERT_EQ(dev->paramCount, 55);
        EXPECT_EQ(dev->link.timeout, 300u);
        EXPECT_EQ(dev->link.terminator, 10u);
        EXPECT_EQ(dev->link.baud, 38400u);
        EXPECT_EQ(dev->link.port, 10001);
        EXPECT_EQ(dev->link.connectTimeout, 3500u);
        EXPECT_EQ(dev->link.kinds & 3u, 3u);
        EXPECT_EQ(dev->color, 255u);
        EXPECT_EQ(dev->interval, 100);
        EXPECT_EQ(dev->readAllAtOnce, 1u);
        EXPECT_STREQ(dev->dnFormat, L"Abs {wl}");
        EXPECT_EQ(dev->actionCount, 2);
        EXPECT_STREQ(dev->actions[1].label, L"Make a beep");
        // Empty records and the signals in their order.
        for (int empty : {35, 36, 37, 49}) EXPECT_EQ(dev->params[empty].label[0], 0) << empty;
        EXPECT_EQ(dev->params[12].flags, 0x4240B00u);
        EXPECT_EQ(dev->params[20].flags, 0x200700u);
        EXPECT_EQ(dev->params[VRELMDAD_P_MODEL].val.u, 4u);
        // This default range is what the spectrum test relies on later: 250 to 350 nm in steps of
        // one gives 101 points.
        EXPECT_EQ(dev->params[VRELMDAD_P_SCAN_RANGE].val.u, DPK_RANGE_MAKE(250, 350));
        // The character is the real minus sign U+2212 and not the ASCII hyphen, so re-encoding or
        // retyping the table text would break this.
        EXPECT_EQ(dev->params[VRELMDAD_P_D_FUNCTION].guid[10], L'\u2212');  // "A−B"
        EXPECT_NE(VRELMDAD_State(dev), nullptr);
        EXPECT_NE(VRELMDAD_Scan(dev), nullptr);
        EXPECT_EQ(dev->ops.OpGetSignal, VRELMDAD_GetSignal);
        DEV_Free(dev);
    }
    // Without a device there is nothing to fill, and the create function has to say so with an
    // error code instead of touching the pointer.
    EXPECT_EQ(VRELMDAD_Create06(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST(VrelmDadRows, ValidateFollowsTheModelsChannels) {
    DeviceContext* dev = DEV_Create(VRELMDAD_Create06);
    ASSERT_NE(dev, nullptr);
    struct Case {
        uint32_t model;
        bool b, c, w;
        double upper;
        uint32_t baud;
    };
    // Model numbers count the letters from A as 0, so these are B, D, G, H and M. One device runs
    // through them all, which means Validate must also take things back: channel W set by 6 is
    // cleared by 7, and the upper limit of 850 falls to 410 again for 12.
    for (const Case& k : {Case{1, false, false, false, 410, 38400}, Case{3, true, false, false, 410, 19200},
                          Case{6, true, false, true, 850, 19200}, Case{7, true, true, false, 850, 57600},
                          Case{12, true, true, false, 410, 38400}}) {
        SCOPED_TRACE(k.model);
        dev->params[VRELMDAD_P_MODEL].val.u = k.model;
        EXPECT_EQ(VRELMDAD_Validate(dev, -1), 1);
        EXPECT_EQ((dev->params[13].flags & DPF_SIGNAL) != 0, k.b);
        EXPECT_EQ((dev->params[3].flags & (DPF_PROGRAM | DPF_INITWRITE)) != 0, k.b);
        EXPECT_EQ((dev->params[14].flags & DPF_SIGNAL) != 0, k.c);
        // Record 5 belongs to the fourth channel, yet it is checked against the flag of the third:
        // in these models the third and fourth channels come and go together.
        EXPECT_EQ((dev->params[5].flags & DPF_INITWRITE) != 0, k.c);
        EXPECT_EQ((dev->params[20].flags & DPF_SIGNAL) != 0, k.w);
        EXPECT_EQ(dev->params[2].max.d, k.upper);
        EXPECT_EQ(dev->params[5].min.d, 190.0);
        EXPECT_EQ(dev->link.baud, k.baud);
    }
    DEV_Free(dev);
}

// ---- Identification and initiation --------------------------------------------------------------------

TEST_F(VrelmDad, IdentifiesAPlainUnitWithoutTheDisplayUnit) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    // Both settings are given wrong values first, so the 4 and the 0 expected below can only come
    // from the identification itself.
    dev->params[VRELMDAD_P_DISPLAY].val.u = 1;
    dev->params[VRELMDAD_P_MODEL].val.u = 0;
    ASSERT_EQ(VRELMDAD_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    // The spectrum stream is switched off before the first question, so that its packets do not
    // stand where the type answer is expected. The display question goes unanswered on this row,
    // and the sequence still continues with the model letter.
    EXPECT_EQ(Sent(), (Commands{"#SAu", "#DTr", "#XNr", "#MDr", "#HWr", "#SWr", "#SNr"}));
    // The first item joins the type name and the model letter, so model 4 gives the ending E.
    EXPECT_EQ(IdList(dev)[0], L"VRELM06DAD-E");
    EXPECT_EQ(IdList(dev).size(), 4u);
    EXPECT_EQ(WordOf(VRELMDAD_P_MODEL), 4u);
    EXPECT_EQ(WordOf(VRELMDAD_P_TYPE_MODEL), 0u);
    EXPECT_EQ(WordOf(VRELMDAD_P_DISPLAY), 0u);  // "#XNr" went unanswered
}

TEST_F(VrelmDad, IdentificationByTheUnitsAnswers) {
    struct Case {
        const char* row;
        int variant;
        const char* xnFault;  // the "#XNr" answer forced, or null
        const wchar_t* item0;
        uint32_t type;
        uint32_t display;
    };
    // The device is created as the 06 row in all of these, so the type number has to follow the
    // name the unit answers: 0 for VRELM06DAD, 1 for VRELM10DAD, 2 for V-735 and 3 for VRELM12DAD.
    const Case cases[] = {
        {"VRELM10DAD", 4, nullptr, L"VRELM10DAD-E", 1, 1},
        {"VRELM12DAD", 7, nullptr, L"VRELM12DAD-H", 3, 0},
        {"V-735", 0, nullptr, L"V-735-A", 2, 1},
        // Any answer to "#XNr", an error line too, means a display unit.
        {"VRELM06DAD", 4, "XNrERR", L"VRELM06DAD-E", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Start(c.row, VRELMDAD_Create06, c.variant);
        if (c.xnFault) sim->SetFault("#XNr", vsim::DollarFault::Answer(c.xnFault));
        wchar_t model[64] = L"";
        // A value that none of the units in the table has, so any write to the setting would show
        // up in the check further down.
        dev->params[VRELMDAD_P_MODEL].val.u = 8;
        ASSERT_EQ(VRELMDAD_Identify(dev, model, nullptr, nullptr, nullptr), 1);
        EXPECT_STREQ(model, c.item0);
        EXPECT_EQ(WordOf(VRELMDAD_P_TYPE_MODEL), c.type);
        EXPECT_EQ(WordOf(VRELMDAD_P_DISPLAY), c.display);
        EXPECT_EQ(WordOf(VRELMDAD_P_MODEL), 8u);  // an identification with outputs leaves "Model"
        // A second unit within one test needs the whole teardown by hand. The pointer is cleared
        // so that the fixture's own teardown after the test does not close the device twice, and
        // the command counter restarts because the next simulator begins with an empty log.
        TearDown();
        dev = nullptr;
        sim.reset();
        seen = 0;
    }
}

TEST_F(VrelmDad, FindsTheRateAndRefusesStrangeNames) {
    Start("VRELM06DAD", VRELMDAD_Create06, 3);  // D: 19200
    // The link is put at a rate the unit does not listen to, and ApplySettings carries it to the
    // open port. Changing the field alone would leave the port at 19200, and there would be
    // nothing to search for.
    dev->link.baud = 38400;
    COM_ApplySettings(&dev->link);
    ASSERT_EQ(VRELMDAD_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(WordOf(VRELMDAD_P_MODEL), 3u);
    Sent();

    // Another name: no type, the list cleared.
    sim->SetFault("#DTr", vsim::DollarFault::Answer("DTrVRELM99DAD"));
    EXPECT_EQ(VRELMDAD_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    // From the first rate again, up to the one that answers.
    const Commands cmds = Sent();
    // Just the last two commands are compared, since the number of attempts before them depends on
    // where the search starts. Ending with the type question shows that a strange name stops the
    // identification before the display, model and version questions.
    EXPECT_EQ(Commands(cmds.end() - 2, cmds.end()), (Commands{"#SAu", "#DTr"}));
}

TEST_F(VrelmDad, InitRefusesAnotherModelAndKeepsTheConfiguredOne) {
    Start("VRELM06DAD", VRELMDAD_Create06, 1);  // the unit is a B
    dev->params[VRELMDAD_P_MODEL].val.u = 0;    // configured as A
    // The configured model is a demand on the unit and not a guess to be corrected. A mismatch
    // fails the initiation and leaves the setting as it was, while an identification without
    // outputs would have overwritten it.
    EXPECT_EQ(VRELMDAD_Init(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WordOf(VRELMDAD_P_MODEL), 0u);

    // No model letter at all counts as model A.
    sim->SetFault("#MDr", vsim::DollarFault::Answer("MDrERR"));
    EXPECT_EQ(VRELMDAD_Init(dev, nullptr), 0);
    // The same unit answer now meets a configuration of B. As the refused letter counts as A, this
    // is a mismatch again.
    dev->params[VRELMDAD_P_MODEL].val.u = 1;
    EXPECT_EQ(VRELMDAD_Init(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WordOf(VRELMDAD_P_MODEL), 1u);

    // A unit that does not tell its type gives another code than a wrong model, so a caller can
    // tell an absent detector from an unsuitable one.
    sim->SetFault("#DTr", vsim::DollarFault::Silent());
    EXPECT_EQ(VRELMDAD_Init(dev, nullptr), ERROR_FILE_INVALID);
}

TEST_F(VrelmDad, InitSwitchesTheLampOnWaitsAndMakesTheDelayedAutozero) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    sim->Set("lamp", 0);
    // The lamp stays cold for a while after it is switched on, which forces the initiation to poll
    // it instead of going on after the first answer.
    sim->Set("lamp_warmup_ms", 200);
    dev->params[VRELMDAD_P_I_LAMP].val.u = 1;
    dev->params[VRELMDAD_P_I_AZERO].val.u = 1;
    dev->params[VRELMDAD_P_I_AZDELAY].val.u = 2;
    dev->params[2].preset.d = 230;
    // The first field is nonzero here, which lets the initiation run on. The cancelled case in the
    // next test passes zero in the same place.
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(VRELMDAD_Init(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    const Commands cmds = Sent();
    // The first seven commands are the identification, from the spectrum switch-off to the serial
    // number. The four after them stop the remaining two streams, read the lamp and, as it is off,
    // switch it on.
    const Commands head(cmds.begin() + 7, cmds.begin() + 11);
    EXPECT_EQ(head, (Commands{"#ABu", "#ITu", "#LPr", "#LPwT"}));
    // The lamp is read until it is warm, then the settings, the autozero
    // and the status.
    EXPECT_GT(std::count(cmds.begin(), cmds.end(), "#LPr"), 2);
    // The autozero comes last but for the status, because it has to be made at the final
    // wavelengths and with a warm lamp. The register dump is fetched just before it.
    const Commands tail(cmds.end() - 4, cmds.end());
    EXPECT_EQ(tail, (Commands{"#WRr", "#ZIv", "#ZRw", "#STr"}));
    EXPECT_EQ(WordOf(VRELMDAD_P_LAMP), 1u);
    EXPECT_EQ(VRELMDAD_State(dev)->pendingWavelength[0], 230.0);
    ASSERT_NE(VRELMDAD_RegisterList(dev), nullptr);
    EXPECT_GT(LST_Count(VRELMDAD_RegisterList(dev)), 50u);
    EXPECT_EQ(sim->Get("autozeros"), 1);

    // Deinit with "d_lamp": the lamp goes off and the list away.
    dev->params[VRELMDAD_P_D_LAMP].val.u = 1;
    Sent();
    // Deinit releases the register list and clears its pointer. The fixture's teardown calls
    // Deinit once more afterwards, so it has to bear a second call without a list.
    EXPECT_EQ(VRELMDAD_Deinit(dev, nullptr), 0);
    EXPECT_EQ(Sent(), (Commands{"#LPwF"}));
    EXPECT_EQ(VRELMDAD_RegisterList(dev), nullptr);
}

TEST_F(VrelmDad, InitWithoutLampMakesNoAutozeroAndStopsAfterAFailedLampRead) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    dev->params[VRELMDAD_P_I_LAMP].val.u = 0;
    dev->params[VRELMDAD_P_I_AZERO].val.u = 1;
    ASSERT_EQ(VRELMDAD_Init(dev, nullptr), 0);
    const Commands cmds = Sent();
    // An autozero without light would be meaningless, so the autozero setting has no effect while
    // the lamp setting is off. The rest of the sequence still runs through to the status.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "#ZRw"), 0);
    EXPECT_EQ(cmds.back(), "#STr");

    sim->SetFault("#LPr", vsim::DollarFault::Silent());
    // A lamp that does not answer is no failure of the initiation as a whole: it returns 0, but
    // sends nothing after the lamp question, so the settings and the status are left out.
    ASSERT_EQ(VRELMDAD_Init(dev, nullptr), 0);
    EXPECT_EQ(Sent().back(), "#LPr");

    // Cancelled during the lamp wait.
    sim->ClearFaults();
    sim->Set("lamp", 0);
    // A broken lamp does not become warm, so cancelling is the one way out of the wait that is
    // tested here. The zero in the first field of the progress record asks for it.
    sim->Set("lamp_broken", 1);
    dev->params[VRELMDAD_P_I_LAMP].val.u = 1;
    DeviceProgress progress{0, 0, nullptr};
    EXPECT_EQ(VRELMDAD_Init(dev, &progress), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(Sent().back(), "#LPr");
}

// ---- Commands -----------------------------------------------------------------------------------------

TEST_F(VrelmDad, OneChannelModelWritesAndReadsWithoutLetters) {
    Start("VRELM06DAD", VRELMDAD_Create06, 1);
    EXPECT_EQ(dev->params[13].flags & DPF_SIGNAL, 0u);
    EXPECT_EQ(dev->params[15].flags & DPF_SIGNAL, 0u);
    EXPECT_EQ(Write(2, 230), 0);
    // With a single channel the number follows the command directly. A two-channel model sends the
    // same setting as #WLwA254B280, so the form depends on the configured model.
    EXPECT_EQ(Sent(), (Commands{"#WLw230"}));
    EXPECT_EQ(Value(2), 230.0);
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 2), 0);
    EXPECT_EQ(Value(2), 230.0);

    sim->Set("abs_a", 123.45);
    sim->Set("abs_status", 1);
    double v = 0, t = 0;
    EXPECT_EQ(VRELMDAD_GetSignal(dev, 1, 0, &v, &t, nullptr), 0);
    EXPECT_NEAR(v, 123.45, 1e-9);
    EXPECT_EQ(WordOf(VRELMDAD_P_EABS), 1u);
    EXPECT_GT(t, 0);
    // The number field is eight characters wide and counts hundredths, with one flag digit behind
    // it. Here 12345 and three blanks give 123.45, and the 1 is the flag.
    sim->SetFault("#ABr", vsim::DollarFault::Answer("ABr12345   1"));
    EXPECT_EQ(VRELMDAD_GetSignal(dev, 1, 0, &v, nullptr, nullptr), 0);
    EXPECT_NEAR(v, 123.45, 1e-9);
}

TEST_F(VrelmDad, MultiChannelReadingsAndTheirFlags) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    const double abs[4] = {12.5, -3.25, 100, 0.01};
    for (int k = 0; k < 4; ++k) sim->Set(std::string("abs_") + char('a' + k), abs[k]);
    // The flags are packed two bits to a channel, A lowest. Channel A gets 2 and channel D gets 3
    // shifted by six, which makes 194, with B and C at zero.
    sim->Set("abs_status", 2 | 3 << 6);
    double v = 0;
    // Asking for channel index 3 alone fills the records of all four, since one reply carries them
    // together. That is also why their time stamps must be equal.
    EXPECT_EQ(VRELMDAD_GetSignal(dev, 1, 3, &v, nullptr, nullptr), 0);
    EXPECT_NEAR(v, 0.01, 1e-9);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(Value(12 + k), abs[k], 1e-9) << k;
    EXPECT_EQ(WordOf(VRELMDAD_P_EABS), uint32_t(2 | 3 << 6));
    EXPECT_EQ(dev->params[12].time, dev->params[15].time);
    // Mode 0 hands back the stored value without traffic.
    Sent();
    EXPECT_EQ(VRELMDAD_GetSignal(dev, 0, 1, &v, nullptr, nullptr), 0);
    EXPECT_NEAR(v, -3.25, 1e-9);
    EXPECT_TRUE(Sent().empty());

    sim->Set("int_a", 55.5);
    sim->Set("int_d", 12.34);
    // Reading the first intensity stores the whole reply, so the record for channel D is filled
    // too. The later read of record 18 then needs no traffic, and a single query is seen in the
    // log.
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 16), 0);
    EXPECT_NEAR(Value(16), 55.5, 1e-9);
    EXPECT_NEAR(Value(19), 12.34, 1e-9);
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 18), 0);  // the stored status, no query
    EXPECT_EQ(Sent(), (Commands{"#ITr"}));

    EXPECT_EQ(VRELMDAD_ReadParam(dev, 10), 0);
    EXPECT_NEAR(Value(10), sim->Get("d2_hours"), 0.01);
    // The lamp count comes in the same reply as the hours, so reading record 10 fills record 11 as
    // well.
    EXPECT_EQ(WordOf(11), uint32_t(sim->Int("lamps")));
}

TEST_F(VrelmDad, ModelGReadsChannelW) {
    Start("VRELM06DAD", VRELMDAD_Create06, 6);
    sim->Set("abs_w", 7.5);
    sim->Set("abs_status_w", 3);
    EXPECT_EQ(VRELMDAD_GetSignal(dev, 1, 4, nullptr, nullptr, nullptr), 0);
    EXPECT_NEAR(Value(20), 7.5, 1e-9);
    EXPECT_EQ(WordOf(VRELMDAD_P_EABSW), 3u);
    // A reply with no W part is accepted. Its flag falls to 0 while the last W value stays, and
    // channel B still decodes: 200 hundredths are 2.0.
    sim->SetFault("#ABr", vsim::DollarFault::Answer("ABrA100     0B200     0"));
    EXPECT_EQ(VRELMDAD_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(WordOf(VRELMDAD_P_EABSW), 0u);
    EXPECT_NEAR(Value(20), 7.5, 1e-9);
    EXPECT_NEAR(Value(13), 2.0, 1e-9);
}

// A reading whose number field holds no number, or one past a 32-bit record
// (thirty digits once read as 9.2e16 mAU), fails with 2 and keeps the value.
struct NumberCase {
    const char* request;
    std::string reply;
    int index;  // the record read (12: the absorbance, through the signal)
};

// Before each bad reply a good reading is made with the faults cleared. It puts the status back to
// 0 and gives a known value, so the status 2 and the unchanged value afterwards must come from the
// bad reply and not from the case before.
void ExpectFailedReadings(DeviceContext* dev, vsim::ccd::CcdSim& sim, const std::vector<NumberCase>& cases) {
    // Record 12 is read through the signal call and the others through the parameter read, so both
    // ways into the number parsing are covered.
    const auto read = [dev](int index) {
        return index == 12 ? VRELMDAD_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr) : VRELMDAD_ReadParam(dev, index);
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.reply);
        sim.ClearFaults();
        ASSERT_EQ(read(c.index), 0);
        const double before = dev->params[c.index].val.d;
        sim.SetFault(c.request, vsim::DollarFault::Answer(c.reply.c_str()));
        EXPECT_EQ(read(c.index), 2);
        EXPECT_EQ(dev->params[c.index].val.d, before);
        EXPECT_EQ(dev->params[c.index].status, 2u);
    }
}

TEST_F(VrelmDad, NumberFieldsWithoutANumberAreFailedReadingsOnOneChannel) {
    Start("VRELM06DAD", VRELMDAD_Create06, 1);
    ExpectFailedReadings(dev, *sim,
                         {{"#ABr", "ABr", 12},
                          {"#ABr", "ABrXYZ   1", 12},
                          {"#ABr", "ABr-", 12},
                          {"#ABr", "ABr" + std::string(30, '9') + "   1", 12},
                          {"#WLr", "WLr", 2},
                          {"#WLr", "WLr  nm", 2},
                          {"#LLr", "LLrL01H", 10},
                          // A blank value: the flag digit behind it is no value.
                          {"#ABr", "ABr        1", 12}});
}

TEST_F(VrelmDad, NumberFieldsWithoutANumberAreFailedReadingsOnTwoChannels) {
    Start("VRELM06DAD", VRELMDAD_Create06, 3);
    // Channel A is well formed in these replies and the bad field belongs to B, yet record 12 or 2
    // of channel A must keep its old value. A reply is checked as a whole before anything is
    // stored, so the channels cannot come from different readings.
    ExpectFailedReadings(dev, *sim,
                         {{"#ABr", "ABrA100     0B   xyz 0", 12},
                          {"#ABr", "ABrA100     0B" + std::string(30, '9'), 12},
                          {"#WLr", "WLrA254B   ", 2},
                          {"#ABr", "ABrA100     0B        3", 12}});
}

// One request and what it stores, on a model-C unit (4 channels, 630 nm).
struct ExchangeCase {
    const char* what;
    int index;
    double value;       // written (or NAN: a read)
    const char* fault;  // the reply forced, or null
    // In this table 0 means done, 1 that the unit answered with ERR somewhere in its reply, and 2
    // that the reply was not understood.
    int result;
    const char* request;  // "" when nothing may be sent
    double stored;        // NAN: not looked at
};

TEST_F(VrelmDad, RequestsAndRepliesByteByByte) {
    Start("VRELM10DAD", VRELMDAD_Create10, 2);
    // The brightness, ratio and offset commands in the table go to the display unit and would be
    // refused before sending without this setting.
    SetDisplay(1);
    // The cases run in order on one device, and some lean on earlier ones: the half width of 20 is
    // cut to 15, and the reads after it expect that 15 even when their replies are spoilt.
    // Brightness goes out one higher than its index, so 3 is sent as 4 and a reply of 6 is stored
    // as 5. The threshold travels in hundredths with five digits, so 12.344 becomes 01234 and is
    // stored as 12.34.
    const ExchangeCase cases[] = {
        {"half width above 15", 6, 20, nullptr, 0, "#HFw15", 15},
        {"half width read", 6, NAN, nullptr, 0, "#HFr", 15},
        {"unknown command", 6, NAN, "???", 2, "#HFr", 15},
        {"refused anywhere", 6, NAN, "HFrXHFrERR", 1, "#HFr", 15},
        {"brightness index 3", 30, 3, nullptr, 0, "#XBw4", 3},
        {"brightness read", 30, NAN, "XBr6", 0, "#XBr", 5},
        {"time constant", 7, 5, nullptr, 0, "#TCw5", 5},
        {"d-threshold", 22, 12.344, nullptr, 0, "#OTw01234", 12.34},
        {"d-function", 21, 6, nullptr, 0, "#ODw6", 6},
        {"lamp at power-on", 24, 1, nullptr, 0, "#ALw1", 1},
        {"lamp at power-on read", 24, NAN, "ALr7", 0, "#ALr", 1},
        {"ratio", 25, 2, nullptr, 0, "#XGw2", 2},
        {"scan range clamped", 31, double(DPK_RANGE_MAKE(150, 900)), nullptr, 0, "#WSwX190Y630",
         double(DPK_RANGE_MAKE(190, 630))},
        {"scan range reversed", 31, double(DPK_RANGE_MAKE(700, 300)), nullptr, 0, "#WSwX629Y630", NAN},
        {"scan range at the top", 31, double(DPK_RANGE_MAKE(700, 630)), nullptr, 0, "#WSwX629Y630", NAN},
        {"offset B", 27, -25.5, nullptr, 0, "#XOwA+000000B-002550C+000000D+000000", -25.5},
        {"lamp refused", 1, 1, "LPwERR", 1, "#LPwT", NAN},
        {"lamp read odd", 1, NAN, "LPrT ", 2, "#LPr", NAN},
        {"beep", -1, 1, nullptr, 0, "#SGw2", NAN},
        {"autozero refused", -2, 0, "ZRwERR", 1, "#ZRw", NAN},
    };
    // A reversed range is repaired, not refused. With the limit at 630 the start of 700 is first
    // cut to 629, which leaves room for an end one nanometre higher. A range of 150 to 900 is
    // simply cut to 190 and 630.
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim->ClearFaults();
        Sent();
        if (c.fault) sim->SetFault(c.request, vsim::DollarFault::Answer(c.fault));
        int r;
        // Negative indexes choose the actions that have no record of their own, and a NaN value
        // turns a write into a read. NaN does not equal itself, so it has to be tested with isnan.
        if (c.index == -1)
            r = VRELMDAD_Action(dev, VRELMDAD_ACTION_BEEP);
        else if (c.index == -2)
            r = VRELMDAD_Autozero(dev);
        else if (std::isnan(c.value))
            r = VRELMDAD_ReadParam(dev, c.index);
        else
            r = Write(c.index, c.value);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(Sent(), (Commands{c.request}));
        if (!std::isnan(c.stored)) {
            // The table covers records of different types, among them the packed scan range.
            // DRV_LoadValue brings them to a double, which holds a 32-bit word exactly, so one
            // comparison serves them all.
            EXPECT_NEAR(DRV_LoadValue(&dev->params[c.index]), c.stored, 1e-9);
        }
        // The record status is compared for reads alone. For writes and actions just the return
        // value and the bytes sent are looked at.
        if (c.index >= 0 && std::isnan(c.value)) {
            EXPECT_EQ(dev->params[c.index].status, uint32_t(c.result));
        }
    }
    // Model A: a range of one nanometre upwards.
    dev->params[VRELMDAD_P_MODEL].val.u = 0;
    // The start of 300 lies within the limits of this model, so it stays, and the end of 250 is
    // raised to one above it.
    EXPECT_EQ(Write(31, double(DPK_RANGE_MAKE(300, 250))), 0);
    EXPECT_EQ(Sent(), (Commands{"#WSwX300Y301"}));
}

TEST_F(VrelmDad, DisplayUnitCommandsNeedTheDisplay) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    SetDisplay(0);
    // The refusal is the driver's own and uses the same code 1 as a refusal by the unit. The empty
    // log below is what tells the two apart.
    EXPECT_EQ(Write(26, 10), 1);
    EXPECT_EQ(Write(30, 2), 1);
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 25), 1);
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 27), 1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(VrelmDad, MultiChannelRepliesWithWrongLettersAreUnexpected) {
    Start("VRELM06DAD", VRELMDAD_Create06, 3);  // D: two channels
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 2), 0);
    // The second letter should be B on a two-channel model. The C makes the whole reply unusable,
    // so both wavelength records get status 2, even though the read was asked for one and the
    // field of A looks right.
    sim->SetFault("#WLr", vsim::DollarFault::Answer("WLrA254C280"));
    const double time0 = dev->params[3].time;
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 3), 2);
    EXPECT_EQ(dev->params[2].status, 2u);
    EXPECT_EQ(dev->params[3].status, 2u);
    EXPECT_GT(dev->params[3].time, time0);
    // Two channels are written together, each with its pending value.
    sim->ClearFaults();
    ParamValue pending{};
    pending.d = 254;
    EXPECT_EQ(VRELMDAD_Preset(dev, 2, &pending), 0);
    Sent();
    // Writing channel B has to name channel A as well, and takes its value from the one preset
    // just before. Without a pending value per channel, setting one wavelength could move the
    // other.
    EXPECT_EQ(Write(3, 280), 0);
    EXPECT_EQ(Sent(), (Commands{"#WLwA254B280"}));
    EXPECT_EQ(Value(3), 280.0);
    // Silence: only the time moves.
    sim->SetFault("#WLr", vsim::DollarFault::Silent());
    // A timeout is returned to the caller but not put into the record: the status 2 checked below
    // is still the one from the wrong letters above.
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 2), ERROR_TIMEOUT);
    EXPECT_EQ(dev->params[2].status, 2u);
}

// ---- Spectra -----------------------------------------------------------------------------------------------

std::string SumHex(const std::string& data) {
    int64_t sum = 0;
    // Characters are added as signed values and the total is cut to 24 bits. For the text 0001 the
    // sum is 48 three times plus 49, which is 193, written as 0000C1.
    for (char c : data) sum += static_cast<signed char>(c);
    char out[8];
    std::snprintf(out, sizeof out, "%06X", unsigned(sum & 0xFFFFFF));
    return out;
}

TEST(VrelmDadSpectra, DecodesPolledRepliesAndRefusesBadOnes) {
    auto scan = std::make_unique<VrelmDadScan>();
    uint32_t n = 0;
    // Four hex digits make one point. In 2001 the bit 0x2000 is the sign and gives -1, in 4010 the
    // bit 0x4000 raises the flag and the rest is 16, and 0002 is plain 2.
    const std::string data = "200140100002";
    // The header gives the range in hex, 0C8 to 0CA for 200 to 202 nm, and the digits for each
    // point after Z. Three points of four digits match the twelve data characters. The sum follows
    // the second colon, with eight more characters behind it.
    const std::string good = "SArX0C8Y0CAZ4:" + data + ":" + SumHex(data) + "00000000";
    ASSERT_EQ(VRELMDAD_DecodeSpectrumReply(good.data(), good.size(), 0, 410, scan.get(), &n), 0);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(scan->x[0], 200.0);
    EXPECT_EQ(scan->x[2], 202.0);
    EXPECT_EQ(scan->value[0], -1.0);
    EXPECT_EQ(scan->value[1], 16.0);
    EXPECT_EQ(scan->value[2], 2.0);
    EXPECT_EQ(scan->flag[0], 0);
    EXPECT_EQ(scan->flag[1], 1);
    EXPECT_EQ(scan->flag[2], 0);

    struct Bad {
        const char* what;
        std::string reply;
        int kind;
        int result;
    };
    const std::string pixels = "0001";
    // The replies are spoilt at different places. 19B is 411 nm, one above the 410 passed in, with
    // 212 data characters to match the range from 200. In the pixel case 12C is 300, and its sum
    // is right, so the pixel limit itself has to refuse it.
    const Bad bad[] = {
        {"refused", "SArERR", 0, 1},
        {"34 characters", good.substr(0, 34), 0, 2},
        {"wrong sum", "SArX0C8Y0CAZ4:" + data + ":000000" + "00000000", 0, 2},
        {"above the model", "SArX0C8Y19BZ1:" + std::string(212, '0') + ":000000" + "00000000", 0, 2},
        {"pixels above 255", "SPrX12CY12CZ4:" + pixels + ":" + SumHex(pixels) + "00000000", 2, 2},
        {"other letters", "SIr" + good.substr(3), 0, 2},
        {"no colon after the data", "SArX0C8Y0CAZ4:" + data + ";" + SumHex(data) + "00000000", 0, 2},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(VRELMDAD_DecodeSpectrumReply(b.reply.data(), b.reply.size(), b.kind, 410, scan.get(), &n), b.result);
        // Decoding must not write into the held spectrum before a reply has passed its checks. The
        // 16 from the good reply would otherwise be lost or half replaced.
        EXPECT_EQ(scan->value[1], 16.0);  // the spectrum held stays
    }
}

TEST(VrelmDadSpectra, LetterRuns) {
    // With one channel there are no letters to check, so any text passes, and so does a null
    // pointer in the next line. With two channels the letters stand eight characters apart: B at
    // position 8 is right and C is not.
    EXPECT_EQ(VRELMDAD_CheckFieldLetters("xyz", 1, 8, 'A'), 1);
    EXPECT_EQ(VRELMDAD_CheckFieldLetters(nullptr, 4, 8, 'A'), 1);
    EXPECT_EQ(VRELMDAD_CheckFieldLetters("A1234567B", 2, 8, 'A'), 1);
    EXPECT_EQ(VRELMDAD_CheckFieldLetters("A1234567C", 2, 8, 'A'), 0);
    EXPECT_EQ(VRELMDAD_CheckLetterRun("", 0, 4, 'A'), 1);
}

std::string Packet(int first, int step, const std::string& points, int w, int tail = 0x2A, bool longForm = false) {
    char head[32];
    // The count field is worked out from the points text and the width, so a text of sixteen
    // digits at width 4 gives 004. The length of the text must be a multiple of the width, or the
    // count would not match the data.
    std::snprintf(head, sizeof head, "SAsX%03XS%XN%03XZ%X:", first, step, int(points.size()) / w, w);
    char tailText[16];
    std::snprintf(tailText, sizeof tailText, "%02X", tail);
    // The sum covers the points alone and not the header. The two forms differ in the characters
    // before the line feed, six or eight, so a reader can tell them apart only by where the line
    // feed stands.
    return head + points + ":" + SumHex(points) + tailText + (longForm ? "12345678" : "123456") + "\n";
}

TEST(VrelmDadSpectra, StreamScannerTakesKeepsAndRejects) {
    auto scan = std::make_unique<VrelmDadScan>();
    VrelmDadState st{};
    const std::string a = Packet(200, 2, "0001200240030000", 4);
    const std::string b = Packet(300, 1, "0010", 4, 0x11, true);
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t taken;
        size_t kept;  // bytes left for the next read
        uint32_t rejects;
    };
    std::string badSum = a;
    // The header is sixteen characters long, so position 18 is the third data digit. The length
    // stays the same, and just the sum fails.
    badSum[18] = '9';
    // The scanner takes what is complete and leaves the rest for the next read. The long form
    // without its last two bytes has seven characters after the tail, already more than the short
    // form needs, and still must wait for the line feed. A false S in the noise costs one reject
    // together with the noise around it.
    const Case cases[] = {
        {"two packets", a + b, 2, 0, 0},
        {"noise before", "xxSxx" + a, 1, 0, 1},
        {"a split packet waits", a + b.substr(0, 20), 1, 20, 0},
        {"the long form waits for its LF", b.substr(0, b.size() - 2), 0, b.size() - 2, 0},
        {"bad sum skipped", badSum + b, 1, 0, 1},
        {"no S at all", "0123456789", 0, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counters in the state add up over calls, so they start from zero for each case.
        st = {};
        uint32_t points = 0;
        size_t consumed = 0;
        EXPECT_EQ(VRELMDAD_ScanStreamBytes(c.bytes.data(), c.bytes.size(), &st, scan.get(), &points, &consumed),
                  c.taken);
        EXPECT_EQ(c.bytes.size() - consumed, c.kept);
        EXPECT_EQ(st.streamRejects, c.rejects);
        EXPECT_EQ(st.streamPackets, c.taken);
    }
    // The last packet of "two packets" style input is the one held.
    st = {};
    uint32_t points = 0;
    VRELMDAD_ScanStreamBytes(a.data(), a.size(), &st, scan.get(), &points, nullptr);
    ASSERT_EQ(points, 4u);
    // The start of 200 and a step of 2 put the fourth point at 206. The digits 2002 decode to -2
    // and 4003 carries the flag, by the same bits as in a polled reply.
    EXPECT_EQ(scan->x[3], 206.0);
    EXPECT_EQ(scan->value[1], -2.0);
    EXPECT_EQ(scan->flag[2], 1);
    EXPECT_EQ(st.streamTail, 0x2Au);
}

TEST_F(VrelmDad, SpectraAgainstWhatTheUnitSent) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    sim->SetShape(vsim::ccd::Shape::Absorbance, [](double x) { return 50.0 * std::sin(x / 20.0); });
    sim->SetShape(vsim::ccd::Shape::Intensity, [](double x) { return x / 10.0; });
    VrelmDadScan* scan = VRELMDAD_Scan(dev);
    for (uint8_t kind : {uint8_t(VRELMDAD_KIND_ABSORBANCE), uint8_t(VRELMDAD_KIND_INTENSITY)}) {
        SCOPED_TRACE(int(kind));
        // The kind asked for selects the command, #SAr or #SIr. The kind held is a separate field
        // that is set with the data, as the check after the loop over the points shows.
        scan->requestedKind = kind;
        uint32_t n = 0;
        const double* x = nullptr;
        const double* v = nullptr;
        ASSERT_EQ(VRELMDAD_CmdSpectrum(dev, 1, &n, &x, &v, nullptr), 0);
        // The comparison is with the points as the unit sent them and not with the sine or the
        // line, because the transmitted values are rounded to what the format can carry.
        const auto sent = sim->Last(kind == 0 ? "SAr" : "SIr");
        ASSERT_EQ(n, sent.size());
        EXPECT_EQ(n, 101u);  // 250..350
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(x[i], sent[i].x);
            EXPECT_NEAR(v[i], sent[i].value, 1e-9);
        }
        EXPECT_EQ(scan->dataKind, kind);
        EXPECT_EQ(dev->params[VRELMDAD_P_SCANDATA].status, 0u);
    }
    EXPECT_EQ(Sent(), (Commands{"#SAr", "#SIr"}));
    // A spoilt sum: 2, the spectrum held stays.
    sim->Set("bad_sum_replies", 1);
    // The last kind asked for is still the intensity, so this repeats that command. The point
    // count checked below must stay at 101, since the spectrum held is not dropped for a bad
    // reply.
    EXPECT_EQ(VRELMDAD_ReadParam(dev, VRELMDAD_P_SCANDATA), 2);
    EXPECT_EQ(dev->params[VRELMDAD_P_SCANDATA].status, 2u);
    EXPECT_EQ(WordOf(VRELMDAD_P_SCANSIZE), 101u);

    // The stream: on, packets taken, off with the link drained.
    sim->Set("spec_period_ms", 50);
    ASSERT_EQ(VRELMDAD_CmdSAs(dev), 0);
    EXPECT_EQ(scan->dataKind, VRELMDAD_KIND_STREAM);
    uint32_t taken = 0;
    // Packets arrive in their own time, so the loop waits for three of them and gives up after 100
    // rounds of 30 ms, about three seconds. A round without a whole packet returns nonzero and
    // leaves the last count as it is.
    for (int i = 0; i < 100 && VRELMDAD_State(dev)->streamPackets < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        uint32_t n = 0;
        if (VRELMDAD_ReadSpectrumStream(dev, &n, nullptr, nullptr, nullptr) == 0) taken = n;
    }
    EXPECT_GE(VRELMDAD_State(dev)->streamPackets, 3u);
    EXPECT_EQ(taken, 101u);
    // The stream is stopped before the simulator's last packet is fetched, so no newer one can
    // come between. The switch-off also empties the link, or the half width read at the end would
    // find packet bytes in place of its reply.
    EXPECT_EQ(VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_SPECTRUM, 0), 0);
    EXPECT_EQ(sim->Int("sa_on"), 0);
    const auto sent = sim->Last("SAs");
    ASSERT_EQ(sent.size(), 101u);
    // The packet held is one the unit sent (the shape does not change).
    for (uint32_t i = 0; i < taken; ++i) EXPECT_NEAR(scan->value[i], sent[i].value, 1e-9);
    EXPECT_EQ(VRELMDAD_State(dev)->streamRejects, 0u);
    // After the drain the polled commands get their own replies.
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 6), 0);
}

TEST(VrelmDadSpectra, ExportsTheSpectrumAsText) {
    vtest::TempDir tmp;
    const double x[] = {200, 201};
    const double y[] = {-1.5, 16.25};
    const uint8_t flags[] = {0, 3};
    ASSERT_EQ(VRELMDAD_ExportScanText(tmp.wfile(L"a.txt").c_str(), 2, x, y, flags, 0), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("a.txt")),
              "Wavelength [nm]\tAbsorbance [mV]\terror\r\n200\t-1.500000000000\t0\r\n"
              "201\t16.250000000000\t3\r\n");
    // With no points the file still gets its heading, and the last argument changes the name and
    // unit of the value column. A folder that does not exist gives 2 in the call below.
    ASSERT_EQ(VRELMDAD_ExportScanText(tmp.wfile(L"i.txt").c_str(), 0, x, y, flags, 1), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("i.txt")), "Wavelength [nm]\tIntensity [%]\terror\r\n");
    EXPECT_EQ(VRELMDAD_ExportScanText(tmp.wfile(L"no/such/a.txt").c_str(), 2, x, y, flags, 0), 2);
}

TEST_F(VrelmDad, StreamSwitchOffOnASilentUnitReturnsAtOnce) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    sim->SetFault("#ABu", vsim::DollarFault::Silent());
    // A timeout on the switch-off ends the call with one command sent. The log at the end of the
    // test shows no repeats for the silent, the refused or the wrongly lettered answer.
    EXPECT_EQ(VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_ABSORBANCE, 0), ERROR_TIMEOUT);
    sim->SetFault("#ITs", vsim::DollarFault::Answer("ITsERR"));
    EXPECT_EQ(VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_INTENSITY, 1), 1);
    sim->SetFault("#ITu", vsim::DollarFault::Answer("XYu"));
    EXPECT_EQ(VRELMDAD_StreamSwitch(dev, VRELMDAD_STREAM_INTENSITY, 0), 2);
    EXPECT_EQ(Sent(), (Commands{"#ABu", "#ITs", "#ITu"}));
}

// The unit streams spectra until it reads a switch-off, so packets it had on
// their way come ahead of its answer: they are passed over whichever stream
// is switched, and the answer counts as it would alone.
TEST_F(VrelmDad, SwitchOffPassesOverPacketsAheadOfItsAnswer) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    // Room for the packets ahead of the answer on a loaded machine.
    dev->link.timeout = 5000;
    // Spectra are the stream whose lines the unit sends ahead of any switch-off.
    const ccdtest::SwitchOffUnit unit{{"#ABu", "#ITu", "#SAu"}, {"spec_lines", "spec_lines", "spec_lines"}};
    // The stream number passed to the switch is the position of its command in the list above, so
    // the two orders must agree. The last function makes an ordinary read after each switch-off:
    // if a packet or an old answer were left in the link, the half width would not come out as 4.
    ccdtest::RunSwitchOffCases(
        *sim, unit, [this](int stream) { return VRELMDAD_StreamSwitch(dev, stream, 0); },
        [this] {
            EXPECT_EQ(VRELMDAD_ReadParam(dev, VRELMDAD_P_HALF_WIDTH), 0);
            EXPECT_EQ(WordOf(VRELMDAD_P_HALF_WIDTH), 4u);
            return std::string("#HFr");
        });
}

// ---- Status and registers -------------------------------------------------------------------------------------

TEST_F(VrelmDad, StatusWordsAndTheirReports) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    // This word remembers which error bits have been reported. It is cleared so that the counts of
    // reports below start from a known point.
    VRELMDAD_State(dev)->reportedErrors = 0;
    sim->SetFault("#STr", vsim::DollarFault::Answer("STr0200000000"));
    uint32_t state = 9;
    EXPECT_EQ(VRELMDAD_CmdSTr(dev, 1, &state, nullptr), 0);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(WordOf(VRELMDAD_P_ERROR), 0u);
    EXPECT_TRUE(reports.empty());

    // Two digits of state are followed by four error bytes with the lowest first, so 01000008 is
    // the word 0x08000001. Bits 0 and 27 are set, and codes are one above the bit number, hence 1
    // and 28. Bit 27 is bit 3 of the fourth byte, which the text calls ERR3.
    sim->SetFault("#STr", vsim::DollarFault::Answer("STr0301000008"));
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 8), 0);
    EXPECT_EQ(WordOf(VRELMDAD_P_STATUS), 3u);
    EXPECT_EQ(WordOf(VRELMDAD_P_ERROR), 0x08000001u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 1);
    EXPECT_EQ(reports[1].code, 28);
    EXPECT_EQ(reports[0].severity, 3);
    EXPECT_EQ(reports[1].text, L"ERR3 bit3: Unknown error.");
    // The same bits are read again and must not be reported anew. Without this, polling the status
    // would repeat the message at every round.
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 8), 0);
    EXPECT_EQ(reports.size(), 2u);  // once each

    // Of these only the ERR line is a refusal. A foreign text, a reply that is too short and a G
    // among the hex digits all give 2. In each case the error word stays and both records get the
    // same status.
    for (const char* odd : {"STrERR", "XYZ", "STr03", "STr03010000G8"}) {
        SCOPED_TRACE(odd);
        sim->SetFault("#STr", vsim::DollarFault::Answer(odd));
        EXPECT_EQ(VRELMDAD_ReadParam(dev, 8), std::strcmp(odd, "STrERR") == 0 ? 1 : 2);
        EXPECT_EQ(WordOf(VRELMDAD_P_ERROR), 0x08000001u);
        EXPECT_EQ(dev->params[VRELMDAD_P_ERROR].status, dev->params[VRELMDAD_P_STATUS].status);
    }
    // The unit's own word through the simulator.
    sim->ClearFaults();
    sim->Set("error_word", 0x200);
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 8), 0);
    EXPECT_EQ(WordOf(VRELMDAD_P_ERROR), 0x200u);
    EXPECT_EQ(reports.back().code, 10);
    EXPECT_EQ(reports.back().severity, 2);
}

TEST(VrelmDadTexts, StatesErrorsAndBytes) {
    EXPECT_STREQ(VRELMDAD_StateText(2), L"Meas. mode");
    EXPECT_STREQ(VRELMDAD_StateText(9), L"Cont. scan");
    // Just the low byte of the state counts, so 0x1FF is shown as 255.
    EXPECT_STREQ(VRELMDAD_StateText(0x1FF), L"Unknown 255");
    EXPECT_STREQ(VRELMDAD_ErrorBitText(0), L"No error.");
    // The number passed is the code, one above the bit. Code 26 is bit 25, which is bit 1 of the
    // fourth byte, and 0 is kept for no error. Codes past 32 have no bit and give an empty text.
    EXPECT_STREQ(VRELMDAD_ErrorBitText(26), L"ERR3 bit1: Any fan is not working.");
    EXPECT_STREQ(VRELMDAD_ErrorBitText(33), L"");
    wchar_t text[16];
    // The bytes are written lowest first, as they stand in the status reply: 0x201 gives 01, then
    // 02, then 00. The count selects how many are written, and the buffer needs two characters for
    // each plus the terminator.
    EXPECT_EQ(VRELMDAD_FormatErrorBytes(0x00000201, 3, text), 0);
    EXPECT_STREQ(text, L"010200");
    EXPECT_EQ(VRELMDAD_FormatErrorBytes(0x00000201, 4, text), 0);
    EXPECT_STREQ(text, L"01020000");
    EXPECT_EQ(VRELMDAD_FormatErrorBytes(1, 4, nullptr), -1);
    // The text is allocated for the caller, who must release it with free. Bits 1 and 24 appear as
    // codes 2 and 25, in rising order.
    wchar_t* list = VRELMDAD_ErrorListText(0x01000002, VRELMDAD_ErrorBitText);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, L"2 - ERR0 bit1: Bad power supply of lamp heater voltage.\r\n"
                       L"25 - ERR3 bit0: Bulb current is out of range.\r\n");
    std::free(list);
}

// Rows are copied out of the list, so the result stays valid after the list is cleared and filled
// again. The walk starts from the list itself and then goes on from node to node.
std::vector<VrelmDadRegisterRow> Rows(ItemList* list) {
    std::vector<VrelmDadRegisterRow> rows;
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
        rows.push_back(*static_cast<VrelmDadRegisterRow*>(n->data));
    return rows;
}

TEST(VrelmDadRegisters, DumpIntoRowsAndTheReport) {
    ItemList* list = LST_Create(VRELMDAD_RegisterRowProc);
    // A key with F_ in front fills the flash column of its row and the plain key the RAM column.
    // Fixed rows for which the dump has nothing are left out, while the headings remain.
    ASSERT_EQ(VRELMDAD_ParseRegisters("F_CV_ABS:1.5;CV_ABS:1.4;XYZ:7", list), 0);
    auto rows = Rows(list);
    // Five headings, the one row and the one left over.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_STREQ(rows[0].name, L"Calibration values");
    EXPECT_STREQ(rows[1].name, L"CV_ABS");
    EXPECT_STREQ(rows[1].flash, L"1.5");
    EXPECT_STREQ(rows[1].ram, L"1.4");
    EXPECT_STREQ(rows.back().name, L"XYZ");
    EXPECT_STREQ(rows.back().ram, L"7");
    EXPECT_STREQ(rows.back().flash, L"");

    // A RAM key whose first occurrence sits inside a longer key is absent
    // from its row; the item is left over and becomes a row after the fixed
    // ones.
    LST_Clear(list);
    // The last item has no colon, and it still becomes a row that carries just a name. Nothing the
    // unit sends is dropped.
    VRELMDAD_ParseRegisters("F_LV_ERRORS_ARRAY:0,1;LV_ERRORS:00000008;F_EXTRA:3;loose", list);
    rows = Rows(list);
    std::vector<std::wstring> names;
    for (const auto& r : rows) names.push_back(r.name);
    const auto other = std::find(names.begin(), names.end(), L"Other values");
    EXPECT_EQ(std::count(names.begin(), other, L"LV_ERRORS"), 0);
    EXPECT_EQ(std::count(other, names.end(), L"LV_ERRORS"), 1);
    // Returns the first row of that name. The name must be present, because a failed search would
    // index one past the last row.
    auto at = [&](const wchar_t* name) {
        return rows[size_t(std::find(names.begin(), names.end(), name) - names.begin())];
    };
    EXPECT_STREQ(at(L"LV_ERRORS_ARRAY").flash, L"0,1");
    EXPECT_STREQ(at(L"LV_ERRORS").ram, L"00000008");
    EXPECT_STREQ(at(L"F_EXTRA").flash, L"3");
    EXPECT_STREQ(names.back().c_str(), L"loose");

    // The report's bytes.
    vtest::TempDir tmp;
    LST_Clear(list);
    VRELMDAD_ParseRegisters("MODEL:E;F_CV_ABS:1.5;CV_ABS:1.4", list);
    const std::wstring path = tmp.wfile(L"r.rtf");
    ASSERT_EQ(VRELMDAD_WriteRegisterReport(list, path.c_str()), 1);
    const std::string rtf = vtest::ReadFileBytes(tmp.file("r.rtf"));
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl", 0), 0u);
    // The count is of values and not of headings: MODEL and CV_ABS make two. The one error is
    // CV_ABS, whose flash 1.5 differs from 1.4 in RAM, and its line is coloured and bold for that
    // reason. MODEL has a single value and is not compared.
    EXPECT_NE(rtf.find("Total items / memory sync. errors: 2 / \\cf1\\b 1\\b0\\cf0 \\par\\par\r\n"), std::string::npos);
    EXPECT_NE(rtf.find("MODEL\\tab E\\tab \\par\r\n"), std::string::npos);
    EXPECT_NE(rtf.find("\\cf1\\b CV_ABS\\tab 1.5\\tab 1.4\\b0\\cf0\\par\r\n"), std::string::npos);
    EXPECT_NE(rtf.find("\\par\\b\\i Calibration values\\tab \\tab \\b0\\i0 \\par\r\n"), std::string::npos);
    EXPECT_EQ(rtf.substr(rtf.size() - 5), "\\par}");

    LST_Clear(list);
    // An empty list still produces a file and returns 1, with a line about the communication in
    // place of the rows. The return value tells whether the file was written, not whether there
    // was data.
    ASSERT_EQ(VRELMDAD_WriteRegisterReport(list, path.c_str()), 1);
    EXPECT_NE(vtest::ReadFileBytes(tmp.file("r.rtf")).find("\\par\\cf1\\b\\tab Communication error!\\cf0\\b0\r\n}"),
              std::string::npos);
    EXPECT_EQ(VRELMDAD_WriteRegisterReport(list, nullptr), 0);
    EXPECT_EQ(VRELMDAD_WriteRegisterReport(list, L"/no/such/folder/r.rtf"), 0);
    LST_Destroy(list);
}

TEST_F(VrelmDad, RegisterReadFromTheUnit) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    // The list is made by the initiation, so a register read before it has nowhere to put the rows
    // and reports an invalid handle.
    EXPECT_EQ(VRELMDAD_CmdZIv(dev), ERROR_INVALID_HANDLE);  // no list before init
    ASSERT_EQ(VRELMDAD_Init(dev, nullptr), 0);
    ItemList* list = VRELMDAD_RegisterList(dev);
    const auto rows = Rows(list);
    ASSERT_EQ(rows.size(), 59u);  // every fixed row, nothing left over
    EXPECT_STREQ(rows[0].name, L"DEVICE_NAME");
    EXPECT_STREQ(rows[0].flash, L"VRELM06DAD");
    EXPECT_STREQ(rows[4].name, L"SERIALNO");
    EXPECT_STREQ(rows.back().name, L"SV_FWRSTR");
    // The refusal stands behind an item that would parse. The reply must be searched for it before
    // the rows are built, and the list is emptied so that no old registers pass for fresh ones.
    // The list itself stays allocated.
    sim->SetFault("#ZIv", vsim::DollarFault::Answer("ZIvMODEL:A;ZIvERR"));
    EXPECT_EQ(VRELMDAD_ReadParam(dev, VRELMDAD_P_REPORT), 1);
    EXPECT_EQ(LST_Count(list), 0u);
}

TEST_F(VrelmDad, EventsOfTheStation) {
    Start("VRELM06DAD", VRELMDAD_Create06, 4);
    // With the query bit set the driver only answers whether it handles the event, 1 or 0, and
    // does nothing else. The log below proves it: of the five calls, just the real lamp event sent
    // a command.
    EXPECT_EQ(VRELMDAD_Event(dev, DEVE_QUERY | DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(VRELMDAD_Event(dev, DEVE_QUERY | DEVE_LAMPS, 0), 1);
    EXPECT_EQ(VRELMDAD_Event(dev, DEVE_QUERY | DEVE_STOPPAUSE, 0), 0);
    EXPECT_EQ(VRELMDAD_Event(dev, DEVE_SPECTRUM, 0), 1);  // no panel: nothing else
    EXPECT_EQ(VRELMDAD_Event(dev, DEVE_LAMPS, 0), 1);
    EXPECT_EQ(Sent(), (Commands{"#LPwF"}));
    // Record 40 refuses a read with 1 but accepts a write, and neither of them reaches the unit.
    EXPECT_EQ(VRELMDAD_ReadParam(dev, 40), 1);
    EXPECT_EQ(Write(40, 1), 0);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
