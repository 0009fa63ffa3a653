/*
 * Checks unit lookup and the linear conversions built from the unit tables. A quantity name leads
 * to an id, the id and a unit name to a table row, and two rows to a conversion holding a factor,
 * an offset, a decimal shift and the target unit's name. That conversion is then applied to a
 * value or undone. The target row is either given directly or taken from a set of default units. A
 * lookup that fails yields an identity conversion marked as not valid, so a caller's value passes
 * through unchanged.
 */
#include "runtime/units.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/winerror.h"

namespace {

// The value -1 stands for "no unit chosen". Zero would not do, since it is the index of a real
// row: MPa for pressure.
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
    // The ids run from 0 to 7 and index both the tables and the default units. Only case is
    // ignored: the trailing space in "ref. index " makes it unknown.
    for (const Case& c : cases) EXPECT_EQ(UNIT_FindQuantity(c.name), c.id) << (c.name ? c.name : L"(null)");
    EXPECT_STREQ(UNIT_QuantityName(7), L"ref. index");
    EXPECT_EQ(UNIT_QuantityName(8), nullptr);
}

TEST(Units, DefaultUnitOfAQuantity) {
    DefaultUnits d = NoDefaults();
    d.index[UNITQ_PRESSURE] = 2;
    EXPECT_EQ(UNIT_GetDefaultUnit(UNITQ_PRESSURE, &d), 2);
    EXPECT_EQ(UNIT_GetDefaultUnit(UNITQ_TIME, &d), -1);
    // A quantity outside 0 to 7 must not index the eight defaults. It gives 0, as null defaults
    // do, while a known quantity with nothing chosen gives -1.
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
    EXPECT_EQ(UNIT_GetTable(8, &n), nullptr);
    // The row count is reset to 0 on failure, so a loop over n rows does nothing even though the
    // table is null.
    EXPECT_EQ(n, 0);
}

TEST(Units, DecimalShiftFollowsTheFactor) {
    struct Case {
        double factor;
        int shift;
    } cases[] = {{1000, -3}, {0.001, 3}, {60, -2}, {1.8, -1}, {145.038, -3}, {1, 0}, {14.5038, -2},
                 {0, 0},     {-5, 0}};
    // The shift is the base-10 logarithm of the factor, rounded away from zero and with its sign
    // turned. For 60 the logarithm is 1.78, which rounds to 2 and gives -2; 0.001 gives 3. Factors
    // of zero or below have no logarithm and give 0.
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
    // Undoing divides by the same factor, so 14.5038 psi comes back as 1 bar. The result 1 tells
    // that a conversion took place.
    EXPECT_EQ(UNIT_Unapply(&c, &v), 1);
    EXPECT_DOUBLE_EQ(v, 1.0);
}

TEST(Units, TemperatureConversionsUseOffsets) {
    UnitConversion c;
    ASSERT_EQ(UNIT_MakeConversion(UNITQ_TEMPERATURE, L"\u00B0C", 2, &c), 0);
    // The value is multiplied first and the offset added afterwards: 20 * 1 + 273.15 = 293.15.
    double v = 20;
    UNIT_Apply(&c, &v);
    EXPECT_DOUBLE_EQ(v, 293.15);
    ASSERT_EQ(UNIT_MakeConversion(UNITQ_TEMPERATURE, L"\u00B0F", 0, &c), 0);
    v = 100;
    UNIT_Apply(&c, &v);
    EXPECT_NEAR(v, (100 - 32) / 1.8, 1e-12);
    ASSERT_EQ(UNIT_MakeConversion(UNITQ_TEMPERATURE, L"\u00B0F", 2, &c), 0);
    EXPECT_NEAR(c.factor, 1 / 1.8, 1e-15);
    // The offset is in the target unit. For 212 degrees F, 212 / 1.8 is 117.78, and adding 255.37
    // gives 373.15 K.
    EXPECT_NEAR(c.offset, 273.15 - 32 / 1.8, 1e-12);
    ASSERT_EQ(UNIT_MakeConversion(UNITQ_ABSORBANCE, L"uAU", 0, &c), 0);
    EXPECT_DOUBLE_EQ(c.factor, 0.001);
}

TEST(Units, MissingPiecesGiveTheIdentity) {
    DefaultUnits d = NoDefaults();
    UnitConversion c;
    // Two things are wrong here, as no default is chosen either. The null output is reported
    // first, because there is nowhere to put an identity conversion.
    EXPECT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, L"bar", &d, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UNIT_MakeConversion(UNITQ_PRESSURE, L"bar", 1, nullptr), ERROR_INVALID_HANDLE);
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
    // Pressure has rows 0 to 5, so 6 is the first index past the end.
    EXPECT_EQ(UNIT_MakeConversion(UNITQ_PRESSURE, L"bar", 6, &c), 1168);
    EXPECT_EQ(UNIT_MakeConversion(UNITQ_PRESSURE, L"bar", -1, &c), 1168);
    EXPECT_STREQ(c.unit, L"");
    // Default row 0 is MPa, set further up. The factor 0.001 has the logarithm -3, hence the shift
    // 3.
    ASSERT_EQ(UNIT_MakeDefaultConversion(UNITQ_PRESSURE, L"kPa", &d, &c), 0);
    EXPECT_STREQ(c.unit, L"MPa");
    EXPECT_DOUBLE_EQ(c.factor, 0.001);
    EXPECT_EQ(c.shift, 3);
}

}  // namespace

namespace {

// The alias table knows more units than can be converted, for example "GPa" and "kHz". Case
// counts, since it separates "mV" from "MV".
TEST(Units, QuantityOfAUnitFromTheAliasTable) {
    EXPECT_STREQ(UNIT_QuantityOfUnit(L"mRI"), L"ref. index");
    EXPECT_STREQ(UNIT_QuantityOfUnit(L"ms"), L"time");
    EXPECT_STREQ(UNIT_QuantityOfUnit(L"GPa"), L"pressure");
    EXPECT_STREQ(UNIT_QuantityOfUnit(L"cm^3"), L"volume");
    EXPECT_STREQ(UNIT_QuantityOfUnit(L"\u00B0F"), L"temperature");
    EXPECT_STREQ(UNIT_QuantityOfUnit(L"mV"), L"voltage");
    EXPECT_STREQ(UNIT_QuantityOfUnit(L"kHz"), L"frequency");
    EXPECT_EQ(UNIT_QuantityOfUnit(L"MV"), nullptr);
    EXPECT_EQ(UNIT_QuantityOfUnit(L""), nullptr);
    EXPECT_EQ(UNIT_QuantityOfUnit(nullptr), nullptr);
    // A voltage is recognised but has no table: nothing is converted.
    EXPECT_EQ(UNIT_FindQuantity(UNIT_QuantityOfUnit(L"mV")), -1);
    UnitConversion c;
    DefaultUnits d{{0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(UNIT_MakeDefaultConversion(UNIT_FindQuantity(L"voltage"), L"mV", &d, &c), 1168);
    EXPECT_EQ(c.valid, 0);
    // "mRI" is converted with the refractive-index table.
    d.index[UNITQ_REFINDEX] = 3;
    // The full chain from a bare unit name: "mRI" gives the quantity, its default row 3 is RI, and
    // 250 * 0.001 = 0.25.
    ASSERT_EQ(UNIT_MakeDefaultConversion(UNIT_FindQuantity(UNIT_QuantityOfUnit(L"mRI")), L"mRI", &d, &c), 0);
    double v = 250.0;
    UNIT_Apply(&c, &v);
    EXPECT_DOUBLE_EQ(v, 0.25);
}

TEST(Units, PerTableLookupAndNames) {
    EXPECT_EQ(UNIT_FindTimeUnit(L"h"), 2);
    EXPECT_EQ(UNIT_FindPressureUnit(L"kPa"), 5);
    EXPECT_EQ(UNIT_FindPressureUnit(L"KPA"), -1);
    EXPECT_EQ(UNIT_FindVolumeUnit(L"l"), 2);
    EXPECT_EQ(UNIT_FindFlowUnit(L"ul/min"), 1);
    EXPECT_EQ(UNIT_FindTemperatureUnit(L"K"), 2);
    EXPECT_EQ(UNIT_FindAbsorbanceUnit(L"uAU"), 2);
    EXPECT_EQ(UNIT_FindConductivityUnit(L"S/cm"), 2);
    EXPECT_EQ(UNIT_FindRefIndexUnit(L"nRI"), 2);
    EXPECT_EQ(UNIT_FindRefIndexUnit(nullptr), -1);

    EXPECT_STREQ(UNIT_TimeUnitName(3, 0), L"d");
    // An index outside the table gives an empty name, not null. For time, a second argument of 1
    // asks for "min" instead.
    EXPECT_STREQ(UNIT_TimeUnitName(7, 0), L"");
    EXPECT_STREQ(UNIT_TimeUnitName(7, 1), L"min");
    EXPECT_STREQ(UNIT_TimeUnitName(-1, 1), L"min");
    EXPECT_STREQ(UNIT_PressureUnitName(2), L"psi");
    EXPECT_STREQ(UNIT_PressureUnitName(6), L"");
    EXPECT_STREQ(UNIT_VolumeUnitName(1), L"ul");
    EXPECT_STREQ(UNIT_FlowUnitName(0), L"ml/min");
    EXPECT_STREQ(UNIT_TemperatureUnitName(1), L"\u00B0F");
    EXPECT_STREQ(UNIT_AbsorbanceUnitName(1), L"AU");
    EXPECT_STREQ(UNIT_ConductivityUnitName(1), L"uS/cm");
    EXPECT_STREQ(UNIT_RefIndexUnitName(3), L"RI");
    EXPECT_STREQ(UNIT_RefIndexUnitName(4), L"");
}

TEST(Units, TimeHelpers) {
    EXPECT_EQ(UNIT_TimeDecimals(0), 3);
    EXPECT_EQ(UNIT_TimeDecimals(1), 2);
    EXPECT_EQ(UNIT_TimeDecimals(3), 6);
    // An unknown time unit is treated as minutes: three decimals here, and a factor of 1 in both
    // directions below.
    EXPECT_EQ(UNIT_TimeDecimals(7), 3);
    EXPECT_DOUBLE_EQ(UNIT_MinutesToUnit(1, 2.5), 150.0);
    EXPECT_DOUBLE_EQ(UNIT_MinutesToUnit(2, 90.0), 1.5);
    EXPECT_DOUBLE_EQ(UNIT_MinutesToUnit(9, 4.0), 4.0);
    EXPECT_DOUBLE_EQ(UNIT_UnitToMinutes(1, 30.0), 0.5);
    EXPECT_DOUBLE_EQ(UNIT_UnitToMinutes(3, 1.0), 1440.0);
    EXPECT_DOUBLE_EQ(UNIT_UnitToMinutes(-1, 4.0), 4.0);

    UnitConversion c;
    ASSERT_EQ(UNIT_MakeTimeToMinutes(L"s", &c), 0);
    EXPECT_EQ(c.valid, 1);
    EXPECT_STREQ(c.unit, L"min");
    EXPECT_DOUBLE_EQ(c.factor, 1.0 / 60.0);
    EXPECT_EQ(c.offset, 0.0);
    EXPECT_EQ(c.shift, 2);
    double v = 90.0;
    UNIT_Apply(&c, &v);
    EXPECT_DOUBLE_EQ(v, 1.5);
    ASSERT_EQ(UNIT_MakeTimeToMinutes(L"h", &c), 0);
    EXPECT_DOUBLE_EQ(c.factor, 60.0);
    EXPECT_EQ(c.shift, -2);
    // The conversion still holds the factor 60 for hours, so the checks after this prove that a
    // failed call resets it.
    EXPECT_EQ(UNIT_MakeTimeToMinutes(L"ms", &c), 1168);  // recognised, but no table row
    EXPECT_EQ(c.valid, 0);
    EXPECT_EQ(c.factor, 1.0);
    EXPECT_EQ(UNIT_MakeTimeToMinutes(L"s", nullptr), ERROR_INVALID_HANDLE);
}

TEST(Units, ConversionsByTableAgainstHandValues) {
    struct Case {
        int quantity;
        const wchar_t* from;
        int to;
        double in, out;
        int shift;
    };
    const Case cases[] = {
        {UNITQ_PRESSURE, L"bar", 2, 1.0, 14.5038, -2},
        {UNITQ_PRESSURE, L"MPa", 3, 0.25, 250000.0, -6},
        {UNITQ_PRESSURE, L"kPa", 1, 500.0, 5.0, 2},
        {UNITQ_VOLUME, L"ul", 2, 2500.0, 0.0025, 6},
        {UNITQ_FLOW, L"l/min", 1, 0.002, 2000.0, -6},
        {UNITQ_TEMPERATURE, L"\u00B0C", 2, 20.0, 293.15, 0},
        {UNITQ_TEMPERATURE, L"\u00B0F", 0, 100.0, (100.0 - 32.0) / 1.8, 1},
        {UNITQ_TEMPERATURE, L"\u00B0F", 2, 212.0, 373.15, 1},
        {UNITQ_ABSORBANCE, L"uAU", 0, 1500.0, 1.5, 3},
        {UNITQ_CONDUCTIVITY, L"S/cm", 1, 0.001, 1000.0, -6},
        {UNITQ_REFINDEX, L"RI", 2, 1e-6, 1000.0, -9},  // the table counts 10^6 nRI to the mRI
        {UNITQ_TIME, L"d", 1, 1.0, 86400.0, -5},
    };
    for (const Case& c : cases) {
        UnitConversion conv;
        ASSERT_EQ(UNIT_MakeConversion(c.quantity, c.from, c.to, &conv), 0);
        double v = c.in;
        EXPECT_EQ(UNIT_Apply(&conv, &v), 1);
        // The tolerance grows with large values but never falls below 1e-9: it is about 2.5e-4 for
        // 250000. For the input 1e-6 in the RI row it is a thousandth of the value.
        EXPECT_NEAR(v, c.out, 1e-9 * (1.0 + std::fabs(c.out))) << c.quantity << " " << c.to;
        EXPECT_EQ(conv.shift, c.shift) << c.quantity << " " << c.to;
        // Undoing starts from the converted value, so offset and factor must be reversed in the
        // opposite order to give the input again.
        EXPECT_EQ(UNIT_Unapply(&conv, &v), 1);
        EXPECT_NEAR(v, c.in, 1e-9 * (1.0 + std::fabs(c.in)));
    }
}

}  // namespace
