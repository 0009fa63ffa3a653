// Validated number edit: a standard edit subclassed so that it takes only
// characters that can belong to a number of its type, frames itself in red
// while the typed value lies outside its range, and on leaving the field or
// Enter is parsed, clamped into the range (beeping when it had to be) and
// rewritten in the field's format. Callers set and read the value through
// these functions, never by parsing the text themselves.
//
// The settings live in an EditValidation attached to the edit as the
// property "VALIDSTR"; the edit owns it. User-interface thread only.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

#define VNT_INT 0
#define VNT_UINT 1
#define VNT_DOUBLE 2
#define VNT_UDOUBLE 3
#define VNT_HEX 4
#define VNT_OCT 5
#define VNT_BIN 6

// Flags of UTL_SetValidation and UTL_ChangeValidation: bits 0-6 the digits,
// bits 16-23 the type; the minimum and then the maximum follow as variable
// arguments (int for the integer types, double for the double types).
#define VSF_DIGITS(flags) ((flags) & 0x7Fu)
#define VSF_TYPE(flags) (((flags) >> 16) & 0xFFu)
#define VSF_MINSET 0x01000000u
#define VSF_MAXSET 0x02000000u
#define VSF_ZEROOK 0x04000000u

// Mask bits of EditValidationSet.
#define VSM_TYPE 1u
#define VSM_DIGITS 2u
#define VSM_MIN 4u
#define VSM_MAX 8u
#define VSM_ZEROOK 16u

// A bound or value: a 32-bit integer in the first half for the integer
// types, a double for the double types.
union EditValue {
    int32_t i;
    uint32_t u;
    double d;
    uint32_t words[2];
};
static_assert(sizeof(EditValue) == 8, "an edit value is 8 bytes");

struct EditValidation {
    WNDPROC previous;
    uint16_t type;
    uint16_t digits;
    EditValue minimum;
    EditValue maximum;
    uint32_t outOfRange;  // 1 while the typed text lies outside the range
    uint32_t zeroOk;      // 0 accepted whatever the range
};

struct EditValidationSet {
    uint32_t mask;  // VSM_
    uint16_t type;
    uint16_t digits;
    EditValue minimum;
    EditValue maximum;
};

// Validates an edit once. 0; 6 for no edit (or one already validated);
// 14 out of memory. The text is rewritten at once, without a beep.
int UTL_SetValidation(HWND edit, uint32_t flags, ...);
// New settings for a validated edit; rewrites the text, beeping when the
// value had to be clamped. 0; 6 when the edit is not validated.
int UTL_ChangeValidation(HWND edit, uint32_t flags, ...);
// UTL_SetValidation from a record (an unselected type stays VNT_INT).
int UTL_SetValidationRec(HWND edit, const EditValidationSet* set);
// Applies a record to a validated edit, values taken as given; no beep.
int UTL_UpdateValidation(HWND edit, const EditValidationSet* set);
// Replaces both bounds and rewrites the text without a beep. 0, 6.
int UTL_SetValidationRange(HWND edit, EditValue minimum, EditValue maximum);
// Restores the previous procedure and frees the record. 0; 6 for no edit.
int UTL_RemoveValidation(HWND edit);
// The whole current text parsed by the type, not clamped: an int32 (4
// bytes) for the integer types, a double (8 bytes) for the double types; a
// double text that is no number leaves *out as it was. 0; 6 when the edit
// is not validated or out is NULL.
int UTL_GetValidatedValue(HWND edit, void* out);
// Clamps the value (an integer in lo, or a double in lo and hi) without a
// beep and writes it in the field's format when the text differs. 0, 6.
int UTL_SetValidatedValue(HWND edit, uint32_t lo, uint32_t hi);

// The typed forms pages use: a double field written (the result of
// UTL_SetValidatedValue) and read, an unsigned field read (0 when the field
// is not validated).
inline int UTL_SetValidatedDouble(HWND edit, double value) {
    EditValue v{};
    v.d = value;
    return UTL_SetValidatedValue(edit, v.words[0], v.words[1]);
}
inline double UTL_GetValidatedDouble(HWND edit) {
    double d = 0;
    UTL_GetValidatedValue(edit, &d);
    return d;
}
inline uint32_t UTL_GetValidatedUInt(HWND edit) {
    uint32_t u = 0;
    UTL_GetValidatedValue(edit, &u);
    return u;
}
