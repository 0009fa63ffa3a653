/*
 * Converts values between units of one quantity by means of fixed tables, in which each row
 * relates its unit to the table's first row. A quantity id selects the table and a unit name the
 * row; two rows are then combined into a single factor and offset, which UNIT_Apply and
 * UNIT_Unapply use without going back to the tables. A failed lookup leaves the conversion record
 * as an identity with valid 0, on which those two functions do nothing.
 */
#include "runtime/units.h"

#include <cmath>
#include <cwchar>
#include <cwctype>
#include <iterator>

#include "platform/core/win32.h"

namespace {

// The position is the quantity id, so the order must stay that of the UNITQ_ numbers and of
// kTables.
const wchar_t* const kQuantities[UNIT_QUANTITY_COUNT] = {
    L"time", L"pressure", L"volume", L"flow", L"temperature", L"absorbance", L"conductivity", L"ref. index",
};

// The first row is the base unit and needs factor 1 and offset 0, since the other factors are
// relative to it: 1.5 min is 1.5 * 60 = 90 s. Row positions serve as unit indices, also in
// DefaultUnits, so moving a row changes what an existing index means.
const UnitRow kTime[] = {
    {0, L"min", L"", 1.0, 0.0, 3},
    {1, L"s", L"", 60.0, 0.0, 2},
    {2, L"h", L"", 1.0 / 60.0, 0.0, 4},
    {3, L"d", L"", 1.0 / 1440.0, 0.0, 6},
};
const UnitRow kPressure[] = {
    {0, L"MPa", L"", 1.0, 0.0, 3},      {1, L"bar", L"", 10.0, 0.0, 2},   {2, L"psi", L"", 145.038, 0.0, 0},
    {3, L"Pa", L"", 1000000.0, 0.0, 0}, {4, L"hPa", L"", 10000.0, 0.0, 0}, {5, L"kPa", L"", 1000.0, 0.0, 0},
};
const UnitRow kVolume[] = {
    {0, L"ml", L"", 1.0, 0.0, 3},
    {1, L"ul", L"", 1000.0, 0.0, 0},
    {2, L"l", L"", 0.001, 0.0, 3},
};
const UnitRow kFlow[] = {
    {0, L"ml/min", L"", 1.0, 0.0, 3},
    {1, L"ul/min", L"", 1000.0, 0.0, 0},
    {2, L"l/min", L"", 0.001, 0.0, 3},
};
const UnitRow kTemperature[] = {
    {0, L"\u00B0C", L"", 1.0, 0.0, 2},
    {1, L"\u00B0F", L"", 1.8, 32.0, 2},
    {2, L"K", L"", 1.0, 273.15, 2},
};
const UnitRow kAbsorbance[] = {
    {0, L"mAU", L"", 1.0, 0.0, 3},
    {1, L"AU", L"", 0.001, 0.0, 5},
    {2, L"uAU", L"", 1000.0, 0.0, 1},
};
const UnitRow kConductivity[] = {
    {0, L"mS/cm", L"", 1.0, 0.0, 3},
    {1, L"uS/cm", L"", 1000.0, 0.0, 1},
    {2, L"S/cm", L"", 0.001, 0.0, 5},
};
const UnitRow kRefIndex[] = {
    {0, L"mRI", L"", 1.0, 0.0, 3},
    {1, L"uRI", L"", 1000.0, 0.0, 1},
    {2, L"nRI", L"", 1000000.0, 0.0, 1},
    {3, L"RI", L"", 0.001, 0.0, 5},
};

// Keeps each row array with its length, because the arrays differ in size and a plain row pointer
// no longer tells it.
struct Table {
    const UnitRow* rows;
    int count;
};

const Table kTables[UNIT_QUANTITY_COUNT] = {
    {kTime, int(std::size(kTime))},
    {kPressure, int(std::size(kPressure))},
    {kVolume, int(std::size(kVolume))},
    {kFlow, int(std::size(kFlow))},
    {kTemperature, int(std::size(kTemperature))},
    {kAbsorbance, int(std::size(kAbsorbance))},
    {kConductivity, int(std::size(kConductivity))},
    {kRefIndex, int(std::size(kRefIndex))},
};

// This list reaches further than the tables: "ms" leads to "time" though UNIT_FindUnit has no such
// row, and "mV" to "voltage", for which UNIT_FindQuantity gives -1. Finding a quantity here does
// not mean that a conversion can be made.
struct UnitAlias {
    const wchar_t* unit;
    const wchar_t* quantity;
};

// Searched in this order.
const UnitAlias kAliases[] = {
    {L"min", L"time"},          {L"s", L"time"},           {L"h", L"time"},          {L"ms", L"time"},
    {L"MPa", L"pressure"},      {L"bar", L"pressure"},     {L"psi", L"pressure"},    {L"Pa", L"pressure"},
    {L"hPa", L"pressure"},      {L"kPa", L"pressure"},     {L"GPa", L"pressure"},    {L"ml", L"volume"},
    {L"ul", L"volume"},         {L"l", L"volume"},         {L"m^3", L"volume"},      {L"dm^3", L"volume"},
    {L"cm^3", L"volume"},       {L"mm^3", L"volume"},      {L"ml/min", L"flow"},     {L"ul/min", L"flow"},
    {L"l/min", L"flow"},        {L"\u00B0C", L"temperature"}, {L"\u00B0F", L"temperature"}, {L"K", L"temperature"},
    {L"mAU", L"absorbance"},    {L"AU", L"absorbance"},    {L"uAU", L"absorbance"},  {L"mS/cm", L"conductivity"},
    {L"uS/cm", L"conductivity"}, {L"S/cm", L"conductivity"}, {L"mV", L"voltage"},    {L"V", L"voltage"},
    {L"uV", L"voltage"},        {L"Hz", L"frequency"},     {L"kHz", L"frequency"},   {L"MHz", L"frequency"},
    {L"GHz", L"frequency"},     {L"mRI", L"ref. index"},   {L"uRI", L"ref. index"},  {L"nRI", L"ref. index"},
    {L"RI", L"ref. index"},
};

bool ValidQuantity(int quantity) { return quantity >= 0 && quantity < UNIT_QUANTITY_COUNT; }

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (std::towlower(wint_t(*a)) != std::towlower(wint_t(*b))) return false;
    // At least one text has ended here; they are equal only if both have.
    return *a == *b;
}

}  // namespace

int UNIT_FindQuantity(const wchar_t* name) {
    if (!name) return -1;
    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q)
        if (EqualsNoCase(name, kQuantities[q])) return q;
    return -1;
}

const wchar_t* UNIT_QuantityName(int quantity) { return ValidQuantity(quantity) ? kQuantities[quantity] : nullptr; }

int UNIT_GetDefaultUnit(int quantity, const DefaultUnits* defaults) {
    if (!defaults || !ValidQuantity(quantity)) return 0;
    // The stored index is handed on unchecked, -1 included; UNIT_MakeConversion tests it against
    // the table's length.
    return defaults->index[quantity];
}

const UnitRow* UNIT_GetTable(int quantity, int* count) {
    if (!ValidQuantity(quantity)) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = kTables[quantity].count;
    return kTables[quantity].rows;
}

int UNIT_FindUnit(int quantity, const wchar_t* name) {
    if (!name || !ValidQuantity(quantity)) return -1;
    const Table& t = kTables[quantity];
    // An empty alias is skipped, as otherwise an empty name would match the first row that has
    // none.
    for (int i = 0; i < t.count; ++i)
        if (std::wcscmp(t.rows[i].name, name) == 0 || (t.rows[i].alias[0] && std::wcscmp(t.rows[i].alias, name) == 0))
            return i;
    return -1;
}

UnitConversion* UNIT_InitConversion(UnitConversion* conversion) {
    if (!conversion) return nullptr;
    // Factor 1 and offset 0 keep a value unchanged even for code that calculates without looking
    // at valid.
    conversion->valid = 0;
    conversion->unit = L"";
    conversion->factor = 1.0;
    conversion->offset = 0.0;
    conversion->shift = 0;
    return conversion;
}

int UNIT_DecimalShift(double factor) {
    // A factor that is zero, negative or not finite has no decimal meaning,
    // and the scaling loops below would never end on it.
    if (!(factor > 0.0) || !std::isfinite(factor)) return 0;
    // Counts the steps of ten that bring the factor close to 1 or past it: 60 goes to 6 and 0.6,
    // giving -2, and 1/60 goes to 0.167 and 1.67, giving 2. The limits 1.1 and 0.9 leave room for
    // rounding, so that a power of ten such as 1000 does not take one step too many.
    int shift = 0;
    double f = factor;
    if (f > 1.1) {
        while (f > 1.1) {
            f *= 0.1;
            --shift;
        }
    } else {
        while (f < 0.9) {
            f *= 10.0;
            ++shift;
        }
    }
    return shift;
}

int UNIT_Apply(const UnitConversion* conversion, double* value) {
    if (!conversion || !value || !conversion->valid) return 0;
    *value = *value * conversion->factor + conversion->offset;
    return 1;
}

int UNIT_Unapply(const UnitConversion* conversion, double* value) {
    if (!conversion || !value || !conversion->valid) return 0;
    *value = (*value - conversion->offset) / conversion->factor;
    return 1;
}

int UNIT_MakeConversion(int quantity, const wchar_t* sourceUnit, int targetIndex, UnitConversion* out) {
    if (!out) return ERROR_INVALID_HANDLE;
    // The reset comes before the checks, so each ERROR_NOT_FOUND below leaves an identity and not
    // the remains of an earlier conversion.
    UNIT_InitConversion(out);
    if (!ValidQuantity(quantity)) return ERROR_NOT_FOUND;
    const Table& t = kTables[quantity];
    if (targetIndex < 0 || targetIndex >= t.count) return ERROR_NOT_FOUND;
    const int source = UNIT_FindUnit(quantity, sourceUnit);
    if (source < 0) return ERROR_NOT_FOUND;
    const UnitRow& from = t.rows[source];
    const UnitRow& to = t.rows[targetIndex];
    out->valid = 1;
    out->unit = to.name;
    // Going back to the base unit divides by the source factor, and going on multiplies by the
    // target factor: bar to psi is 145.038 / 10 = 14.5038, so 2 bar become 29.0076 psi.
    out->factor = to.factor / from.factor;
    out->offset = to.offset - out->factor * from.offset;
    out->shift = UNIT_DecimalShift(out->factor);
    return 0;
}

int UNIT_MakeDefaultConversion(int quantity, const wchar_t* sourceUnit, const DefaultUnits* defaults,
                               UnitConversion* out) {
    if (!out) return ERROR_INVALID_HANDLE;
    if (!defaults || !ValidQuantity(quantity)) {
        // Without a record UNIT_GetDefaultUnit would answer index 0 and turn
        // every value into the base unit that nobody chose.
        UNIT_InitConversion(out);
        return ERROR_NOT_FOUND;
    }
    // A default of -1 passes through to the target index check there and comes back as
    // ERROR_NOT_FOUND with the identity.
    return UNIT_MakeConversion(quantity, sourceUnit, UNIT_GetDefaultUnit(quantity, defaults), out);
}

const wchar_t* UNIT_QuantityOfUnit(const wchar_t* unit) {
    if (!unit || !*unit) return nullptr;
    for (const UnitAlias& a : kAliases)
        if (std::wcscmp(a.unit, unit) == 0) return a.quantity;
    return nullptr;
}

int UNIT_FindTimeUnit(const wchar_t* name) { return UNIT_FindUnit(UNITQ_TIME, name); }
int UNIT_FindPressureUnit(const wchar_t* name) { return UNIT_FindUnit(UNITQ_PRESSURE, name); }
int UNIT_FindVolumeUnit(const wchar_t* name) { return UNIT_FindUnit(UNITQ_VOLUME, name); }
int UNIT_FindFlowUnit(const wchar_t* name) { return UNIT_FindUnit(UNITQ_FLOW, name); }
int UNIT_FindTemperatureUnit(const wchar_t* name) { return UNIT_FindUnit(UNITQ_TEMPERATURE, name); }
int UNIT_FindAbsorbanceUnit(const wchar_t* name) { return UNIT_FindUnit(UNITQ_ABSORBANCE, name); }
int UNIT_FindConductivityUnit(const wchar_t* name) { return UNIT_FindUnit(UNITQ_CONDUCTIVITY, name); }
int UNIT_FindRefIndexUnit(const wchar_t* name) { return UNIT_FindUnit(UNITQ_REFINDEX, name); }

// Gives an empty text and never null for a bad id or index; UNIT_TimeUnitName depends on this when
// it reads the first character.
const wchar_t* UNIT_UnitName(int quantity, int index) {
    if (!ValidQuantity(quantity)) return L"";
    const Table& t = kTables[quantity];
    return index >= 0 && index < t.count ? t.rows[index].name : L"";
}

const wchar_t* UNIT_TimeUnitName(int index, int orMinutes) {
    const wchar_t* name = UNIT_UnitName(UNITQ_TIME, index);
    return (!*name && orMinutes) ? L"min" : name;
}
const wchar_t* UNIT_PressureUnitName(int index) { return UNIT_UnitName(UNITQ_PRESSURE, index); }
const wchar_t* UNIT_VolumeUnitName(int index) { return UNIT_UnitName(UNITQ_VOLUME, index); }
const wchar_t* UNIT_FlowUnitName(int index) { return UNIT_UnitName(UNITQ_FLOW, index); }
const wchar_t* UNIT_TemperatureUnitName(int index) { return UNIT_UnitName(UNITQ_TEMPERATURE, index); }
const wchar_t* UNIT_AbsorbanceUnitName(int index) { return UNIT_UnitName(UNITQ_ABSORBANCE, index); }
const wchar_t* UNIT_ConductivityUnitName(int index) { return UNIT_UnitName(UNITQ_CONDUCTIVITY, index); }
const wchar_t* UNIT_RefIndexUnitName(int index) { return UNIT_UnitName(UNITQ_REFINDEX, index); }

int UNIT_TimeDecimals(int index) {
    // The 3 for an unknown index equals the decimals of the minutes row, in keeping with
    // UNIT_MinutesToUnit, which leaves the value in minutes for such an index.
    return index >= 0 && index < int(std::size(kTime)) ? kTime[index].decimals : 3;
}

// Only the factor is used, which is enough as long as each time row has offset 0: 90 minutes with
// index 2 give 90 / 60 = 1.5 h.
double UNIT_MinutesToUnit(int index, double minutes) {
    return index >= 0 && index < int(std::size(kTime)) ? minutes * kTime[index].factor : minutes;
}

double UNIT_UnitToMinutes(int index, double value) {
    return index >= 0 && index < int(std::size(kTime)) ? value / kTime[index].factor : value;
}

int UNIT_MakeTimeToMinutes(const wchar_t* unit, UnitConversion* out) {
    if (!out) return ERROR_INVALID_HANDLE;
    UNIT_InitConversion(out);
    const int row = UNIT_FindTimeUnit(unit);
    if (row < 0) return ERROR_NOT_FOUND;
    out->valid = 1;
    out->unit = kTime[0].name;
    // The target is the base row with factor 1, so the source factor is simply inverted: for "s"
    // it is 1/60 with shift 2, and 90 s become 1.5 min.
    out->factor = 1.0 / kTime[row].factor;
    out->offset = 0.0 - out->factor * kTime[row].offset;
    out->shift = UNIT_DecimalShift(out->factor);
    return 0;
}
