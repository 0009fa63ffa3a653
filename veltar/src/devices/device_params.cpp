/*
 * Sets up parameter and action records and keeps their values, limits, presets and unit
 * conversions. Scalars lie inside ParamValue, while blocks and texts are heap buffers that a
 * record owns, except that the buffer of a DPF_INTERNAL record belongs to the driver and must keep
 * its address. The copying functions therefore first ask for the type and then either copy the
 * union, refill a buffer or duplicate it. A device's threads may use a record meanwhile, so
 * several paths load and store scalars as one whole word. Unit hooks and default units are
 * process-wide, behind one mutex.
 */
#include "devices/device_params.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "devices/device_context.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "platform/core/winerror.h"

namespace {

// The double tolerance is DBL_EPSILON as a float constant, as stored
// comparisons have always used it.
constexpr double kDoubleTolerance = static_cast<double>(2.220446e-16f);

// One lock covers both members; readers take copies and let it go before they use them.
struct UnitState {
    std::mutex lock;
    DeviceUnitHooks hooks{};
    DefaultUnits defaults{{-1, -1, -1, -1, -1, -1, -1, -1}};
};

UnitState& Units() {
    // Created at the first call, which C++ makes safe between threads, so it also works for
    // callers that run during static initialisation.
    static UnitState state;
    return state;
}

// Returning a copy means hooks are called without the lock held; a hook may then call
// DEV_GetDefaultUnits without blocking itself.
DeviceUnitHooks CurrentHooks() {
    UnitState& s = Units();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.hooks;
}

bool IsBlockType(uint32_t type) { return type == DVT_BLOB || type == DVT_TEXT; }

bool HasBuffer(const ParamValue& v) { return v.blob.len != 0 && v.blob.data != nullptr; }

// Forgets the buffer without freeing it. Use it only where the pointer is not owned or is held
// elsewhere; FreeBlock is the one that releases.
void ClearBlock(ParamValue& v) {
    v = ParamValue{};
}

void FreeBlock(ParamValue& v) {
    std::free(v.blob.data);
    ClearBlock(v);
}

// A record, or a block of one, that the device's own thread may be storing
// into while it is copied (the settings of a running device): the drivers'
// threads store each word whole, and no lock of theirs is known here, so the
// copy reads each 8-byte word whole too (each byte of a tail or of a block
// that is not so aligned), never as one plain copy under their stores.
typedef uint64_t __attribute__((may_alias)) WholeWord;

void CopyWhole(void* to, const void* from, size_t bytes) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    size_t done = 0;
    // Only the source needs alignment, since the target is written through memcpy. An aligned
    // source of 20 bytes is read as two words and then four single bytes. Each word is whole, but
    // the words together are no snapshot of one moment.
    if (reinterpret_cast<uintptr_t>(in) % alignof(WholeWord) == 0) {
        for (; done + sizeof(WholeWord) <= bytes; done += sizeof(WholeWord)) {
            const WholeWord word = __atomic_load_n(reinterpret_cast<const WholeWord*>(in + done), __ATOMIC_RELAXED);
            std::memcpy(out + done, &word, sizeof word);
        }
    }
    for (; done < bytes; ++done) out[done] = __atomic_load_n(in + done, __ATOMIC_RELAXED);
}

// A heap copy of a block or text value; an empty value gives an empty one.
int DuplicateBlock(const ParamValue& source, ParamValue& target) {
    // Whatever target pointed to is dropped, not freed, so the caller must have released or saved
    // it. After a failed allocation target is empty.
    ClearBlock(target);
    if (!HasBuffer(source)) return ERROR_SUCCESS;
    void* copy = std::malloc(source.blob.len);
    if (!copy) return ERROR_OUTOFMEMORY;
    CopyWhole(copy, source.blob.data, source.blob.len);
    target.blob.len = source.blob.len;
    target.blob.data = copy;
    return ERROR_SUCCESS;
}

// Texts compare as wide strings, but never beyond the bytes their length
// gives, so an unterminated buffer cannot be overrun.
bool TextEquals(const ParamValue& a, const ParamValue& b) {
    const bool aEmpty = !HasBuffer(a);
    const bool bEmpty = !HasBuffer(b);
    if (aEmpty || bEmpty) return aEmpty && bEmpty;
    const auto* ta = static_cast<const wchar_t*>(a.blob.data);
    const auto* tb = static_cast<const wchar_t*>(b.blob.data);
    // Characters after the terminator do not count, so buffers of different lengths can be equal.
    // A buffer that holds just a terminator still differs from a value without a buffer.
    const size_t na = wcsnlen(ta, a.blob.len / sizeof(wchar_t));
    const size_t nb = wcsnlen(tb, b.blob.len / sizeof(wchar_t));
    return na == nb && std::wmemcmp(ta, tb, na) == 0;
}

bool BlockEquals(const ParamValue& a, const ParamValue& b) {
    const bool aEmpty = !HasBuffer(a);
    const bool bEmpty = !HasBuffer(b);
    if (aEmpty || bEmpty) return aEmpty && bEmpty;
    return a.blob.len == b.blob.len && std::memcmp(a.blob.data, b.blob.data, a.blob.len) == 0;
}

// Equality of two values of one type: scalars by bytes (8 or 4), blocks by
// length and bytes, texts as strings.
bool ValuesEqual(uint32_t type, const ParamValue& a, const ParamValue& b, bool toleranceForDouble) {
    switch (type) {
    case DVT_DOUBLE:
        // The tolerance is absolute. It joins 0.1 + 0.2 with 0.3, which lie about 5.6e-17 apart,
        // but near 1000 neighbouring doubles are already about 1.1e-13 apart, so only identical
        // values pass. NaN equals nothing here.
        if (toleranceForDouble) return std::fabs(a.d - b.d) < kDoubleTolerance;
        return std::memcmp(a.bytes, b.bytes, 8) == 0;
    case DVT_INT64:
    case DVT_UINT64:
        return a.u64 == b.u64;
    case DVT_BLOB:
        return BlockEquals(a, b);
    case DVT_TEXT:
        return TextEquals(a, b);
    default:
        return a.u == b.u;
    }
}

// Bytes of a block value into a buffer of the same length (the driver's own
// buffer keeps its place).
void CopyBytesInto(ParamValue& target, const ParamValue& source) {
    // With different lengths, or an empty side, target stays as it was and the caller is not told.
    if (HasBuffer(target) && HasBuffer(source) && target.blob.len == source.blob.len)
        std::memcpy(target.blob.data, source.blob.data, source.blob.len);
}

template <typename T>
bool ClampScalar(T& value, bool hasMin, T min, bool hasMax, T max, bool zeroOk) {
    // Zero may pass outside the limits, for example as a setting below the minimum. With limits 5
    // to 10, 0 stays when zeroOk is set and becomes 5 otherwise; 12 becomes 10. False means that
    // the value was changed.
    if (zeroOk && value == T(0)) return true;
    if (hasMin && value < min) {
        value = min;
        return false;
    }
    if (hasMax && value > max) {
        value = max;
        return false;
    }
    return true;
}

int ClampList(ParamRecord* rec) {
    // guid is read as a list of texts, and a maximum can only shorten it. With 4 entries and a
    // maximum of 2, n is 2, so a value of 3 becomes 2 and the answer is 0.
    uint32_t n = static_cast<uint32_t>(UTL_MultiStrCountW(rec->guid));
    if ((rec->flags & DPF_HASMAX) && rec->max.u < n) n = rec->max.u;
    // The list's top is n itself, not n - 1: stored methods rely on it.
    if (rec->val.u > n) {
        rec->val.u = n;
        return 0;
    }
    if ((rec->flags & DPF_HASMIN) && rec->val.u < rec->min.u) {
        rec->val.u = rec->min.u;
        return 0;
    }
    return 1;
}

// Value, minimum and maximum each pack a "from" and a "to" into one word, and each half has limits
// of its own. With minimum (10, 20) and maximum (100, 200), (5, 250) becomes (10, 200) with result
// 0, while (5, 50) becomes (10, 50) with result 1.
int ClampRange(ParamRecord* rec) {
    const bool hasMin = (rec->flags & DPF_HASMIN) != 0;
    const bool hasMax = (rec->flags & DPF_HASMAX) != 0;
    const uint32_t loFrom = hasMin ? DPK_RANGE_FROM(rec->min.u) : 0;
    const uint32_t loTo = hasMin ? DPK_RANGE_TO(rec->min.u) : 0;
    const uint32_t hiFrom = hasMax ? DPK_RANGE_FROM(rec->max.u) : 0xFFFF;
    const uint32_t hiTo = hasMax ? DPK_RANGE_TO(rec->max.u) : 0xFFFF;
    uint32_t from = DPK_RANGE_FROM(rec->val.u);
    uint32_t to = DPK_RANGE_TO(rec->val.u);
    int result = 1;
    // A changed "from" alone still counts as unchanged.
    from = std::max(from, loFrom);
    from = std::min(from, hiFrom);
    const uint32_t toBefore = to;
    to = std::max(to, loTo);
    to = std::min(to, hiTo);
    if (to != toBefore) result = 0;
    // Runs after both halves are limited, since limiting can itself push "from" above "to". (90,
    // 30) becomes (90, 90).
    if (to < from) {
        to = from;
        result = 0;
    }
    rec->val.u = DPK_RANGE_MAKE(from, to);
    return result;
}

}  // namespace

// ---- Constructors ------------------------------------------------------------------

int DEV_InitParamSuffix(ParamRecord* rec, const wchar_t* name, const wchar_t* suffix, const wchar_t* quantity,
                        const wchar_t* unit, uint32_t flags, uint32_t type) {
    if (!rec) return ERROR_INVALID_HANDLE;
    // Clears value, preset, limits, guid and queue as well. Buffers the record held before are not
    // freed, so this is for new records or ones already released.
    std::memset(static_cast<void*>(rec), 0, sizeof(*rec));
    UTL_CopyTextW(rec->label, 64, name);
    UTL_CopyTextW(rec->suf, 8, suffix);
    UTL_CopyTextW(rec->quant, 64, quantity);
    UTL_CopyTextW(rec->unit, 8, unit);
    rec->flags = flags;
    rec->type = type;
    return ERROR_SUCCESS;
}

int DEV_InitParam(ParamRecord* rec, const wchar_t* name, const wchar_t* quantity, const wchar_t* unit,
                  uint32_t flags, uint32_t type) {
    return DEV_InitParamSuffix(rec, name, nullptr, quantity, unit, flags, type);
}

int DEV_InitActionSuffix(ActionRecord* rec, const wchar_t* name, const wchar_t* suffix, uint32_t flags) {
    if (!rec) return ERROR_INVALID_HANDLE;
    // As with parameters, the fields not set below are left zero.
    std::memset(static_cast<void*>(rec), 0, sizeof(*rec));
    UTL_CopyTextW(rec->label, 64, name);
    UTL_CopyTextW(rec->suf, 8, suffix);
    rec->flags = flags;
    return ERROR_SUCCESS;
}

int DEV_InitAction(ActionRecord* rec, const wchar_t* name, uint32_t flags) {
    return DEV_InitActionSuffix(rec, name, nullptr, flags);
}

// ---- Values, limits and presets ---------------------------------------------------------

int DEV_ParamValueEquals(const ParamRecord* rec, const ParamValue* value) {
    if (!rec || !value) return 0;
    if (IsBlockType(rec->type)) return ValuesEqual(rec->type, rec->val, *value, true) ? 1 : 0;
    // The control tick compares while the device's worker may store: the
    // scalar word is read whole (see DEV_SetParamValue).
    ParamValue mine{};
    // Eight bytes hold any scalar type. The acquire load pairs with the release store in
    // DEV_SetParamValue, and the comparison then works on a private copy that cannot change
    // halfway.
    mine.u64 = __atomic_load_n(&rec->val.u64, __ATOMIC_ACQUIRE);
    return ValuesEqual(rec->type, mine, *value, true) ? 1 : 0;
}

// Answers 1 when the value was left alone and 0 when it was moved. The kind of control is looked
// at before the type: lists and ranges use the unsigned 32-bit word whatever the type says. A
// DPK_LIST record without a guid is clamped like a plain number.
int DEV_ClampParam(ParamRecord* rec) {
    if (!rec) return 1;
    if (rec->guit == DPK_LIST && rec->guid) return ClampList(rec);
    if (rec->guit == DPK_RANGE) return ClampRange(rec);

    const bool hasMin = (rec->flags & DPF_HASMIN) != 0;
    const bool hasMax = (rec->flags & DPF_HASMAX) != 0;
    const bool zeroOk = (rec->flags & DPF_ZEROOK) != 0;
    ParamValue& v = rec->val;
    switch (rec->type) {
    // These types have no order to clamp by, so any limits in the record are ignored.
    case DVT_HEX:
    case DVT_BLOB:
    case DVT_TEXT:
        return 1;
    case DVT_UINT:
        return ClampScalar(v.u, hasMin, rec->min.u, hasMax, rec->max.u, zeroOk) ? 1 : 0;
    case DVT_DOUBLE:
        // NaN is neither below nor above a limit and stays in the record.
        if (std::isnan(v.d)) return 1;
        return ClampScalar(v.d, hasMin, rec->min.d, hasMax, rec->max.d, zeroOk) ? 1 : 0;
    case DVT_INT64:
        return ClampScalar(v.i64, hasMin, rec->min.i64, hasMax, rec->max.i64, zeroOk) ? 1 : 0;
    case DVT_UINT64:
        return ClampScalar(v.u64, hasMin, rec->min.u64, hasMax, rec->max.u64, zeroOk) ? 1 : 0;
    case DVT_INT:
        return ClampScalar(v.i, hasMin, rec->min.i, hasMax, rec->max.i, zeroOk) ? 1 : 0;
    default:
        // DVT_BOOL and unknown types are clamped as signed 32-bit values.
        return ClampScalar(v.i, hasMin, rec->min.i, hasMax, rec->max.i, zeroOk) ? 1 : 0;
    }
}

// An index outside the table, such as -1, means all adjustable parameters; a valid index is
// clamped even if it is not adjustable. The result is 1 only when the driver accepts and no clamp
// reports a change.
int DEV_Validate(DeviceContext* dev, int index) {
    if (!dev) return 1;
    int valid = 1;
    // The driver goes first, so that limits or values it alters are already in place when the
    // clamping runs.
    if (dev->ops.OpValidate) valid = dev->ops.OpValidate(dev, index) ? 1 : 0;
    bool unchanged = true;
    if (dev->params) {
        if (index >= 0 && index < dev->paramCount) {
            unchanged = DEV_ClampParam(&dev->params[index]) != 0;
        } else {
            for (int i = 0; i < dev->paramCount; ++i) {
                ParamRecord& rec = dev->params[i];
                // Compared with the whole mask, so a flag set that has only part of DPF_ADJUSTABLE
                // does not count.
                if ((rec.flags & DPF_ADJUSTABLE) != DPF_ADJUSTABLE) continue;
                // No early exit: the remaining parameters must be clamped too.
                if (!DEV_ClampParam(&rec)) unchanged = false;
            }
        }
    }
    DEV_ApplyUnits(dev, nullptr);
    return valid && unchanged ? 1 : 0;
}

int DEV_SavePreset(ParamRecord* rec) {
    if (!rec) return ERROR_INVALID_HANDLE;
    if (!IsBlockType(rec->type)) {
        rec->preset = rec->val;
        return ERROR_SUCCESS;
    }
    // A preset saved twice without a restore would otherwise leak the first copy.
    FreeBlock(rec->preset);
    // The earlier preset is already gone here, so on ERROR_OUTOFMEMORY the record is left with an
    // empty one.
    return DuplicateBlock(rec->val, rec->preset);
}

int DEV_RestorePreset(ParamRecord* rec) {
    if (!rec) return ERROR_INVALID_HANDLE;
    if (!IsBlockType(rec->type)) {
        rec->val = rec->preset;
        return ERROR_SUCCESS;
    }
    // A block preset is used up: its bytes go into the value's own buffer, whose address stays the
    // same, and the preset is freed. A second restore without a new save changes nothing, whereas
    // a scalar preset can be restored repeatedly.
    if (rec->preset.blob.data) {
        CopyBytesInto(rec->val, rec->preset);
        FreeBlock(rec->preset);
    }
    return ERROR_SUCCESS;
}

int DEV_CopyValueToPreset(ParamRecord* rec, const ParamValue* value) {
    if (!rec || !value) return ERROR_INVALID_HANDLE;
    if (!IsBlockType(rec->type)) {
        rec->preset = *value;
        return ERROR_SUCCESS;
    }
    // An existing preset buffer is refilled in place and only when the lengths match; the first
    // copy into an empty preset allocates one, which the record then owns.
    if (rec->preset.blob.data) {
        CopyBytesInto(rec->preset, *value);
        return ERROR_SUCCESS;
    }
    return DuplicateBlock(*value, rec->preset);
}

// value may belong to another record. If it already has a buffer, that buffer is refilled and
// keeps its address; otherwise it receives a new heap copy that its owner must free.
int DEV_CopyPresetToValue(const ParamRecord* rec, ParamValue* value) {
    if (!rec || !value) return ERROR_INVALID_HANDLE;
    if (!IsBlockType(rec->type)) {
        // A preparation presets settings after the initiation started the
        // driver's stream threads, which read them: the scalar's word is
        // stored whole.
        std::atomic_ref<uint64_t>(value->u64).store(rec->preset.u64, std::memory_order_relaxed);
        // The rest of the union is copied plainly; scalar types lie within the eight bytes stored
        // above.
        std::memcpy(value->bytes + 8, rec->preset.bytes + 8, sizeof(ParamValue) - 8);
        return ERROR_SUCCESS;
    }
    if (value->blob.data) {
        CopyBytesInto(*value, rec->preset);
        return ERROR_SUCCESS;
    }
    return DuplicateBlock(rec->preset, *value);
}

int DEV_PresetDiffers(const ParamRecord* rec, const ParamValue* value) {
    if (!rec || !value) return 0;
    if (IsBlockType(rec->type)) return BlockEquals(rec->preset, *value) ? 0 : 1;
    // Compares bits, without the tolerance of DEV_ParamValueEquals: 0.0 and -0.0 differ. For
    // 32-bit types the upper four bytes count too, so they must be filled alike on both sides.
    return std::memcmp(rec->preset.bytes, value->bytes, 8) != 0 ? 1 : 0;
}

int DEV_CopyParam(const ParamRecord* source, ParamRecord* target) {
    if (!source || !target) return ERROR_INVALID_HANDLE;
    // Needed for more than speed: DuplicateBlock clears its target first, so a block record copied
    // onto itself would lose its value.
    if (source == target) return ERROR_SUCCESS;
    // For an internal record nothing but block bytes is transferred, up to the shorter length: 16
    // bytes into a buffer of 10 copies 10. Label, flags, limits and scalar values of the target
    // stay.
    if (source->flags & DPF_INTERNAL) {
        // The driver's own buffer stays where it is; only its bytes change.
        if (IsBlockType(source->type) && HasBuffer(source->val) && HasBuffer(target->val))
            CopyWhole(target->val.blob.data, source->val.blob.data,
                      std::min(source->val.blob.len, target->val.blob.len));
        return ERROR_SUCCESS;
    }
    // Type and old buffers must be noted now, because the copy below overwrites them; without them
    // the old buffers could not be freed at the end.
    const bool targetBlock = IsBlockType(target->type);
    ParamValue oldVal = target->val;
    ParamValue oldPreset = target->preset;
    const wchar_t* guid = target->guid;
    DataQueue* queue = target->queue;

    // Until the duplicates are made, the target's block pointers are the source's. Nothing may
    // free or leave the function in between, or both records would own one buffer.
    CopyWhole(target, source, sizeof(*target));
    target->guid = guid;
    // A queue belongs to the record it was made for; sharing it would free it twice.
    target->queue = queue;
    int result = ERROR_SUCCESS;
    if (IsBlockType(source->type)) {
        // Value and preset get buffers of their own so that both records can
        // be freed independently.
        if (DuplicateBlock(source->val, target->val) != ERROR_SUCCESS) result = ERROR_OUTOFMEMORY;
        // A failed duplicate leaves that value empty and the error is returned, but the other
        // fields are copied and the old buffers are still freed.
        if (DuplicateBlock(source->preset, target->preset) != ERROR_SUCCESS) result = ERROR_OUTOFMEMORY;
    }
    if (targetBlock) {
        std::free(oldVal.blob.data);
        std::free(oldPreset.blob.data);
    }
    return result;
}

int DEV_ParamDiffers(const ParamRecord* a, const ParamRecord* b) {
    // Two null records count as equal, one null record as a difference.
    if (!a || !b) return a != b ? 1 : 0;
    if (a->flags != b->flags || a->type != b->type) return 1;
    // Past this point only settings count: a reading whose value has changed is no difference,
    // though changed flags or type are, for any record.
    if ((a->flags & DPF_ADJUSTABLE) != DPF_ADJUSTABLE) return 0;
    if (std::wcsncmp(a->label, b->label, 64) != 0) return 1;
    // Texts are compared here as raw bytes as well, including what follows a terminator.
    if (IsBlockType(a->type)) return BlockEquals(a->val, b->val) ? 0 : 1;
    return std::memcmp(a->val.bytes, b->val.bytes, 8) != 0 ? 1 : 0;
}

// Stores the value as given, without clamping it; limits are applied by DEV_Validate or
// DEV_ClampParam.
int DEV_SetParamValue(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev || !value) return ERROR_INVALID_HANDLE;
    if (!dev->params || index < 0 || index >= dev->paramCount) return ERROR_INVALID_PARAMETER;
    ParamRecord& rec = dev->params[index];
    if (!IsBlockType(rec.type)) {
        // One word, stored whole: the control tick may be comparing it.
        __atomic_store_n(&rec.val.u64, value->u64, __ATOMIC_RELEASE);
    } else if (rec.flags & DPF_INTERNAL) {
        // The driver's buffer is filled up to the shorter length and never replaced. If either
        // side is empty, the bytes stay as they are, yet time and status below are still renewed.
        if (HasBuffer(rec.val) && HasBuffer(*value))
            std::memcpy(rec.val.blob.data, value->blob.data, std::min(rec.val.blob.len, value->blob.len));
    } else if (rec.val.blob.data != value->blob.data) {
        // The record owns its buffer: it takes a copy, never the caller's block.
        ParamValue copy;
        // The copy is made before the old buffer is freed, so on lack of memory the record keeps
        // its value, time and status. An equal data pointer skips this branch, as the record
        // already holds that block.
        if (DuplicateBlock(*value, copy) != ERROR_SUCCESS) return ERROR_OUTOFMEMORY;
        FreeBlock(rec.val);
        rec.val = copy;
    }
    // Marks the value as fresh and clears its status, also when the new value equals the old one.
    rec.time = CLK_NowMs();
    rec.status = 0;
    return ERROR_SUCCESS;
}

// ---- Units ----------------------------------------------------------------------------

int DEV_SetUnitHooks(const DeviceUnitHooks* hooks) {
    UnitState& s = Units();
    std::lock_guard<std::mutex> guard(s.lock);
    // Null removes the hooks; conversions then fall back to the fixed record in
    // DEV_ApplyParamUnit.
    s.hooks = hooks ? *hooks : DeviceUnitHooks{};
    return 1;
}

int DEV_SetDefaultUnits(const DefaultUnits* units) {
    if (!units) return 0;
    UnitState& s = Units();
    std::lock_guard<std::mutex> guard(s.lock);
    s.defaults = *units;
    return 1;
}

DefaultUnits DEV_GetDefaultUnits() {
    UnitState& s = Units();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.defaults;
}

int DEV_GetDefaultUnit(int quantity) {
    const DeviceUnitHooks hooks = CurrentHooks();
    const DefaultUnits defaults = DEV_GetDefaultUnits();
    // Without a hook the answer is 0, which a caller cannot tell from a hook that answers 0.
    if (!hooks.getDefaultUnit) return 0;
    return hooks.getDefaultUnit(quantity, &defaults);
}

int DEV_ApplyParamUnit(ParamRecord* rec, const DefaultUnits* defaults) {
    if (!rec) return 0;
    // Such a record keeps the conversion it has, and this still counts as success.
    if (rec->flags & DPF_KEEPCONV) return 1;
    const DeviceUnitHooks hooks = CurrentHooks();
    // Must live as long as the function, since defaults may point to it until the hook returns.
    const DefaultUnits own = DEV_GetDefaultUnits();
    if (!defaults) defaults = &own;
    // Stays -1 for types other than double, for DPF_NOUNITCONV and without a finder; the
    // conversion hook is still called and receives that -1.
    int quantity = -1;
    if (!(rec->flags & DPF_NOUNITCONV) && rec->type == DVT_DOUBLE && hooks.findQuantity)
        quantity = hooks.findQuantity(rec->quant);
    if (hooks.makeDefaultConversion) {
        hooks.makeDefaultConversion(quantity, rec->unit, defaults, &rec->conversion);
    } else {
        rec->conversion = UnitConversion{0, nullptr, 1.0, 0.0, 0};
    }
    return 1;
}

int DEV_ApplyUnits(DeviceContext* dev, const DefaultUnits* defaults) {
    if (!dev) return 0;
    // Read once for the device, so that all its parameters get the same defaults even if another
    // thread sets new ones during the loop.
    const DefaultUnits own = DEV_GetDefaultUnits();
    if (!defaults) defaults = &own;
    if (dev->params) {
        for (int i = 0; i < dev->paramCount; ++i) DEV_ApplyParamUnit(&dev->params[i], defaults);
    }
    return 1;
}

// ---- Lookups ------------------------------------------------------------------------------

const wchar_t* DEV_GetParamText(const DeviceContext* dev, int index, int which) {
    if (!dev || !dev->params || index < 0 || index >= dev->paramCount) return nullptr;
    const ParamRecord& rec = dev->params[index];
    switch (which) {
    case DPT_SUFFIX:
        return rec.suf;
    case DPT_QUANTITY:
        return rec.quant;
    case DPT_UNIT:
        return rec.unit;
    default:
        return rec.label;
    }
}

int DEV_HasGroupMember(const DeviceContext* dev, int start, uint32_t group, uint32_t mask) {
    if (!dev || !dev->params) return 0;
    // A negative start searches from the first parameter. A record needs all bits of mask, so a
    // mask of 0 accepts any member of the group.
    for (int i = std::max(start, 0); i < dev->paramCount; ++i) {
        const ParamRecord& rec = dev->params[i];
        if (rec.group == group && (rec.flags & mask) == mask) return 1;
    }
    return 0;
}

// For the same mask, DEV_FindParamWithFlags finds a parameter for n from 0 up to this count less
// one.
int DEV_CountParamsWithFlags(const DeviceContext* dev, uint32_t mask) {
    if (!dev || !dev->params) return 0;
    int n = 0;
    for (int i = 0; i < dev->paramCount; ++i) {
        if ((dev->params[i].flags & mask) == mask) ++n;
    }
    return n;
}

int DEV_FindParamWithFlags(const DeviceContext* dev, uint32_t mask, int n) {
    if (!dev || !dev->params || n < 0) return -1;
    for (int i = 0; i < dev->paramCount; ++i) {
        if ((dev->params[i].flags & mask) != mask) continue;
        // n counts matches from zero. With matches at 2, 5 and 7, n = 1 passes 2, reaches 0 and
        // returns 5; n = 3 runs off the table and gives -1.
        if (n-- == 0) return i;
    }
    return -1;
}
