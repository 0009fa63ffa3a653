// Parameters and actions: the two tables through which a driver describes its
// instrument (settings, readings, signals, internal values; buttons), the
// value encoding shared by pages, panels, method files and data snapshots, and
// the framework's operations on values: limits, comparison, presets, units.
//
// Results are Windows error numbers unless a comment says otherwise; a null
// record or device is answered with 6 unless noted.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"
#include "runtime/units.h"

struct DeviceContext;
struct DataQueue;

// ---- Value types (ParamRecord.type) -----------------------------------------
#define DVT_BOOL 0    // u32 0 or 1
#define DVT_INT 1     // i32
#define DVT_UINT 2    // u32, also a list index
#define DVT_DOUBLE 3  // double
#define DVT_INT64 4   // i64
#define DVT_UINT64 5  // u64
#define DVT_HEX 6     // u32 shown as eight hex digits
#define DVT_BLOB 7    // {len in bytes, heap block}
#define DVT_TEXT 8    // {len in bytes with the terminator = (wcslen+1)*sizeof(wchar_t), heap wide text}

// ---- Flag bits (ParamRecord.flags) -------------------------------------------
#define DPF_RECORDED 0x1u
#define DPF_WRITABLE 0x2u
#define DPF_ADJUSTABLE (DPF_RECORDED | DPF_WRITABLE)  // an adjustable setting
#define DPF_PROGRAM 0x8u
#define DPF_FIFO 0x10u
#define DPF_NOWRITEJOB 0x40u
#define DPF_INITWRITE 0x80u
#define DPF_SIGNAL 0x100u
#define DPF_SIGNALOFF 0x400u
#define DPF_INITREAD 0x800u
#define DPF_HASMIN 0x1000u
#define DPF_HASMAX 0x2000u
#define DPF_INTERNAL 0x4000u
#define DPF_ZEROOK 0x8000u
#define DPF_NOUNITCONV 0x20000u
#define DPF_SIGNALFLAG 0x40000u
#define DPF_KEEPCONV 0x80000u
#define DPF_DECIMALS 0xF00000u  // decimals shown for a double, bits 20-23
#define DPF_DECIMALS_SHIFT 20
#define DPF_NOREPORT 0x4000000u
#define DPF_HIDDENSIGNAL 0x8000000u
// The DPF_DECIMALS field of n decimals, and the decimals of a flag word.
#define DPF_MAKEDECIMALS(n) ((static_cast<uint32_t>(n) << DPF_DECIMALS_SHIFT) & DPF_DECIMALS)
#define DPF_GETDECIMALS(flags) ((static_cast<uint32_t>(flags) & DPF_DECIMALS) >> DPF_DECIMALS_SHIFT)

// ---- Presentation kinds (ParamRecord.guit) -----------------------------------
#define DPK_SWITCH 1
#define DPK_READOUT 2
#define DPK_SPIN 4
#define DPK_LIST 5
#define DPK_CHECK 6
#define DPK_RANGE 7  // u32 of two u16: low half "from", high half "to"
#define DPK_ONOFF 9
#define DPK_BITS 10
#define DPK_HEX 12
#define DPK_HEXREV 13
#define DPK_TRIGGER 21
#define DPK_INFOLIST 30
#define DPK_INFO 31

// ---- Action flags (ActionRecord.flags) ---------------------------------------
#define DAF_PREPARE 0x80u
#define DAF_READALL 0x800u

// The value of a parameter, typed by ParamRecord.type. Scalars occupy bytes
// 0-7 exactly as their type says (a u32 in bytes 0-3, a double or 64-bit
// integer in bytes 0-7); blocks and texts keep their byte length and a heap
// pointer, which is why the value is 16 bytes and not the 8 that a stored
// value has: the pointer no longer fits beside the length in one 64-bit word.
// Comparisons of scalars look at bytes 0-7 only.
union ParamValue {
    // First, so that "ParamValue v{}" clears all 16 bytes: with a scalar
    // first, only that scalar is set and a block's pointer is left to chance.
    unsigned char bytes[16];
    uint32_t u;   // DVT_BOOL, DVT_UINT, DVT_HEX, list indexes, ranges
    int32_t i;    // DVT_INT
    double d;     // DVT_DOUBLE
    int64_t i64;  // DVT_INT64
    uint64_t u64; // DVT_UINT64
    struct {
        uint32_t len;  // bytes; for DVT_TEXT including the terminator
        void* data;    // heap block owned by the record, or null
    } blob;            // DVT_BLOB, DVT_TEXT
};
static_assert(sizeof(ParamValue) == 16, "ParamValue is 16 bytes");

// A range value (DPK_RANGE) from its halves, and its halves.
#define DPK_RANGE_MAKE(from, to) ((static_cast<uint32_t>(to) << 16) | (static_cast<uint32_t>(from) & 0xFFFFu))
#define DPK_RANGE_FROM(v) (static_cast<uint32_t>(v) & 0xFFFFu)
#define DPK_RANGE_TO(v) (static_cast<uint32_t>(v) >> 16)

// One setting, reading, signal or internal value of a device.
struct ParamRecord {
    wchar_t label[64];         // name: a message id of the device catalogue
    wchar_t suf[8];            // name suffix (" A")
    wchar_t quant[64];         // quantity, the key of the unit conversion
    wchar_t unit[8];           // unit the device delivers
    uint32_t flags;            // DPF_
    uint32_t type;             // DVT_
    uint32_t guit;             // DPK_
    const wchar_t* guid;       // list texts (double-NUL) or a descriptor; the driver's constant
    uint32_t style;            // on-line panel style bits
    uint32_t group;            // write-group key, 0 = none
    double time;               // CLK_NowMs of the last read
    ParamValue val;
    ParamValue min;            // with DPF_HASMIN
    ParamValue max;            // with DPF_HASMAX; for lists the number of texts offered
    DataQueue* queue;          // DPF_FIFO records while initialised
    ParamValue preset;         // value sent at start-up
    uint32_t status;           // result of the last read
    UnitConversion conversion; // display conversion to the user's default unit
    uint16_t formerIndex;      // index in an earlier table of the driver, 0 = none
};

// One command without a value (a button).
struct ActionRecord {
    wchar_t label[64];
    wchar_t suf[8];
    uint32_t flags;  // DAF_
};

// ---- Constructors -----------------------------------------------------------
// Clear the whole record, then copy the texts cut to the field (63 characters
// of name and quantity, 7 of unit and suffix); a null text leaves the field
// empty. 0, or 6 for a null record.
int DEV_InitParam(ParamRecord* rec, const wchar_t* name, const wchar_t* quantity, const wchar_t* unit,
                  uint32_t flags, uint32_t type);
int DEV_InitParamSuffix(ParamRecord* rec, const wchar_t* name, const wchar_t* suffix, const wchar_t* quantity,
                        const wchar_t* unit, uint32_t flags, uint32_t type);
int DEV_InitAction(ActionRecord* rec, const wchar_t* name, uint32_t flags);
int DEV_InitActionSuffix(ActionRecord* rec, const wchar_t* name, const wchar_t* suffix, uint32_t flags);

// A handle kept in an internal record ("t_event", "t_thread"): the whole
// pointer-sized handle in the 8-byte value, which a display cuts to its low
// 32 bits; never through the 32-bit word, which would lose half of it.
inline void DEV_SetHandleParam(ParamRecord* rec, HANDLE handle) {
    rec->val.u64 = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}
inline HANDLE DEV_GetHandleParam(const ParamRecord* rec) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(rec->val.u64));
}

// ---- Values, limits and presets -----------------------------------------------
// 1 when value equals the record's value: doubles closer than DBL_EPSILON,
// 64-bit types by all eight bytes, blocks by length and bytes, texts as wide
// strings (two empty ones are equal), everything else by the first four
// bytes. 0 for a null argument.
int DEV_ParamValueEquals(const ParamRecord* rec, const ParamValue* value);
// Brings the value into its limits: 1 when nothing had to change, 0 when the
// value was changed (or, for a range, its "to" half or the order corrected).
int DEV_ClampParam(ParamRecord* rec);
// After an edit or a load: the driver's OpValidate, then the clamp of that
// record (index -1 or beyond the table: every adjustable record), then the
// default units. 1 when the driver answered valid and no value changed; 1
// for a null device.
int DEV_Validate(DeviceContext* dev, int index);
// preset := value; a block or text gets a heap copy of its own. 0, 6, 14.
int DEV_SavePreset(ParamRecord* rec);
// value := preset; a block's or text's preset bytes go into the value's
// buffer when the lengths agree, and the preset buffer is released either way.
int DEV_RestorePreset(ParamRecord* rec);
// preset := *value (blocks: into the preset's buffer when the lengths agree,
// else a copy of its own when the preset has none). 0, 6, 14.
int DEV_CopyValueToPreset(ParamRecord* rec, const ParamValue* value);
// *value := preset under the same rule; a copy made here belongs to the caller.
int DEV_CopyPresetToValue(const ParamRecord* rec, ParamValue* value);
// 1 when the preset and value differ.
int DEV_PresetDiffers(const ParamRecord* rec, const ParamValue* value);
// Copies the whole record but keeps the target's guid, data queue and own
// buffers' ownership: blocks and texts (value and preset) are duplicated.
// With DPF_INTERNAL in the source only the bytes of a block or text go into
// the target's buffer (at most the shorter length) and nothing else changes.
// 0, 6, 14.
int DEV_CopyParam(const ParamRecord* source, ParamRecord* target);
// 1 when flags or types differ; adjustable records also by name and value.
int DEV_ParamDiffers(const ParamRecord* a, const ParamRecord* b);
// Stores a value (a block or text is copied), time := now, status := 0. A
// scalar is stored as one word that DEV_ParamValueEquals reads whole, so a
// worker storing what the device reports never races the control tick:
// drivers store values from their worker through this call.
// 0; 87 for an index outside the table; 6 for a null device or value; 14.
int DEV_SetParamValue(DeviceContext* dev, int index, const ParamValue* value);

// ---- Units -----------------------------------------------------------------------
// The unit services live above the device framework; start-up hands them in.
// Without them every quantity is unknown and every conversion not valid.
struct DeviceUnitHooks {
    int (*findQuantity)(const wchar_t* quantity);
    int (*getDefaultUnit)(int quantity, const DefaultUnits* defaults);
    int (*makeDefaultConversion)(int quantity, const wchar_t* unit, const DefaultUnits* defaults,
                                 UnitConversion* out);
};
// Null removes them. 1.
int DEV_SetUnitHooks(const DeviceUnitHooks* hooks);

// Copies the preferred units into the framework's own copy. 1, 0 for null.
int DEV_SetDefaultUnits(const DefaultUnits* units);
// The framework's copy (all -1 until set).
DefaultUnits DEV_GetDefaultUnits();
// The default unit index of a quantity from the framework's copy.
int DEV_GetDefaultUnit(int quantity);
// Unless DPF_KEEPCONV: the conversion from the record's unit to the default
// unit of its quantity (none for DPF_NOUNITCONV or a type other than double).
// defaults null: the framework's copy. 1, 0 for a null record.
int DEV_ApplyParamUnit(ParamRecord* rec, const DefaultUnits* defaults);
int DEV_ApplyUnits(DeviceContext* dev, const DefaultUnits* defaults);

// ---- Lookups ---------------------------------------------------------------------
#define DPT_NAME 0
#define DPT_SUFFIX 1
#define DPT_QUANTITY 2
#define DPT_UNIT 3
// The name, suffix, quantity or unit of a record (the name for any other
// which); null for a null device or an index outside the table.
const wchar_t* DEV_GetParamText(const DeviceContext* dev, int index, int which);
// 1 when a record at start or later has the group key and all bits of mask.
int DEV_HasGroupMember(const DeviceContext* dev, int start, uint32_t group, uint32_t mask);
int DEV_CountParamsWithFlags(const DeviceContext* dev, uint32_t mask);
// Index of the (n+1)-th record having all bits of mask; -1 when none.
int DEV_FindParamWithFlags(const DeviceContext* dev, uint32_t mask, int n);
