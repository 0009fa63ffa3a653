/*
 * Checks the unit services: names are resolved to quantity and unit indices, a pair of units
 * becomes a UnitConversion, and that record is applied to values or undone. DefaultUnits holds the
 * chosen unit index per quantity, with -1 for none chosen. The last test passes the same functions
 * to the device framework as hooks and checks that a parameter record gets its conversion through
 * them.
 */
#include "services/units.h"

#include <gtest/gtest.h>

namespace {

// Marks each of the eight quantities as having no default. Zeroed entries would instead choose
// unit 0 for all of them.
DefaultUnits NoDefaults() { return DefaultUnits{{-1, -1, -1, -1, -1, -1, -1, -1}}; }

TEST(Units, QuantitiesAreFoundWithoutRegardToCase) {
    struct Case {
        const wchar_t* name;
        int id;
    } cases[] = {
        {L"time", 0},        {L"PRESSURE", 1},     {L"Volume", 2},      {L"flow", 3},     {L"temperature", 4},
        {L"absorbance", 5},  {L"conductivity", 6}, {L"Ref. Index", 7},  {L"voltage", -1}, {L"", -1},
        {L"ref. index ", -1}, {nullptr, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(UNIT_FindQuantity(c.name), c.id) << (c.name ? c.name : L"(null)");
    EXPECT_STREQ(UNIT_QuantityName(7), L"ref. index");
    EXPECT_EQ(UNIT_QuantityName(8), nullptr);
}

TEST(Units, DefaultUnitOfAQuantity) {
    DefaultUnits d = NoDefaults();
    d.index[UNITQ_PRESSURE] = 2;
    EXPECT_EQ(UNIT_GetDefaultUnit(UNITQ_PRESSURE, &d), 2);
    EXPECT_EQ(UNIT_GetDefaultUnit(UNITQ_TIME, &d), -1);
    // An unknown quantity or a null table gives 0, while -1 is the stored mark for no choice.
    EXPECT_EQ(UNIT_GetDefaultUnit(9, &d), 0);
    EXPECT_EQ(UNIT_GetDefaultUnit(-1, &d), 0);
    EXPECT_EQ(UNIT_GetDefaultUnit(UNITQ_PRESSURE, nullptr), 0);
}

TEST(Units, UnitNamesAreExact) {
    EXPECT_EQ(UNIT_FindUnit(UNITQ_ABSORBANCE, L"uAU"), 2);
    EXPECT_EQ(UNIT_FindUnit(UNITQ_PRESSURE, L"bar"), 1);
    EXPECT_EQ(UNIT_FindUnit(UNITQ_PRESSURE, L"BAR"), -1);
    EXPECT_EQ(UNIT_FindUnit(UNITQ_TEMPERATURE, L"\u00B0F"), 1);
    EXPECT_EQ(UNIT_FindUnit(UNITQ_TIME, nullptr), -1);
    EXPECT_EQ(UNIT_FindUnit(8, L"min"), -1);
    int n = 0;
    ASSERT_NE(UNIT_GetTable(UNITQ_REFINDEX, &n), nullptr);
    EXPECT_EQ(n, 4);
    // n still holds 4 from the call before, so the 0 shows that a failed lookup resets it.
    EXPECT_EQ(UNIT_GetTable(8, &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(Units, DecimalShiftFollowsTheFactor) {
    struct Case {
        double factor;
        int shift;
    } cases[] = {{1000, -3}, {0.001, 3}, {60, -2}, {1.8, -1}, {145.038, -3}, {1, 0}, {14.5038, -2},
                 {0, 0},     {-5, 0}};
    // The expected shifts equal the base-10 logarithm rounded up, with the sign turned: log10 of
    // 60 is about 1.78, which gives -2. Factors with no logarithm, 0 and -5, give 0.
    for (const Case& c : cases) EXPECT_EQ(UNIT_DecimalShift(c.factor), c.shift) << c.factor;
}

TEST(Units, BarToPsiDefault) {
    DefaultUnits d = NoDefaults();
    d.index[UNITQ_PRESSURE] = 2;  // psi
    UnitConversion c;
    ASSERT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, L"bar", &d, &c), 0);
    EXPECT_EQ(c.valid, 1);
    EXPECT_STREQ(c.unit, L"psi");
    EXPECT_DOUBLE_EQ(c.factor, 14.5038);
    EXPECT_EQ(c.shift, -2);
    double v = 1.0;
    EXPECT_EQ(UNIT_Apply(&c, &v), 1);
    EXPECT_DOUBLE_EQ(v, 14.5038);
    EXPECT_EQ(UNIT_Unapply(&c, &v), 1);
    EXPECT_DOUBLE_EQ(v, 1.0);
}

TEST(Units, TemperatureConversionsUseOffsets) {
    UnitConversion c;
    ASSERT_EQ(UNIT_MakeConversion(UNITQ_TEMPERATURE, L"\u00B0C", 2, &c), 0);
    double v = 20;
    UNIT_Apply(&c, &v);
    EXPECT_DOUBLE_EQ(v, 293.15);
    ASSERT_EQ(UNIT_MakeConversion(UNITQ_TEMPERATURE, L"\u00B0F", 0, &c), 0);
    v = 100;
    UNIT_Apply(&c, &v);
    EXPECT_NEAR(v, (100 - 32) / 1.8, 1e-12);
    ASSERT_EQ(UNIT_MakeConversion(UNITQ_TEMPERATURE, L"\u00B0F", 2, &c), 0);
    EXPECT_NEAR(c.factor, 1 / 1.8, 1e-15);
    // The offset is added after scaling by the factor. 100 °F gives 100 / 1.8 + 273.15 - 32 / 1.8,
    // about 310.93 K.
    EXPECT_NEAR(c.offset, 273.15 - 32 / 1.8, 1e-12);
    ASSERT_EQ(UNIT_MakeConversion(UNITQ_ABSORBANCE, L"uAU", 0, &c), 0);
    EXPECT_DOUBLE_EQ(c.factor, 0.001);
}

TEST(Units, MissingPiecesGiveTheIdentity) {
    DefaultUnits d = NoDefaults();
    UnitConversion c;
    // Two failures are told apart: 6 for a null result record, 1168 for a quantity, unit or
    // default that cannot be found. In the second case the record is still filled, as an identity
    // with valid 0.
    EXPECT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, L"bar", &d, nullptr), 6);
    EXPECT_EQ(UNIT_MakeConversion(UNITQ_PRESSURE, L"bar", 1, nullptr), 6);
    // No default chosen: values stay as they came.
    EXPECT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, L"bar", &d, &c), 1168);
    EXPECT_EQ(c.valid, 0);
    EXPECT_DOUBLE_EQ(c.factor, 1.0);
    double v = 3.5;
    EXPECT_EQ(UNIT_Apply(&c, &v), 0);
    EXPECT_EQ(v, 3.5);
    d.index[UNITQ_PRESSURE] = 0;
    EXPECT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, L"Bar", &d, &c), 1168);  // case differs
    EXPECT_EQ(UNIT_MakeDefaultConversion(-1, L"bar", &d, &c), 1168);
    EXPECT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, nullptr, &d, &c), 1168);
    EXPECT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, L"bar", nullptr, &c), 1168);
    EXPECT_EQ(c.valid, 0);
    EXPECT_EQ(UNIT_MakeConversion(UNITQ_PRESSURE, L"bar", 6, &c), 1168);
    EXPECT_EQ(UNIT_MakeConversion(UNITQ_PRESSURE, L"bar", -1, &c), 1168);
    EXPECT_STREQ(c.unit, L"");
    // The default is unit 0 here, MPa, so the kPa value is scaled by 0.001.
    ASSERT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, L"kPa", &d, &c), 0);
    EXPECT_STREQ(c.unit, L"MPa");
    EXPECT_DOUBLE_EQ(c.factor, 0.001);
    EXPECT_EQ(c.shift, 3);
}

}  // namespace

// The device framework takes the unit services as hooks at start-up.
#include "devices/device_params.h"

namespace {

TEST(Units, DeviceParametersConvertThroughTheServices) {
    const DeviceUnitHooks hooks{UNIT_FindQuantity, UNIT_GetDefaultUnit, UNIT_MakeDefaultConversion};
    ASSERT_EQ(DEV_SetUnitHooks(&hooks), 1);
    DefaultUnits d = NoDefaults();
    d.index[UNITQ_PRESSURE] = 1;  // bar
    ParamRecord rec;
    ASSERT_EQ(DEV_InitParam(&rec, L"Pressure", L"Pressure", L"MPa", DPF_RECORDED, DVT_DOUBLE), 0);
    ASSERT_EQ(DEV_ApplyParamUnit(&rec, &d), 1);
    EXPECT_EQ(rec.conversion.valid, 1);
    EXPECT_STREQ(rec.conversion.unit, L"bar");
    EXPECT_DOUBLE_EQ(rec.conversion.factor, 10.0);
    EXPECT_EQ(rec.conversion.shift, -1);
    d.index[UNITQ_PRESSURE] = -1;
    // Clearing the default still counts as success; the record goes back to no valid conversion
    // instead of keeping the factor 10.
    ASSERT_EQ(DEV_ApplyParamUnit(&rec, &d), 1);
    EXPECT_EQ(rec.conversion.valid, 0);
    // The hooks are set for the whole process, so they are taken out again for tests that run
    // later.
    DEV_SetUnitHooks(nullptr);
}

}  // namespace
