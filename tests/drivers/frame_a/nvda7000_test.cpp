// The NVDA7000 photodiode-array detector against the simulated module (on
// loopback TCP, and on a pty at its hardware's rate for the rate scan): its
// table, identification, validation of the wavelength tables, the settings
// images and their conversions, mode changes, logs, and the pushed packets
// with their time base, NaN codes, spectrum scaling and input edges.
#include "drivers/frame_a/nvda7000.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/detector_fixture.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/bytes.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "sim/netmod/nvda7000_sim.h"
#include "testdrivers/queued_points.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;
using vsim::netmod::FrameFault;
using vsim::netmod::Nvda7000Sim;
using vsim::netmod::Reply;

namespace {

using dettest::F32;
using dettest::Le16;
using dettest::Le32;
using dettest::U8;

// Takes the raw bit pattern instead of a float, so a NaN's payload bits reach the packet
// unchanged.
std::string F32Bits(uint32_t bits) { return Le32(bits); }

// Builds the 68-byte channel packet: counter at 0, step at 4, format byte at 6, eight wavelengths
// (250 to 257) at 8, four zero bytes at 24 and ten floats from 28. Values left out of the list go
// in as 0, so a test names just the leading channels it needs.
std::string ChannelPacket(uint32_t counter, uint16_t step, const std::vector<std::string>& values) {
    // The explicit length 2 keeps the zero byte; a plain literal would end at it and shift
    // everything behind by one.
    std::string d = Le32(counter) + Le16(step) + std::string("\x01\x00", 2);
    for (int ch = 0; ch < 8; ++ch) d += Le16(250 + ch);
    d += std::string(4, '\0');
    for (int i = 0; i < 10; ++i) d += i < static_cast<int>(values.size()) ? values[i] : F32(0);
    return d;
}

// Header of 16 bytes (counter, step 100, type, a zero, first and last wavelength), then the
// points. The number of points is not derived from first and last, so a test can build packets
// whose span and data disagree.
std::string SpectrumPacket(uint32_t counter, uint8_t type, float first, float last, const std::vector<float>& v) {
    std::string d = Le32(counter) + Le16(100) + std::string{char(type), 0} + F32(first) + F32(last);
    for (float f : v) d += F32(f);
    return d;
}

// Builds a 72-byte status packet: subtype at 0, state at 1, the lamp states at 3 and 4, inputs at
// 6, the subscription echo at 8 and the 64 error bits at 12, low half first. The rest is zero;
// tests that need a subtype's payload overwrite bytes from 40 on.
std::string StatusPacket(uint8_t subType, uint8_t state, uint8_t d2, uint8_t w, uint8_t inputs, uint32_t subs,
                         uint64_t errors = 0) {
    std::string d{char(subType), char(state), 0, char(d2), char(w), 0, char(inputs), 0};
    d += Le32(subs) + Le32(uint32_t(errors)) + Le32(uint32_t(errors >> 32)) + std::string(8, '\0');
    d.resize(72, '\0');
    return d;
}

// The identity reply with a type text and a firmware word, at a size.
std::string Ident(const std::string& type, uint16_t firmware, size_t size = 64) {
    // Each replace swaps in as many characters as it removes, so the later offsets hold. The
    // resize comes last, which is how a size of 63 yields a reply that is right in content but one
    // byte short.
    std::string d(64, '\0');
    d.replace(0, type.size(), type);
    d.replace(16, 1, "A");
    d.replace(20, 12, "NVDA7000-PDA");
    d.replace(36, 8, "DA004711");
    d.replace(44, 2, Le16(firmware));
    d.resize(size, '\0');
    return d;
}

// SetUp creates and connects the device without opening it. Tests that talk to the module call
// Open() themselves; the packet tests feed the decoders directly and work without a link.
class Nvda : public dettest::DetectorTest<Nvda7000Sim> {
protected:
    void SetUp() override { Connect(NVDA_Create); }
    NvdaState& S() { return *NVDA_State(dev); }
    // Reads a table record as little-endian 32-bit words. The wavelength table has five words a
    // row, so word 5 * 3 + 2 is the third word of row 3, channel D. SetWord is its counterpart and
    // changes the record in place, without any driver call.
    uint32_t Word(int index, int word) {
        return LoadLE32(static_cast<const uint8_t*>(Param(index).val.blob.data) + 4 * word);
    }
    void SetWord(int index, int word, uint32_t v) {
        StoreLE32(static_cast<uint8_t*>(Param(index).val.blob.data) + 4 * word, v);
    }
    // Goes through the driver's preset entry, which fills the settings image and leaves sending to
    // a later write. The value is zeroed first because just one member of it is set. PresetD does
    // the same for floating-point records.
    int PresetU(int index, uint32_t u) {
        ParamValue v{};
        v.u = u;
        return dev->ops.OpPreset(dev, index, &v);
    }
    int PresetD(int index, double d) {
        ParamValue v{};
        v.d = d;
        return dev->ops.OpPreset(dev, index, &v);
    }
    // Builds the signals and gives each of them a data queue, so that points the channel decoder
    // stores can be counted with TakeQueuedPoints.
    void Signals() {
        ASSERT_EQ(DEV_BuildSignals(dev), 0);
        for (int i = 0; i < NVDA_SIGNALS; ++i) dev->params[NVDA_ABS_A + i].queue = DEV_CreateDataQueue();
    }

};

TEST_F(Nvda, FreshDeviceHasItsTablesAndDefaults) {
    EXPECT_EQ(dev->paramCount, NVDA_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 4);
    struct Case {
        int index;
        double value;
    };
    // DRV_LoadValue yields a double for integer and floating-point records alike, so one table
    // covers both kinds.
    const Case cases[] = {{NVDA_SPEED_MODE, 1},   {NVDA_CHAN_RATE, 3},     {NVDA_SPEC_RATE, 2},
                          {NVDA_TIME_CONSTANT, 6}, {NVDA_LAMP_PRESET, 2},  {NVDA_PREHEAT, 10},
                          {NVDA_SOUND, 15},        {NVDA_FANS_VOLTAGE, 12}, {NVDA_FANS_SPEED, 4000},
                          {NVDA_ILLUM_TEMP, 40},   {NVDA_BRIGHTNESS, 3},   {NVDA_THRESHOLD2, 2000},
                          {NVDA_SPEC_TYPE, 1},     {NVDA_RECORD_FORMAT, 1}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(DRV_LoadValue(&Param(c.index)), c.value) << c.index;
    // Reserved records stay empty.
    for (int i : {2, 7, 39, 40, 42, 47, 57, 58, 72, 73, 74, 83, 84, 94, 100, 109})
        EXPECT_EQ(Param(i).label[0], L'\0') << i;
    // The choice list is a run of zero-terminated strings, and the comparison stops at the first
    // zero. These two lines therefore check the first choice of each list: rate 1 and time
    // constant 0.01.
    EXPECT_STREQ(Param(NVDA_CHAN_RATE).guid, L"1");
    EXPECT_STREQ(Param(NVDA_TIME_CONSTANT).guid, L"0.01");
    // The filter list: widths, coefficients joined, a named one.
    const wchar_t* f = Param(NVDA_FILTER).guid;
    std::vector<std::wstring> filters;
    // Steps over each string and its terminator; the empty string at the end of the list stops the
    // loop.
    for (; f && *f; f += std::wcslen(f) + 1) filters.push_back(f);
    ASSERT_EQ(filters.size(), 12u);
    EXPECT_EQ(filters[0], L"1");
    EXPECT_EQ(filters[7], L"15");
    EXPECT_EQ(filters[8], L"1-2-1");
    EXPECT_EQ(filters[10], L"1-3-7-15-7-3-1");
    EXPECT_EQ(filters[11], L"15 gaus");
    EXPECT_STREQ(Param(NVDA_ABS_A + 7).suf, L" H");
    EXPECT_STREQ(Param(NVDA_MATH_M2).label, L"Math");
    EXPECT_STREQ(Param(NVDA_MATH_M2).suf, L" M2");
    // The flags of D and E differ in the single bit 0x400.
    EXPECT_EQ(Param(NVDA_ABS_A + 3).flags, 0x340110u);
    EXPECT_EQ(Param(NVDA_ABS_A + 4).flags, 0x340510u);
    EXPECT_EQ(Param(NVDA_SPEED_MODE).group, 2u);
    EXPECT_EQ(Param(NVDA_THRESHOLD2).group, 3u);
    // The default wavelength table: A 230 ... D 380, again for E to H.
    for (int row : {0, 4}) EXPECT_EQ(Word(NVDA_WL_TABLE, 5 * row), 230u);
    // Row 3 is channel D: word 0 holds its wavelength and word 2 a second one, 400 by default.
    EXPECT_EQ(Word(NVDA_WL_TABLE, 5 * 3), 380u);
    EXPECT_EQ(Word(NVDA_WL_TABLE, 5 * 3 + 2), 400u);
    EXPECT_EQ(Word(NVDA_AO_TABLE, 1), 6u);
    EXPECT_EQ(Word(NVDA_SPEC_TABLE, 1), 800u);
    EXPECT_EQ(dev->frameFlags, 0u);
    // The link defaults are read from a second device that never went through Connect, since the
    // fixture's device has been set up for the simulator. The test owns it and has to free it.
    DeviceContext* fresh = DEV_Create(NVDA_Create);
    EXPECT_EQ(fresh->link.timeout, 150u);
    EXPECT_EQ(fresh->link.baud, 230400u);
    EXPECT_EQ(fresh->link.port, NVDA_PORT);
    DEV_Free(fresh);
    DeviceInfo info{};
    EXPECT_EQ(NVDA_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVDA7000");
    EXPECT_STREQ(info.version, L"3.6");
}

TEST_F(Nvda, TextsOfStatesAndBits) {
    EXPECT_STREQ(NVDA_StateName(6), L"Measure");
    EXPECT_STREQ(NVDA_StateName(16), L"Reset");
    EXPECT_STREQ(NVDA_StateName(255), L"---");
    // A state without a name shows its number, so an unexpected state stays recognisable on
    // screen; 255 has a text of its own.
    EXPECT_STREQ(NVDA_StateName(7), L"Unknown (7)");
    EXPECT_STREQ(NVDA_ErrorText(35), L"COMM module initialization failure");
    EXPECT_STREQ(NVDA_ErrorText(57), L"Dangerous temperature of lamps!");
    // The bit numbers have gaps: 36 and 51 lie between known errors, 58 is past the last one
    // tested, and -1 stands for no bit. All four must reach the fallback text and not index a
    // table.
    for (int bit : {36, 51, 58, -1}) EXPECT_STREQ(NVDA_ErrorText(bit), L"Unknown error!") << bit;
    EXPECT_STREQ(NVDA_WarningText(6), L"Leakage sensor active, please check the liquid leaks.");
    EXPECT_STREQ(NVDA_WarningText(8), L"Unknown warning!");
}

TEST_F(Nvda, IdentifiesWithTheStreamStoppedFirst) {
    Open();
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"NVDA7000-PDA-A");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"3.12");
    EXPECT_STREQ(serial, L"DA004711");
    // The order matters here: the zero subscription word goes out first, so that pushed packets do
    // not arrive in between when the identity is asked for.
    const auto sent = sim.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cmd, NVDA_CMD_SUBSCRIBE);
    EXPECT_EQ(sent[0].data, std::string(4, '\0'));
    EXPECT_EQ(sent[1].cmd, NVDA_CMD_IDENT);
    EXPECT_EQ(sent[1].seq, 0);
    EXPECT_EQ(Param(NVDA_MODEL).val.u, 0u);
}

TEST_F(Nvda, IdentityRepliesThatIdentifyAndThoseThatDoNot) {
    Open();
    struct Case {
        std::string reply;
        int result;
        uint32_t model;
        const wchar_t* firmware;
    };
    // The firmware word is split at 100 with two digits behind the point: 312 gives 3.12 and 5
    // gives 0.05. A reply of 63 bytes and one with a foreign type prefix are both refused, though
    // everything else in them is valid.
    const Case cases[] = {{Ident("NVDA7801", 312), 1, 1, L"3.12"},
                          {Ident("NVDA7803", 5), 1, 0, L"0.05"},
                          {Ident("NVDA7800", 312, 63), 0, 0, nullptr},
                          {Ident("NVDC7000", 312), 0, 0, nullptr}};
    for (const Case& c : cases) {
        sim.On(NVDA_CMD_IDENT, [reply = c.reply](const vsim::netmod::Frame&) { return Reply::Data(reply); });
        // 7 is a marker no accepted reply produces, so a model of 0 or 1 afterwards must have come
        // from this identification.
        dev->params[NVDA_MODEL].val.u = 7;
        wchar_t firmware[64] = {};
        EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, firmware, nullptr), c.result) << c.reply.substr(0, 8);
        if (c.result) {
            EXPECT_EQ(Param(NVDA_MODEL).val.u, c.model);
            EXPECT_STREQ(firmware, c.firmware);
        } else {
            // The refused replies come after two accepted ones, so this also shows that no
            // identity text is left standing after a refusal.
            EXPECT_EQ(dev->id[0], L'\0');
        }
    }
}

// The module on a pty at its hardware's rate; the scan finds it.
class NvdaSerial : public drvtest::DriverFixture {
protected:
    // Unlike the TCP fixture, the device is given the pty's path and switched to the serial link
    // by hand. The module talks at moduleBaud, while each test sets the device's own rate before
    // opening.
    void Start(unsigned moduleBaud) {
        ASSERT_TRUE(sim.StartPty(moduleBaud));
        Create(NVDA_Create, 7, sim.path(), false);
        dev->link.type = COML_SERIAL;
        dev->link.timeout = 150;
    }
    void StopSimulator() override { sim.Stop(); }
    void TearDown() override {
        // dev is null when the test has already freed its device, as the rate scan does after each
        // case. Otherwise the link is closed before the base class tears down.
        if (dev) dev->ops.OpClose(dev);
        DriverFixture::TearDown();
    }
    Nvda7000Sim sim{0};
};

TEST_F(NvdaSerial, RateScanOrdersFromTheConfiguredRate) {
    struct Case {
        uint32_t configured;
        unsigned module;
        std::vector<unsigned> order;
        int found;
    };
    // Columns: the device's rate, the module's rate, the rates seen at the port during the scan,
    // and the result. In the last row 500000 takes the first place and the list ends at 460800, so
    // a module at 921600 is not found.
    const Case cases[] = {{460800, 460800, {460800}, 1},
                          {57600, 460800, {115200, 230400, 460800}, 1},
                          // A rate outside the list pushes the highest standard one out.
                          {500000, 921600, {500000, 115200, 230400, 460800}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        Start(c.module);
        dev->link.baud = c.configured;
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
        // Taken after the open, so that the rates recorded by earlier cases and by the open itself
        // are left out of the comparison.
        const size_t before = sim.PortRates().size();  // the module keeps its records over restarts
        EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), c.found);
        const auto rates = sim.PortRates();
        // The min keeps the start of the range inside the vector should the module have fewer
        // records than before.
        EXPECT_EQ(std::vector<unsigned>(rates.begin() + static_cast<long>(std::min(before, rates.size())), rates.end()),
                  c.order);
        if (c.found) {
            // A successful scan leaves the rate it found in the link settings, in place of the
            // configured one.
            EXPECT_EQ(dev->link.baud, c.module);
        }
        dev->ops.OpClose(dev);
        DEV_Free(dev);
        // Without this TearDown would close a device that has been freed already. The simulator is
        // stopped as well, so the next case can start it at another rate.
        dev = nullptr;
        sim.Stop();
    }
}

TEST_F(Nvda, ValidationClampsTheTablesToTheModel) {
    struct Case {
        uint32_t model, start, stop, wl;
        uint32_t wantStart, wantStop, wantWl;
    };
    // Model 0 allows 200 to 800 and model 1 up to 820. Row one has its ends swapped and 100 raised
    // to 200. Equal ends are moved one apart: 400 to 400 becomes 400 to 401, but 820 to 820
    // becomes 819 to 820 because the stop is already at the limit. The unknown model 9 gets the
    // limits of model 0.
    const Case cases[] = {{0, 500, 300, 100, 300, 500, 200},
                          {1, 820, 820, 850, 819, 820, 820},
                          {0, 400, 400, 850, 400, 401, 800},
                          {9, 100, 900, 500, 200, 800, 500}};
    for (const Case& c : cases) {
        dev->params[NVDA_MODEL].val.u = c.model;
        SetWord(NVDA_SPEC_TABLE, 0, c.start);
        SetWord(NVDA_SPEC_TABLE, 1, c.stop);
        // Words 0 and 2 of a row are both wavelengths, and both have to be clamped; row 2 is
        // channel C.
        SetWord(NVDA_WL_TABLE, 5 * 2, c.wl);
        SetWord(NVDA_WL_TABLE, 5 * 2 + 2, c.wl);
        dev->link.port = 4242;
        // Index -1 asks for the whole device to be validated. The port goes back to 10001 whatever
        // was configured.
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(dev->link.port, 10001);
        EXPECT_EQ(Word(NVDA_SPEC_TABLE, 0), c.wantStart) << c.start;
        EXPECT_EQ(Word(NVDA_SPEC_TABLE, 1), c.wantStop) << c.stop;
        EXPECT_EQ(Word(NVDA_WL_TABLE, 10), c.wantWl) << c.wl;
        EXPECT_EQ(Word(NVDA_WL_TABLE, 12), c.wantWl) << c.wl;
    }
    EXPECT_EQ(Param(NVDA_INITIAL_LAMPS).max.u, 4u);
    // One record's validation touches only the port.
    SetWord(NVDA_SPEC_TABLE, 0, 10);
    EXPECT_EQ(dev->ops.OpValidate(dev, NVDA_SPEC_TABLE), 1);
    EXPECT_EQ(Word(NVDA_SPEC_TABLE, 0), 10u);
}

TEST_F(Nvda, SettingsBlockDecodesRatesAndTimeConstants) {
    Open();
    struct Case {
        uint16_t rate, tau;
        uint32_t rateIndex, tauIndex;
    };
    // A value between two choices takes the next higher one: rate 3 gives index 2, which stands
    // for 5, and 60 gives index 6, which stands for 100. A time constant beyond the list, 20000,
    // ends at the last index, 9.
    const Case cases[] = {{100, 15, 6, 1}, {60, 20000, 6, 9}, {3, 10, 2, 0}, {1, 1000, 0, 6}};
    for (const Case& c : cases) {
        std::string block(56, '\0');
        block.replace(18, 2, Le16(c.rate));
        block.replace(16, 2, Le16(c.rate));
        block.replace(20, 2, Le16(c.tau));
        // Fixed-point fields: 11500 thousandths are 11.5 and 415 tenths are 41.5. The threshold at
        // 48 is a signed 16-bit number.
        block.replace(36, 2, Le16(11500));
        block.replace(40, 2, Le16(415));
        block.replace(48, 2, Le16(uint16_t(-50)));
        // The lamp preset and the brightness are stored one higher than their records: 3 reads
        // back as 2. A stored 0 has to stay 0 and must not wrap around below it.
        block[26] = 3;
        block[30] = 0;
        // The first four bytes fill the analog output table in another order: byte 3 goes to word
        // 0, byte 2 to word 1, and the signed 16-bit value in front to word 2, sign-extended to 32
        // bits.
        block.replace(0, 4, Le16(uint16_t(-250)) + std::string{2, 9});
        sim.On(NVDA_CMD_SETTINGS_READ, [block](const vsim::netmod::Frame&) { return Reply::Data(block); });
        // Reading one record of the group fetches the whole 56-byte block, so all the other
        // settings follow from this single read.
        EXPECT_EQ(dev->ops.OpRead(dev, NVDA_COMPARED), 0);
        EXPECT_EQ(Param(NVDA_CHAN_RATE).val.u, c.rateIndex) << c.rate;
        EXPECT_EQ(Param(NVDA_SPEC_RATE).val.u, c.rateIndex) << c.rate;
        EXPECT_EQ(Param(NVDA_TIME_CONSTANT).val.u, c.tauIndex) << c.tau;
        EXPECT_DOUBLE_EQ(Param(NVDA_FANS_VOLTAGE).val.d, 11.5);
        EXPECT_DOUBLE_EQ(Param(NVDA_ILLUM_TEMP).val.d, 41.5);
        EXPECT_EQ(Param(NVDA_THRESHOLD1).val.i, -50);
        EXPECT_EQ(Param(NVDA_LAMP_PRESET).val.u, 2u);
        EXPECT_EQ(Param(NVDA_BRIGHTNESS).val.u, 0u);
        EXPECT_EQ(Word(NVDA_AO_TABLE, 0), 9u);
        EXPECT_EQ(Word(NVDA_AO_TABLE, 1), 2u);
        EXPECT_EQ(static_cast<int32_t>(Word(NVDA_AO_TABLE, 2)), -250);
        EXPECT_EQ(Param(NVDA_THRESHOLD2).status, 0u);
    }
    // A short reply keeps the values and stamps the group's status.
    sim.SetFault(NVDA_CMD_SETTINGS_READ, FrameFault::ShortData(55));
    // 55 bytes are one too few. Rate index 0 is what the last case left, so nothing of the short
    // block was taken over, and the failure shows on another record of the same group.
    EXPECT_EQ(dev->ops.OpRead(dev, NVDA_CHAN_RATE), 1);
    EXPECT_EQ(Param(NVDA_CHAN_RATE).val.u, 0u);
    EXPECT_EQ(Param(NVDA_THRESHOLD2).status, 1u);
}

TEST_F(Nvda, PresetsFillTheImagesAndTheWriteSendsThemWhole) {
    Open();
    struct Case {
        int index;
        double value;
        int offset;
        uint32_t want;
    };
    // Columns: record, value, offset in the settings image, stored word. Scaled values are
    // rounded, not cut: 23.9996 gives 23999.6 and is stored as 24000. A value too large for 16
    // bits, 1e12, is stored as 0. Indices past the list take its last entry: rate 9 gives 100 and
    // time constant 12 gives 10000.
    const Case cases[] = {{NVDA_FANS_VOLTAGE, 12.0, 36, 12000},    {NVDA_FANS_VOLTAGE, 12.0004, 36, 12000},
                          {NVDA_FANS_VOLTAGE, 23.9996, 36, 24000}, {NVDA_FANS_VOLTAGE, 1e12, 36, 0},
                          {NVDA_ILLUM_TEMP, 40.06, 40, 401},       {NVDA_CHAN_RATE, 9, 18, 100},
                          {NVDA_SPEC_RATE, 2, 16, 5},              {NVDA_TIME_CONSTANT, 12, 20, 10000},
                          {NVDA_THRESHOLD1, -100, 48, 0xFF9C}};
    for (const Case& c : cases) {
        // The value has to go into the member that fits the record's type. Negative numbers pass
        // through int32_t first, because converting a negative double straight to an unsigned type
        // is undefined in C++.
        if (Param(c.index).type == DVT_DOUBLE)
            PresetD(c.index, c.value);
        else if (Param(c.index).type == DVT_INT)
            PresetU(c.index, static_cast<uint32_t>(static_cast<int32_t>(c.value)));
        else
            PresetU(c.index, static_cast<uint32_t>(c.value));
        EXPECT_EQ(LoadLE16(S().settingsImage + c.offset), c.want) << c.index << " " << c.value;
    }
    PresetU(NVDA_LAMP_PRESET, 1);
    PresetU(NVDA_BRIGHTNESS, 7);
    PresetU(30, 4);  // DOUT configuration
    EXPECT_TRUE(sim.Requests().empty());  // presets talk to nobody
    // The 1e12 case left 0 as the fan voltage in the image. 12 is put back before the block goes
    // to the module.
    PresetD(NVDA_FANS_VOLTAGE, 12.0);
    ParamValue v{};
    v.u = 5;
    // Writing one record sends the complete image, so the presets made before travel with it.
    // Bytes 26 and 30 carry the lamp preset 1 and the brightness 7 raised by one; the math
    // function at 27 and the output configuration at 46 go as they are.
    ASSERT_EQ(dev->ops.OpWrite(dev, NVDA_MATH1, &v), 0);
    const auto sent = Sent(NVDA_CMD_SETTINGS_WRITE);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].data.size(), 56u);
    EXPECT_EQ(sent[0].data[26], 2);
    EXPECT_EQ(sent[0].data[27], 5);
    EXPECT_EQ(sent[0].data[30], 8);
    EXPECT_EQ(sent[0].data[46], 4);
    EXPECT_EQ(vsim::netmod::GetLe(sent[0].data, 18, 2), 100u);
    EXPECT_EQ(Param(NVDA_MATH1).val.u, 5u);
    EXPECT_EQ(sim.Block(NVDA_CMD_SETTINGS_READ), sent[0].data);

    // The wavelength table goes whole; the channels' wavelengths follow.
    SetWord(NVDA_WL_TABLE, 5 * 1, 261);
    // The last word of a row is a flag: any value but 0 goes out as 1, as the check at offset 20
    // shows for this 7.
    SetWord(NVDA_WL_TABLE, 5 * 1 + 4, 7);
    ParamValue blob = Param(NVDA_WL_TABLE).val;
    ASSERT_EQ(dev->ops.OpWrite(dev, NVDA_WL_TABLE, &blob), 0);
    const auto wl = Sent(NVDA_CMD_WLTABLE_WRITE);
    ASSERT_EQ(wl.size(), 1u);
    ASSERT_EQ(wl[0].data.size(), 96u);
    // On the wire a row takes 12 bytes (96 for eight channels), so row 1 starts at 12 and its flag
    // lies at 20.
    EXPECT_EQ(vsim::netmod::GetLe(wl[0].data, 12, 2), 261u);
    EXPECT_EQ(vsim::netmod::GetLe(wl[0].data, 20, 4), 1u);
    // Writing the table also renews the separate wavelength record of each channel, which would
    // otherwise keep showing the old value.
    EXPECT_DOUBLE_EQ(Param(NVDA_WAVELENGTH_A + 1).val.d, 261);
    // Lamps, output, spectrum type (nothing sent), the subscription.
    v.u = 3;
    ASSERT_EQ(dev->ops.OpWrite(dev, NVDA_LAMPS, &v), 0);
    // The lamp value is a bit mask spread over bytes: 3 sets both the first and the second byte.
    EXPECT_EQ(Sent(NVDA_CMD_LAMPS).back().data, std::string("\x01\x01\x00\x00", 4));
    v.u64 = 1;
    ASSERT_EQ(dev->ops.OpWrite(dev, NVDA_DIG_OUT, &v), 0);
    EXPECT_EQ(Sent(NVDA_CMD_DOUT).back().data, std::string("\x01\x00\x00\x00", 4));
    // Counted before both writes that follow: the spectrum type is stored in the device without a
    // request, and the write to the model record is refused with 1, also without one.
    const size_t before = sim.RequestCount();
    v.u = 4;
    ASSERT_EQ(dev->ops.OpWrite(dev, NVDA_SPEC_TYPE, &v), 0);
    EXPECT_EQ(Param(NVDA_SPEC_TYPE).val.u, 4u);
    EXPECT_EQ(dev->ops.OpWrite(dev, NVDA_MODEL, &v), 1);
    EXPECT_EQ(sim.RequestCount(), before);
}

TEST_F(Nvda, ModeChangeWhileMeasuringWaitsForIdle) {
    Open();
    // Shortens the driver's waits to a hundredth, since the wait for idle below runs to its end.
    drvtest::TimeScale fast(0.01);
    // Already equal: only the read.
    sim.On(NVDA_CMD_MODES_READ, [](const vsim::netmod::Frame&) {
        return Reply::Data(std::string("\x01\x00\x00\x05", 4));
    });
    // No reader thread is running, so the test sets by hand what a status packet would report:
    // state 6, measuring, with both lamps on.
    dev->params[NVDA_STATUS].val.u = 6;
    dev->params[NVDA_LAMPS].val.u = 3;
    ParamValue v{};
    v.u = 1;
    ASSERT_EQ(dev->ops.OpPreset(dev, NVDA_SPEED_MODE, &v), 0);
    v.u = 5;
    // The reply has 1 in byte 0 (speed mode) and 5 in byte 3 (negative range). Both equal the
    // wanted values, so the change ends after the read and the lamps are left alone.
    ASSERT_EQ(dev->ops.OpWrite(dev, NVDA_NEG_RANGE, &v), 0);
    EXPECT_EQ(sim.Commands(), std::vector<uint16_t>{NVDA_CMD_MODES_READ});
    EXPECT_EQ(Param(NVDA_NEG_RANGE).val.u, 2u);  // a read value above 2 is taken as 2
    // Different: lamps off, the wait for idle (the module stays busy here),
    // the modes, the lamps as they were.
    v.u = 2;
    ASSERT_EQ(dev->ops.OpWrite(dev, NVDA_SPEED_MODE, &v), 0);
    // The list is cumulative: the first read belongs to the write above. From there on come the
    // read that finds the difference, lamps off, the modes and lamps on again.
    const std::vector<uint16_t> want = {NVDA_CMD_MODES_READ, NVDA_CMD_MODES_READ, NVDA_CMD_LAMPS,
                                        NVDA_CMD_MODES_WRITE, NVDA_CMD_LAMPS};
    EXPECT_EQ(sim.Commands(), want);
    const auto lamps = Sent(NVDA_CMD_LAMPS);
    EXPECT_EQ(lamps[0].data, std::string(4, '\0'));
    EXPECT_EQ(lamps[1].data, std::string("\x01\x01\x00\x00", 4));
    // Byte 3 still carries the module's 5 although the record shows 2, so the limit on the record
    // does not alter what is written back.
    EXPECT_EQ(Sent(NVDA_CMD_MODES_WRITE)[0].data, std::string("\x02\x00\x00\x05", 4));
    // Idle: written at once (the module itself must be idle too).
    ASSERT_EQ(NVDA_SetLamps(dev, 0), 0);
    ASSERT_TRUE(sim.WaitUntil([&] { return true; }));
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return sim.State() == 2; }, 3000));
    // The driver goes by this record, not by the simulator's state. With 2 in it the modes are
    // written without touching the lamps, hence the mode write as the last command.
    dev->params[NVDA_STATUS].val.u = 2;
    v.u = 0;
    ASSERT_EQ(dev->ops.OpWrite(dev, NVDA_LAMP_TURN_ON, &v), 0);
    EXPECT_EQ(sim.Commands().back(), NVDA_CMD_MODES_WRITE);
}

TEST_F(Nvda, LogBatchesEndWhenShort) {
    Open();
    // Without a list there is nowhere to put the entries, so the call is refused. The test
    // supplies both lists itself and frees them at the end.
    EXPECT_EQ(NVDA_ReadLog(dev, 0), ERROR_INVALID_HANDLE);  // no list before initiation
    S().log = DLA_NewLogList();
    S().compLog = DLA_NewCompLogList();
    struct Case {
        bool comp;
        uint16_t count;
        uint16_t echo;
        int result;
        uint32_t listed;
    };
    // Columns: log, entries in the reply, echoed start index, result, entries listed afterwards.
    // Result 0 means go on, 2 means a short batch ended the log, and 1 means the echo did not
    // match. Eight entries and then three from index 8 make 11; an echo of 5 where 11 is due adds
    // nothing.
    const Case cases[] = {{false, 8, 0, 0, 8}, {false, 3, 8, 2, 11}, {false, 2, 5, 1, 11},
                          {true, 3, 0, 0, 3},  {true, 1, 3, 2, 4}};
    for (const Case& c : cases) {
        // Size of one entry in the reply: 188 bytes in the component log, 52 in the event log.
        const size_t size = c.comp ? 188 : 52;
        sim.On(c.comp ? NVDA_CMD_COMPLOG : NVDA_CMD_LOG, [c, size](const vsim::netmod::Frame&) {
            std::string d = Le16(c.echo) + Le16(c.count);
            for (uint16_t i = 0; i < c.count; ++i) d += std::string(size, char('a' + i));
            return Reply::Data(d);
        });
        EXPECT_EQ(c.comp ? NVDA_ReadCompLog(dev, 0) : NVDA_ReadLog(dev, 0), c.result) << c.count;
        EXPECT_EQ(LST_Count(c.comp ? S().compLog : S().log), c.listed) << c.count;
        // The request is the start index followed by the number of entries wanted, which is 4 for
        // the component log and 8 for the event log.
        const auto last = sim.Requests().back();
        EXPECT_EQ(last.data.substr(2), Le16(c.comp ? 4 : 8));
    }
    EXPECT_EQ(NVDA_ReadLog(dev, 1), 1);  // cleared, then the echo 5 is not 0
    EXPECT_EQ(LST_Count(S().log), 0u);
    DLA_FreeList(&S().log);
    DLA_FreeList(&S().compLog);
}

TEST_F(Nvda, ActionsAndEvents) {
    Open();
    struct Case {
        int action;
        std::vector<uint16_t> cmds;
    };
    // The beep sends nothing to the module and must still succeed.
    const Case cases[] = {{NVDA_ACT_AUTOZERO, {NVDA_CMD_AUTOZERO}},
                          {NVDA_ACT_STOPSOUND, {NVDA_CMD_STOPSOUND}},
                          {NVDA_ACT_BEEP, {}},
                          {NVDA_ACT_KEEPREMOTE, {NVDA_CMD_KEEPREMOTE}}};
    for (const Case& c : cases) {
        // Commands of earlier cases stay in the simulator's list, so each case compares just what
        // was added since.
        const size_t before = sim.RequestCount();
        EXPECT_EQ(dev->ops.OpAction(dev, c.action), 0) << c.action;
        const auto cmds = sim.Commands();
        EXPECT_EQ(std::vector<uint16_t>(cmds.begin() + before, cmds.end()), c.cmds) << c.action;
    }
    EXPECT_EQ(sim.Autozeros(), 1);
    // Index 0x7FFF is no record: reading it sends the keep-remote command, which is the second one
    // after the action above.
    EXPECT_EQ(dev->ops.OpRead(dev, 0x7FFF), 0);
    EXPECT_EQ(sim.KeepRemotes(), 2);
    // Lamps on by the preset (D2+W), then off.
    dev->params[NVDA_LAMP_PRESET].val.u = 2;
    EXPECT_EQ(NVDA_Event(dev, DEVE_LAMPS | DEVE_QUERY, 0), 1);
    EXPECT_EQ(NVDA_Event(dev, DEVE_LAMPS, 1), 1);
    EXPECT_EQ(Sent(NVDA_CMD_LAMPS).back().data, std::string("\x01\x01\x00\x00", 4));
    // The value travels in the fourth byte of the lamp command, and it does so when the lamps are
    // switched off too.
    dev->params[NVDA_LAMP_START_ZERO].val.u = 2;
    EXPECT_EQ(NVDA_Event(dev, DEVE_LAMPS, 0), 1);
    EXPECT_EQ(Sent(NVDA_CMD_LAMPS).back().data, std::string("\x00\x00\x00\x02", 4));
    EXPECT_EQ(NVDA_Event(dev, DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(NVDA_Event(dev, 5, 0), 0);
    // Texts and information blocks.
    sim.SetUserSpec("Bench 2");
    EXPECT_EQ(dev->ops.OpRead(dev, NVDA_USER_SPEC), 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(Param(NVDA_USER_SPEC).val.blob.data), L"Bench 2");
    for (int i : {NVDA_ETHERNET_INFO, NVDA_CALIB_INFO, NVDA_WL_TABLE, NVDA_SPEC_TABLE})
        EXPECT_EQ(dev->ops.OpRead(dev, i), 0) << i;
    // 600 comes from the module's tables and replaces the device's default of 800, so the reads
    // really took the reply over. Reading the wavelength table renews the channels' wavelengths
    // just as writing it does.
    EXPECT_EQ(Word(NVDA_SPEC_TABLE, 1), 600u);
    EXPECT_EQ(Word(NVDA_WL_TABLE, 5 * 7), 600u);
    EXPECT_DOUBLE_EQ(Param(NVDA_WAVELENGTH_A + 7).val.d, 600);
    EXPECT_EQ(dev->ops.OpRead(dev, NVDA_MODEL), 1);
}

TEST_F(Nvda, SignalNamesFromTheTablesAndIdentity) {
    dev->label[0] = 0;
    dev->params[NVDA_MATH1].val.u = 1;
    struct Case {
        int signal;
        const wchar_t* format;
        const wchar_t* want;
    };
    // A math signal has no wavelength of its own, so {wl} becomes its formula, here for function
    // 1. With an empty label and no identification, {dl} falls back to the model name and {sn} to
    // a placeholder.
    const Case cases[] = {{0, L"Abs {wl}", L"Abs 230nm"},
                          {8, L"Abs {wl}", L"Abs (A+B)/2"},
                          {9, L"{ch} {dl} {sn}", L"M2 NVDA7800 <sn>"},
                          {3, L"{ch}", L"D"}};
    ASSERT_EQ(DEV_BuildSignals(dev), 0);
    for (const Case& c : cases) {
        std::wcscpy(dev->dnFormat, c.format);
        ASSERT_EQ(NVDA_ApplySignalNames(dev), 1);
        EXPECT_STREQ(dev->signals[c.signal].label, c.want) << c.signal;
    }
    // A function number outside the list must give a marker text instead of reading past the
    // table.
    dev->params[NVDA_MATH1].val.u = 99;
    wchar_t part[8];
    EXPECT_EQ(NVDA_SignalNamePart(dev, 8, 1, part, 8), 1);
    EXPECT_STREQ(part, L"???");
    // Signal 9, M2, is the last one; index 10 is refused with 0.
    EXPECT_EQ(NVDA_SignalNamePart(dev, 10, 0, part, 8), 0);
}

// ---- Packets (decoders without a link) ------------------------------------------------------

TEST_F(Nvda, ChannelCounterJumpRebasesTheTime) {
    Signals();
    // Sets the time base by hand: packet 40 is due next and the last point lies at 1000. With a
    // step of 10 it lands on 1010.
    S().chanExpected = 40;
    S().chanTime = 1000;
    ASSERT_EQ(NVDA_OnChannelPacket(dev, U8(ChannelPacket(40, 10, {F32(5)})), 1010), 0);
    EXPECT_DOUBLE_EQ(Param(NVDA_ABS_A).time, 1010);  // on the module's step
    // 41 was due and 42 comes, so packets are missing and the time starts again from the arrival,
    // 1500. The next one is in sequence and goes to 1500 + 10 = 1510, although it arrives at 1507.
    ASSERT_EQ(NVDA_OnChannelPacket(dev, U8(ChannelPacket(42, 10, {F32(6)})), 1500), 0);
    EXPECT_DOUBLE_EQ(Param(NVDA_ABS_A).time, 1500);
    ASSERT_EQ(NVDA_OnChannelPacket(dev, U8(ChannelPacket(43, 10, {F32(7)})), 1507), 0);
    EXPECT_DOUBLE_EQ(Param(NVDA_ABS_A).time, 1510);
    // A drift beyond 1250 ms re-bases as well.
    ASSERT_EQ(NVDA_OnChannelPacket(dev, U8(ChannelPacket(44, 10, {F32(7)})), 3000), 0);
    EXPECT_DOUBLE_EQ(Param(NVDA_ABS_A).time, 3000);
    const auto lines = SyncLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "*** Sync Ch. 41 != 42 (1) ***");
    // The numbers agree here because this entry comes from the drift: 1520 was due and the packet
    // arrived at 3000, which is 1480 off. Both kinds share one counter.
    EXPECT_EQ(lines[1], "*** Sync Ch. 44 != 44 (2) ***");
    EXPECT_EQ(Param(NVDA_SYNC).val.u, 2u);
    // The wavelengths are taken from the packet as well: channel C gets 250 + 2.
    EXPECT_DOUBLE_EQ(Param(NVDA_WAVELENGTH_A + 2).val.d, 252);
}

TEST_F(Nvda, CodedChannelValuesKeepTheirNumber) {
    Signals();
    struct Case {
        uint32_t bits;
        double value;
        uint32_t code;
    };
    // A number that is not finite carries a code instead of a value: the low bits of a NaN
    // (0x123), 3 for plus and 2 for minus infinity. The record then keeps the last good value,
    // 12.5, and the next good value sets the code back to 0.
    const Case cases[] = {{std::bit_cast<uint32_t>(12.5f), 12.5, 0},
                          {0x7FC00123u, 12.5, 0x123},
                          {std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity()), 12.5, 3},
                          {std::bit_cast<uint32_t>(-std::numeric_limits<float>::infinity()), 12.5, 2},
                          {std::bit_cast<uint32_t>(-3.25f), -3.25, 0}};
    uint32_t counter = 0;
    for (const Case& c : cases) {
        std::vector<std::string> v(10, F32(1));
        v[9] = F32Bits(c.bits);
        // Arrival times advance by the packet's step of 10, so no case causes a jump in the time
        // base.
        ASSERT_EQ(NVDA_OnChannelPacket(dev, U8(ChannelPacket(counter, 10, v)), 100.0 + 10 * counter), 0);
        ++counter;
        EXPECT_DOUBLE_EQ(Param(NVDA_MATH_M2).val.d, c.value) << std::hex << c.bits;
        EXPECT_EQ(S().chanCodes[9], c.code) << std::hex << c.bits;
    }
    // M2 starts disabled: nothing queued; A is enabled.
    EXPECT_EQ(testkit::TakeQueuedPoints(&Param(NVDA_ABS_A)).v.size(), std::size(cases));
    EXPECT_TRUE(testkit::TakeQueuedPoints(&Param(NVDA_MATH_M2)).v.empty());
}

TEST_F(Nvda, SpectrumTypesScaleAndBoundsAreChecked) {
    struct Case {
        uint8_t type;
        float raw;
        double stored;
    };
    // Types 4 and 7 are divided by 1000 when stored, 1500 becoming 1.5; types 1 and 2 are stored
    // as they come.
    const Case cases[] = {{4, 1500, 1.5}, {1, 1500, 1500}, {7, -250, -0.25}, {2, 99.5f, 99.5}};
    uint32_t counter = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(NVDA_OnSpectrumPacket(dev, U8(SpectrumPacket(counter, c.type, 300, 302, {c.raw, 0, 0})),
                                        16 + 12, 100),
                  0);
        ++counter;
        EXPECT_DOUBLE_EQ(S().specY[0], c.stored) << int(c.type);
        EXPECT_DOUBLE_EQ(S().specX[2], 302);
        EXPECT_EQ(S().specType, c.type);
    }
    // The rate follows from the step in the header: 100 ms between spectra are 10 per second.
    EXPECT_DOUBLE_EQ(S().specRate, 10);
    // 190..819: 630 points need 16 + 4 x 630 bytes.
    const std::string wide = SpectrumPacket(counter, 1, 190, 819, std::vector<float>(630, 1.0f));
    // One byte short of the last point is refused as a whole. The same counter is accepted right
    // afterwards without a sync error, so a refused packet must not advance the expected counter.
    EXPECT_EQ(NVDA_OnSpectrumPacket(dev, U8(wide), 16 + 4 * 630 - 1, 100), ERROR_INVALID_DATA);
    EXPECT_EQ(NVDA_OnSpectrumPacket(dev, U8(wide), 16 + 4 * 630, 100), 0);
    EXPECT_EQ(S().specPoints, 630u);
    // A gap logs once; beyond the buffer or reversed: not taken.
    EXPECT_EQ(NVDA_OnSpectrumPacket(dev, U8(SpectrumPacket(counter + 3, 1, 5, 5, {1})), 20, 100), 0);
    EXPECT_EQ(S().specSyncErrors, 1u);
    // All 1001 points are present in the packet, so it is the size of the spectrum buffer that
    // refuses it, not the packet length.
    const std::string tooMany = SpectrumPacket(0, 1, 0, 1000, std::vector<float>(1001, 0));
    EXPECT_EQ(NVDA_OnSpectrumPacket(dev, U8(tooMany), uint32_t(tooMany.size()), 100), ERROR_INVALID_DATA);
    EXPECT_EQ(NVDA_OnSpectrumPacket(dev, U8(SpectrumPacket(0, 1, 5, 3, {})), 16, 100), ERROR_INVALID_DATA);
    // Comparisons with NaN are false, so a check for reversed ends alone would let this through
    // and the number of points would be computed from it.
    const std::string nan = SpectrumPacket(0, 1, std::numeric_limits<float>::quiet_NaN(), 3, {});
    EXPECT_EQ(NVDA_OnSpectrumPacket(dev, U8(nan), 16, 100), ERROR_INVALID_DATA);
}

TEST_F(Nvda, StatusPacketLampsInputsAndErrors) {
    // Actions and errors are posted to this window, and the fixture collects them in actions and
    // errors. They appear after messages have been pumped.
    dev->notifyWnd = window.hwnd();
    struct Case {
        uint8_t state, d2, w;
        uint32_t lamps;
    };
    dev->params[NVDA_LAMPS].val.u = 2;
    // Columns: state, D2 state, W state, resulting lamp mask. D2 counts as on with 1 and 4, W with
    // 2 and 4 but not with 5. The second row expects 1, the value left by the first, although both
    // lamp bytes are 0.
    const Case cases[] = {{6, 4, 5, 1}, {3, 0, 0, 1}, {2, 1, 2, 3}, {6, 0, 4, 2}};
    for (const Case& c : cases) {
        ASSERT_EQ(NVDA_OnStatusPacket(dev, U8(StatusPacket(9, c.state, c.d2, c.w, 3, 0x00010001)), 100), 0);
        EXPECT_EQ(Param(NVDA_LAMPS).val.u, c.lamps) << int(c.state);
        EXPECT_EQ(Param(NVDA_STATUS).val.u, c.state);
    }
    EXPECT_EQ(Param(NVDA_SUBS).val.u, 0x00010001u);
    EXPECT_EQ(S().subsEcho, 0x00010001u);
    // DIN1 going low is the up edge of its trigger (start).
    ASSERT_EQ(NVDA_OnStatusPacket(dev, U8(StatusPacket(9, 2, 0, 0, 2, 1)), 200), 0);
    EXPECT_EQ(Param(NVDA_DIG_IN).val.u, 2u);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return !actions.empty(); }, 2000));
    EXPECT_EQ(actions[0], static_cast<UINT>(APPM_EXTMARK));  // DIN1's default action word
    // A new error bit is reported once; the top bit kept.
    const uint64_t bits = (1ull << 52) | 1ull;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(NVDA_OnStatusPacket(dev, U8(StatusPacket(9, 2, 0, 0, 2, 1, bits)), 300), 0);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return errors.size() >= 2; }, 2000));
    // Keeps pumping a little longer, so that a repeated report arriving late would still be
    // counted below.
    MessageWindow::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(static_cast<int32_t>(Param(NVDA_T_TOPERROR).val.u), 52);
    // The error record is two 32-bit words, and bit 52 is bit 20 of the upper one.
    EXPECT_EQ(Word(NVDA_ERRORS, 1), 1u << 20);
    // Without the channel stream the channel values are stale.
    ASSERT_EQ(NVDA_OnStatusPacket(dev, U8(StatusPacket(9, 2, 0, 0, 2, 1)), 400), 0);
    // The third byte of the subscription echo stands for the channels. It is 0 in this packet, so
    // the channel records are marked instead of passing off old values as current.
    EXPECT_EQ(Param(NVDA_ABS_A).status, 1u);
}

TEST_F(Nvda, StatusPayloadsFillTheInformationBlocks) {
    std::string p0 = StatusPacket(0, 2, 0, 0, 3, 1);
    // Subtype 0 carries the clock as bytes from 40: seconds, minutes, hours, day, month and the
    // year counted from 2000. The block keeps the date text at 0 and the time text at 16.
    p0.replace(40, 6, std::string{30, 5, 9, 14, 3, 25});
    p0.replace(48, 4, Le32(7200));
    // Lamp lives come in seconds and are shown in hours: 36000 gives 10 and 1800 gives 0.5.
    p0.replace(64, 4, Le32(36000));
    p0.replace(68, 4, Le32(1800));
    ASSERT_EQ(NVDA_OnStatusPacket(dev, U8(p0), 100), 0);
    const auto* time = static_cast<const char*>(Param(NVDA_TIME_INFO).val.blob.data);
    EXPECT_STREQ(time, "14.3.2025");
    EXPECT_STREQ(time + 16, "9:05:30");
    EXPECT_EQ(Word(NVDA_TIME_INFO, 9), 7200u);
    EXPECT_DOUBLE_EQ(Param(NVDA_D2_LIFE).val.d, 10);
    EXPECT_DOUBLE_EQ(Param(NVDA_W_LIFE).val.d, 0.5);
    std::string p3 = StatusPacket(3, 2, 0, 0, 3, 1);
    // Subtype 3 carries eight floats, which are rounded to three places: the fourth, 13.12345,
    // becomes 13.123. It is stored in the power block and serves as the lamp temperature too.
    for (int k = 0; k < 8; ++k) p3.replace(40 + 4 * k, 4, F32(10.12345f + k));
    ASSERT_EQ(NVDA_OnStatusPacket(dev, U8(p3), 100), 0);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(Word(NVDA_POWER_INFO, 11)), 13.123f);
    EXPECT_NEAR(Param(NVDA_LAMP_TEMP).val.d, 13.123, 1e-5);
    std::string p1 = StatusPacket(1, 2, 0, 0, 3, 1);
    // Subtype 1 adds 16-bit values to the same power block, the second of them at byte 130.
    p1.replace(52, 8, Le16(2400) + Le16(2410) + Le16(2395) + Le16(0));
    ASSERT_EQ(NVDA_OnStatusPacket(dev, U8(p1), 100), 0);
    EXPECT_EQ(LoadLE16(static_cast<const uint8_t*>(Param(NVDA_POWER_INFO).val.blob.data) + 130), 2410u);
}

TEST_F(Nvda, DispatchRefusesShortAndForeignPackets) {
    const std::string ch = ChannelPacket(0, 10, {});
    std::string badFormat = ch;
    badFormat[6] = 2;
    // The length passed in decides, not the buffer behind it: the data is complete, but 67 is one
    // less than a channel packet needs. The same holds for 71 with a status packet and 15 with a
    // spectrum header.
    EXPECT_EQ(NVDA_DispatchStreamFrame(dev, 0, NVDA_CMD_CHANNELS, 67, U8(ch), 10), ERROR_INVALID_DATA);
    EXPECT_EQ(NVDA_DispatchStreamFrame(dev, 0, NVDA_CMD_CHANNELS, 68, U8(badFormat), 10), ERROR_INVALID_DATA);
    EXPECT_EQ(NVDA_DispatchStreamFrame(dev, 0, NVDA_CMD_CHANNELS, 68, U8(ch), 10), 0);
    const std::string st = StatusPacket(0, 2, 0, 0, 3, 1);
    EXPECT_EQ(NVDA_DispatchStreamFrame(dev, 0, NVDA_CMD_STATUS, 71, U8(st), 10), ERROR_INVALID_DATA);
    EXPECT_EQ(NVDA_DispatchStreamFrame(dev, 0, NVDA_CMD_SPECTRUM, 15, U8(st), 10), ERROR_INVALID_DATA);
    // An unknown command gets an error of its own, so it can be told apart from a damaged packet.
    EXPECT_EQ(NVDA_DispatchStreamFrame(dev, 0, 0x0150, 72, U8(st), 10), ERROR_UNKNOWN_PROPERTY);
}

TEST_F(Nvda, SubscriptionPolicyFollowsStateAndSpectrumType) {
    struct Case {
        double statusAge;
        uint32_t echo, status, type;
        int sent;
        std::string word;
    };
    // The word's bytes are status, spectrum type and channels. Status older than the limit (2600
    // ms) drops back to status alone. While measuring, channels and the chosen spectrum are
    // requested unless the echo already has them: 0x00010401 is 01 04 01 00, so type 4 sends
    // nothing. When idle, type 2 is not requested but type 5 is, without channels. Type 0 takes
    // the spectrum out.
    const Case cases[] = {{2600, 0x00010101, 6, 1, 1, std::string("\x01\x00\x00\x00", 4)},
                          {100, 0x00000001, 6, 1, 1, std::string("\x01\x01\x01\x00", 4)},
                          {100, 0x00010401, 6, 4, 0, ""},
                          {100, 0x00000001, 2, 2, 0, ""},
                          {100, 0x00000001, 2, 5, 1, std::string("\x01\x05\x00\x00", 4)},
                          {100, 0x00010101, 6, 0, 1, std::string("\x01\x00\x01\x00", 4)}};
    for (const Case& c : cases) {
        static const uint8_t kStart[4] = {1, 0, 0, 0};
        // The policy changes this word when it sends, so every case starts again from status
        // alone.
        std::memcpy(S().subscription, kStart, 4);
        S().statusTime = 10000;
        S().subsEcho = c.echo;
        dev->params[NVDA_STATUS].val.u = c.status;
        dev->params[NVDA_SPEC_TYPE].val.u = c.type;
        EXPECT_EQ(NVDA_SubscriptionPolicy(dev, 10000 + c.statusAge), c.sent) << c.echo << " " << c.type;
        if (c.sent) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(S().subscription), 4), c.word) << c.type;
        }
    }
}

// ---- Through the receive thread ---------------------------------------------------------------

TEST_F(Nvda, InitStreamsStatusAndAnswersThroughTheThread) {
    Open();
    dev->params[NVDA_INITIAL_LAMPS].val.u = 1;  // "Off": lamps 0
    dev->params[NVDA_FINAL_LAMPS].val.u = 0;
    sim.SetClockScale(1);
    ASSERT_EQ(DEV_BuildSignals(dev), 0);
    // Initiation starts the receive thread; from here on the answers to commands pass through it
    // too, not just the pushed packets.
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, &progress), 0);
    EXPECT_TRUE(NVDA_ReaderRunning(dev));
    EXPECT_EQ(sim.Subscription(), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(Sent(NVDA_CMD_LAMPS).at(0).data, std::string(4, '\0'));
    EXPECT_EQ(Sent(NVDA_CMD_BOARD).size(), 5u);
    const auto* boards = static_cast<const char*>(Param(NVDA_BOARDS_INFO).val.blob.data);
    EXPECT_STREQ(boards + 60, "CCD");
    EXPECT_EQ(std::memcmp(S().limits, Param(NVDA_LIMITS_INFO).val.blob.data, 76), 0);
    // The receive thread writes this record while the test is looking at it, hence DRV_PeekWord
    // and not a plain read of the value.
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return DRV_PeekWord(&Param(NVDA_STATUS)) == 2; }, 3000));
    for (const auto& f : sim.Requests()) EXPECT_EQ(f.seq, 0) << f.cmd;
    // A status answer through the thread comes back as 4317.
    sim.SetFault(NVDA_CMD_AUTOZERO, FrameFault::Status(0x8001).Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, NVDA_ACT_AUTOZERO), 4317);
    EXPECT_EQ(dev->ops.OpAction(dev, NVDA_ACT_AUTOZERO), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, NVDA_SPEED_MODE), 0);
    // Shutting down stops the thread and leaves the module with a zero subscription, so it no
    // longer pushes packets to a device that is not reading.
    ASSERT_EQ(DEV_Deinit(dev, &progress), 0);
    EXPECT_FALSE(NVDA_ReaderRunning(dev));
    EXPECT_EQ(sim.Subscription(), std::string(4, '\0'));
    EXPECT_EQ(Sent(NVDA_CMD_LAMPS).size(), 1u);  // "Don't change" at the end
}

TEST_F(Nvda, ChannelsReachTheStationQueues) {
    Open();
    sim.SetClockScale(1);
    // A short preheat, so that the module gets to measuring well within the test's limit.
    sim.SetPreheatMs(50);
    dev->params[NVDA_LAMP_START_ZERO].val.u = 1;
    ASSERT_EQ(DEV_BuildSignals(dev), 0);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, &progress), 0);
    for (int i = 0; i < NVDA_SIGNALS; ++i)
        if (!dev->params[NVDA_ABS_A + i].queue) dev->params[NVDA_ABS_A + i].queue = DEV_CreateDataQueue();
    ASSERT_EQ(NVDA_SetLamps(dev, 1), 0);
    // Status and channels without a spectrum, in the byte order the policy test uses.
    const uint8_t word[4] = {1, 0, 1, 0};
    ASSERT_EQ(NVDA_SendSubscription(dev, word), 0);
    size_t points = 0;
    // Taking the points empties the queue, so the counts are added up over the passes until three
    // have arrived.
    ASSERT_TRUE(MessageWindow::PumpUntil(
        [&] { return (points += testkit::TakeQueuedPoints(&Param(NVDA_ABS_A)).v.size()) >= 3; }, 10000));
    double value = 0, time = 0;
    DataQueue* queue = nullptr;
    EXPECT_EQ(ADET_GetSignal(dev, 0, 0, &value, &time, &queue), 0);
    EXPECT_GT(time, 0);
    EXPECT_EQ(ADET_GetSignal(dev, 0, 11, &value, &time, &queue), ERROR_INVALID_PARAMETER);
    EXPECT_GT(DRV_PeekWord(&Param(NVDA_PACKETS)), 0u);
}

}  // namespace

namespace {

// The fuzz target's corpus and random bytes through the packet decoders
// under the sanitizers of this build (the fuzz build needs clang).
TEST_F(Nvda, RandomPacketsStayInsideTheirBuffers) {
    Signals();
    // A fixed seed makes every run produce the same packets, so a failing round can be repeated.
    uint32_t x = 0x1234567u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const uint16_t commands[3] = {NVDA_CMD_STATUS, NVDA_CMD_CHANNELS, NVDA_CMD_SPECTRUM};
    for (int round = 0; round < 3000; ++round) {
        // Usually 0 to 199 bytes; every seventh round adds 4000 so that larger spectra fit. With n
        // at 0 the data pointer may be null, so the length has to be checked before any byte is
        // read.
        const size_t n = next() % 200 + (round % 7 == 0 ? 4000 : 0);
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(next());
        if (n > 16 && round % 3 == 2) {
            // A plausible span now and then, so whole spectra are taken.
            const float first = float(next() % 900), last = first + float(next() % 120);
            std::memcpy(bytes.data() + 8, &first, 4);
            std::memcpy(bytes.data() + 12, &last, 4);
        }
        // Sets the format byte of the channel rounds, since a random one would nearly always be
        // refused before the values are decoded.
        if (n > 6 && round % 3 == 1) bytes[6] = 1;
        const int r = NVDA_DispatchStreamFrame(dev, 0, commands[round % 3], static_cast<uint16_t>(n), bytes.data(),
                                               10.0 * round);
        // The three commands are all known, so a packet is either taken or refused as invalid
        // data; any other result is a failure.
        ASSERT_TRUE(r == 0 || r == ERROR_INVALID_DATA) << r;
        ASSERT_LE(S().specPoints, static_cast<uint32_t>(NVDA_SPEC_POINTS));
    }
    // Guards the test itself: if every spectrum had been refused, the checks above would have
    // passed without exercising the point loop.
    EXPECT_GT(S().specCount, 0u);
    for (int i = 0; i < NVDA_SIGNALS; ++i) testkit::TakeQueuedPoints(&Param(NVDA_ABS_A + i));
}

}  // namespace
