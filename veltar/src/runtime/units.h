// Units of the physical quantities that signals and settings carry, the
// fixed unit tables, and the conversion record with which values move from
// the unit a device delivers to the unit the user prefers.
//
// A value in a row's unit equals the base-unit value (the table's first row)
// times the row's factor plus its offset. Quantity names compare without
// regard to case, unit names exactly.
#pragma once

#include <cstdint>

// The unit tables are fixed in the program; no unit-definition file is
// read or written.
//
// Quantity ids, in the order of the unit tables and of DefaultUnits.
#define UNITQ_TIME 0
#define UNITQ_PRESSURE 1
#define UNITQ_VOLUME 2
#define UNITQ_FLOW 3
#define UNITQ_TEMPERATURE 4
#define UNITQ_ABSORBANCE 5
#define UNITQ_CONDUCTIVITY 6
#define UNITQ_REFINDEX 7
#define UNIT_QUANTITY_COUNT 8

struct UnitRow {
    int32_t index;       // the row's position in its table
    wchar_t name[16];
    wchar_t alias[16];   // empty: none
    double factor;
    double offset;
    int32_t decimals;    // default number of decimals of a value in this unit
};

// The display conversion that parameters and plots carry. A converted value
// is value * factor + offset.
struct UnitConversion {
    int32_t valid;         // 0: no conversion is to be made
    const wchar_t* unit;   // target unit name (a table's text or ""); may be null
    double factor;
    double offset;
    int32_t shift;         // decimal shift, added to a number of decimals
};

// The user's preferred unit index of each quantity, in quantity-id order;
// -1 = none chosen.
struct DefaultUnits {
    int32_t index[UNIT_QUANTITY_COUNT];
};

// The quantity id of a name ("time", "pressure", "volume", "flow",
// "temperature", "absorbance", "conductivity", "ref. index"), compared
// without regard to case; -1 for null or any other name.
int UNIT_FindQuantity(const wchar_t* name);
// The quantity's name; null for an id outside 0 to 7.
const wchar_t* UNIT_QuantityName(int quantity);
// The default unit index of a quantity (may be -1); 0 for a quantity outside
// 0 to 7 or a null record.
int UNIT_GetDefaultUnit(int quantity, const DefaultUnits* defaults);

// The unit table of a quantity and its row count; null (count 0) for an id
// outside 0 to 7.
const UnitRow* UNIT_GetTable(int quantity, int* count);
// Index of the row whose name or alias equals the text exactly; -1 for a bad
// quantity, null or no match.
int UNIT_FindUnit(int quantity, const wchar_t* name);

// The identity: valid 0, empty unit name, factor 1, offset 0, shift 0.
UnitConversion* UNIT_InitConversion(UnitConversion* conversion);
// The decimal shift of a factor: 1000 gives -3, 0.001 gives 3, 1 gives 0.
int UNIT_DecimalShift(double factor);
// value := value * factor + offset when the conversion is valid: 1, else 0
// with the value untouched.
int UNIT_Apply(const UnitConversion* conversion, double* value);
// The inverse of UNIT_Apply; same results.
int UNIT_Unapply(const UnitConversion* conversion, double* value);

// The conversion from a source unit of the quantity to the row targetIndex
// of its table. 0; 6 without out; 1168 with out the identity when the
// quantity, the target index or the source unit is not found.
int UNIT_MakeConversion(int quantity, const wchar_t* sourceUnit, int targetIndex, UnitConversion* out);
// The conversion from the source unit to the user's default unit of the
// quantity (-1 for a quantity: none). 0; 6 without out; 1168 with out the
// identity (valid 0) when the unit, the quantity or a default is missing,
// so values stay as they came.
int UNIT_MakeDefaultConversion(int quantity, const wchar_t* sourceUnit, const DefaultUnits* defaults,
                               UnitConversion* out);

// The quantity name of a unit name as foreign data write it ("ms" and "GPa"
// are times and pressures, "mV" a "voltage", "Hz" a "frequency", ...),
// compared exactly. Null for null, empty or unlisted names. Some of the
// quantities and units found here have no unit table and are not converted.
const wchar_t* UNIT_QuantityOfUnit(const wchar_t* unit);

// Name lookup in one table: the index of the row whose name (or alias)
// equals the text exactly; -1 for null or no match.
int UNIT_FindTimeUnit(const wchar_t* name);
int UNIT_FindPressureUnit(const wchar_t* name);
int UNIT_FindVolumeUnit(const wchar_t* name);
int UNIT_FindFlowUnit(const wchar_t* name);
int UNIT_FindTemperatureUnit(const wchar_t* name);
int UNIT_FindAbsorbanceUnit(const wchar_t* name);
int UNIT_FindConductivityUnit(const wchar_t* name);
int UNIT_FindRefIndexUnit(const wchar_t* name);

// The row's name, or "" for an index outside the table; the time table
// gives "min" instead of "" when orMinutes is set.
const wchar_t* UNIT_TimeUnitName(int index, int orMinutes);
const wchar_t* UNIT_PressureUnitName(int index);
const wchar_t* UNIT_VolumeUnitName(int index);
const wchar_t* UNIT_FlowUnitName(int index);
const wchar_t* UNIT_TemperatureUnitName(int index);
const wchar_t* UNIT_AbsorbanceUnitName(int index);
const wchar_t* UNIT_ConductivityUnitName(int index);
const wchar_t* UNIT_RefIndexUnitName(int index);
// Any table: the row's name, "" for a bad quantity or index.
const wchar_t* UNIT_UnitName(int quantity, int index);

// Times inside the program are minutes. The time row's decimals (3 outside
// the table); minutes into the row's unit and back (unchanged outside).
int UNIT_TimeDecimals(int index);
double UNIT_MinutesToUnit(int index, double minutes);
double UNIT_UnitToMinutes(int index, double value);
// The conversion of a time unit into minutes: 0 with valid 1 and target
// "min"; 6 without out; 1168 with the identity for a name that is no time unit.
int UNIT_MakeTimeToMinutes(const wchar_t* unit, UnitConversion* out);
