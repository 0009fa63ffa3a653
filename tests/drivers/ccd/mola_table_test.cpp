// The MOLA family's eight rows: what each create builds (table, actions,
// signals, link, options) and what each row changes after the builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <cwchar>
#include <set>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "drivers/ccd/mola.h"
#include "platform/core/winerror.h"

namespace {

// Checks what each of the eight create functions leaves in a new device, with no port opened and
// no simulator running. A Made creates the device and frees it at the end of its scope, so a
// failed ASSERT that leaves a test early still releases it; P reads a record without checking dev.
// The first test walks kRows and compares each row's table, signals, info and private start values
// with its RowCase. The others build single rows to pin down link options, record limits and the
// signals that are switched on, or call the model rules with no device.
struct Made {
    DeviceContext* dev;
    explicit Made(DriverCreateFn create) : dev(DEV_Create(create)) {}
    ~Made() {
        if (dev) DEV_Free(dev);
    }
    const ParamRecord& P(int i) const { return dev->params[i]; }
};

// The two text fields cross over in the checks: name, widened to wchar_t, must equal info.id,
// while id must equal info.name. For the first row that means "MOLA" against info.id and L"MOLA18"
// against info.name.
struct RowCase {
    const char* name;
    DriverCreateFn create;
    DriverInfoFn info;
    const wchar_t* id;
    uint32_t typeMask;
    uint32_t base, model, scanFrom, scanTo;
};

// The scan range cannot be worked out from the model alone: QOZ25 has model 3, for which
// MOLA_ModelUpperNm gives 400, yet its range runs to 800.
const RowCase kRows[] = {
    {"MOLA", MOLA_Create, MOLA_InfoMola, L"MOLA18", 1, 1, 3, 200, 400},
    {"QOZ18", MOLA_CreateQoz18, MOLA_InfoQoz18, L"QOZ18", 1, 0, 3, 200, 400},
    {"QOZ20", MOLA_CreateQoz20, MOLA_InfoQoz20, L"QOZ20", 1, 2, 3, 190, 400},
    {"QOZ25", MOLA_CreateQoz25, MOLA_InfoQoz25, L"QOZ25", 1, 4, 3, 200, 800},
    {"MOLA20", MOLA_CreateMola20, MOLA_InfoMola20, L"MOLA20", 1, 3, 3, 190, 800},
    {"QOZ18LAMPTEST", MOLA_CreateQoz18LampTest, MOLA_InfoQoz18LampTest, L"QOZ18LAMPTEST", 0, 0, 11, 200, 800},
    {"MOLALAMPTEST", MOLA_CreateMolaLampTest, MOLA_InfoMolaLampTest, L"MOLALAMPTEST", 0, 0, 11, 200, 800},
    {"MOLASHTTEST", MOLA_CreateMolaShtTest, MOLA_InfoMolaShtTest, L"MOLASHTTEST", 0, 1, 11, 200, 800},
};

// Indexes of the records that have an empty label, the same for all the rows.
const std::set<int> kEmpty = {9,   10,  39,  44,  45,  46,  47,  48,  49,  55,  58,  71,  72,  75,  76,
                              77,  78,  92,  99,  114, 115, 116, 117, 118, 119, 124, 125, 126, 127, 128,
                              129, 130, 133, 134, 135, 136, 137, 138, 139, 140};

TEST(MolaRows, EveryRowBuildsTheWholeTable) {
    for (const RowCase& c : kRows) {
        Made m(c.create);
        ASSERT_NE(m.dev, nullptr) << c.name;
        DeviceContext* dev = m.dev;
        EXPECT_EQ(dev->paramCount, MOLA_PARAM_COUNT) << c.name;
        EXPECT_EQ(dev->actionCount, MOLA_ACTION_COUNT) << c.name;
        // The signals are built before signalCount is read.
        ASSERT_EQ(DEV_BuildSignals(dev), 0) << c.name;
        EXPECT_EQ(dev->signalCount, MOLA_SIGNAL_COUNT) << c.name;
        for (int i = 0; i < MOLA_PARAM_COUNT; ++i) {
            const bool named = m.P(i).label[0] != 0;
            // This works both ways: a record that gains a label must leave kEmpty, and one that
            // loses its label must join it.
            EXPECT_EQ(named, !kEmpty.count(i)) << c.name << " record " << i;
        }
        EXPECT_EQ(dev->ops.OpInfo, c.info) << c.name;
        EXPECT_EQ(m.P(MOLA_P_BASE_MODEL).val.u, c.base) << c.name;
        EXPECT_EQ(m.P(MOLA_P_MODEL).val.u, c.model) << c.name;
        EXPECT_EQ(DPK_RANGE_FROM(m.P(MOLA_P_SCAN_RANGE).val.u), c.scanFrom) << c.name;
        EXPECT_EQ(DPK_RANGE_TO(m.P(MOLA_P_SCAN_RANGE).val.u), c.scanTo) << c.name;
        DeviceInfo info{};
        // The info function has to work without a device; it returns 1 when it fills the structure
        // and 0 when it is given none.
        ASSERT_EQ(c.info(nullptr, &info), 1);
        // The row's id, and the name the lists show (the first row's differ).
        EXPECT_EQ(std::wstring(info.id), std::wstring(c.name, c.name + std::strlen(c.name))) << c.name;
        EXPECT_STREQ(info.name, c.id) << c.name;
        EXPECT_STREQ(info.version, L"5.7");
        EXPECT_STREQ(info.maker, L"Tavo");
        EXPECT_EQ(info.typeMask, c.typeMask) << c.name;
        EXPECT_EQ(info.flags, 1u);
        EXPECT_EQ(c.info(nullptr, nullptr), 0);
        EXPECT_EQ(c.create(nullptr, 0), ERROR_INVALID_HANDLE);
        // The private record is there with its start values.
        const MolaPrivate* mp = MOLA_Private(dev);
        ASSERT_NE(mp, nullptr) << c.name;
        EXPECT_EQ(mp->samplePeriod, 100.0);
        EXPECT_EQ(mp->debugPeriod, 750u);
        EXPECT_EQ(mp->absSampleCount, 0u);
    }
}

TEST(MolaRows, LinkAndDeviceOptions) {
    Made m(MOLA_Create);
    const CommLink& l = m.dev->link;
    EXPECT_EQ(l.type, COML_SERIAL);
    EXPECT_EQ(l.timeout, 500u);
    EXPECT_EQ(l.terminator, 10u);
    // The mask lets other link kinds be set too; only serial and TCP are required.
    EXPECT_EQ(l.kinds & (COMK_SERIAL | COMK_TCP), COMK_SERIAL | COMK_TCP);
    EXPECT_EQ(l.baud, 57600u);
    EXPECT_EQ(l.port, 10001);
    EXPECT_EQ(l.connectTimeout, 3500u);
    EXPECT_EQ(l.inQueue, 16384u);
    EXPECT_EQ(l.outQueue, 1024u);
    EXPECT_EQ(m.dev->color, 0x0000FFu);
    EXPECT_EQ(m.dev->minInterval, 25);
    EXPECT_EQ(m.dev->interval, 100);
    EXPECT_EQ(m.dev->interval2, 500);
    EXPECT_EQ(m.dev->selfTimed, 1u);
    EXPECT_EQ(m.dev->readAllAtOnce, 1u);
    EXPECT_EQ(m.dev->dnAvailable, 1u);
    EXPECT_EQ(m.dev->dnUse, 0u);
    EXPECT_STREQ(m.dev->dnFormat, L"Abs {wl}");
    EXPECT_STREQ(m.dev->actions[2].label, L"Keep remote");
    EXPECT_STREQ(m.dev->actions[13].label, L"Make a test");
}

TEST(MolaRows, RecordsAsTabled) {
    Made m(MOLA_Create);
    // Limits, lists with a maximum, signed limits, groups, blocks.
    EXPECT_EQ(m.P(79).flags & DPF_HASMAX, DPF_HASMAX);
    EXPECT_EQ(m.P(79).max.u, 3u);
    // These limits are signed; -100 read as an unsigned 32-bit number would be 4294967196.
    EXPECT_EQ(m.P(30).min.i, -100);
    EXPECT_EQ(m.P(30).max.i, 4000);
    EXPECT_EQ(m.P(30).val.i, 1000);
    EXPECT_EQ(m.P(94).val.i, -1);
    EXPECT_EQ(m.P(2).min.d, 190.0);
    EXPECT_EQ(m.P(2).val.d, 254.0);
    EXPECT_EQ(m.P(2).group, 1u);
    EXPECT_STREQ(m.P(2).suf, L" A");
    EXPECT_EQ(m.P(12).val.u, 0x10011u);
    // The limits of a range record are ranges themselves: the lowest has both ends at 190, the
    // highest both at 800.
    EXPECT_EQ(m.P(61).min.u, DPK_RANGE_MAKE(190, 190));
    EXPECT_EQ(m.P(61).max.u, DPK_RANGE_MAKE(800, 800));
    // Eight bytes hold 64 error bits, lowest byte first: bit 57 is bit 1 of byte 7, which reads
    // 0x02.
    EXPECT_EQ(m.P(34).val.blob.len, 8u);
    // Eight status sub-records of 24 bytes each make 192, so sub-record 1 starts at byte 24.
    EXPECT_EQ(m.P(87).val.blob.len, 192u);
    EXPECT_NE(m.P(87).guid, nullptr);
    // Only the first 15 characters are compared; the text after them may change freely.
    EXPECT_EQ(std::wcsncmp(m.P(87).guid, L"|Its_a[%;10;0;1", 15), 0);
    EXPECT_EQ(m.P(141).val.blob.len, uint32_t(MOLA_PRIVATE_BYTES));
    EXPECT_EQ(m.P(35).flags, 0x240110u);
    EXPECT_EQ(m.P(100).flags, 0x300510u);
}

TEST(MolaRows, TestRowsChangeTheirSignals) {
    // Builds the signals, then collects the indexes of those not disabled. It uses EXPECT_EQ
    // because ASSERT_EQ returns without a value, which a lambda returning a set cannot do.
    auto enabled = [](DeviceContext* dev) {
        std::set<int> on;
        EXPECT_EQ(DEV_BuildSignals(dev), 0);
        for (int s = 0; s < dev->signalCount; ++s)
            if (!dev->signals[s].disabled) on.insert(s);
        return on;
    };
    Made mola(MOLA_Create);
    // The plain row is the baseline: only the four absorbance channels are on.
    EXPECT_EQ(enabled(mola.dev), (std::set<int>{0, 1, 2, 3}));
    Made lamp(MOLA_CreateQoz18LampTest);
    EXPECT_EQ(enabled(lamp.dev), (std::set<int>{4, 5, 10}));
    // Hiding is a flag on the record, checked apart from the signal's disabled field.
    EXPECT_EQ(lamp.P(MOLA_P_I_D2).flags & DPF_HIDDENSIGNAL, DPF_HIDDENSIGNAL);
    EXPECT_EQ(lamp.P(MOLA_P_V_D2).flags & DPF_HIDDENSIGNAL, 0u);
    Made shutter(MOLA_CreateMolaShtTest);
    EXPECT_EQ(enabled(shutter.dev), (std::set<int>{14, 15}));
}

// Numbers 16 and 999 get the same answer as model 0, one wavelength and 400 nm, while 12 to 15
// report no wavelengths at all.
TEST(MolaRows, ModelRules) {
    struct {
        uint32_t model;
        int wavelengths, upper;
    } cases[] = {{0, 1, 400}, {3, 4, 400}, {5, 2, 600}, {11, 4, 800}, {12, 0, 400}, {13, 0, 400},
                 {14, 0, 600}, {15, 0, 600}, {16, 1, 400}, {999, 1, 400}};
    for (const auto& c : cases) {
        EXPECT_EQ(MOLA_ModelWavelengths(c.model), c.wavelengths) << c.model;
        EXPECT_EQ(MOLA_ModelUpperNm(c.model), c.upper) << c.model;
    }
    // The lower end and the shutter depend on the base model, not on the model number used above.
    EXPECT_EQ(MOLA_LowerNm(MOLA_BASE_QOZ20), 190);
    EXPECT_EQ(MOLA_LowerNm(MOLA_BASE_MOLA20), 190);
    EXPECT_EQ(MOLA_LowerNm(MOLA_BASE_QOZ18), 200);
    EXPECT_TRUE(MOLA_HasShutter(MOLA_BASE_MOLA18));
    EXPECT_FALSE(MOLA_HasShutter(MOLA_BASE_QOZ25));
}

}  // namespace
