// Raw sample blocks as drivers receive them: element type announced in the
// device's frame, byte order possibly not the processor's. The block is
// byte-swapped in place on request, then converted to doubles with the
// linear calibration value = scale * (raw - offset).
#pragma once

#include "platform/core/win32.h"

// Element type codes; the numbers arrive in device frames. Every code not
// listed (8, 9, 12 and above) is treated as SMP_U8.
enum SampleType : int {
    SMP_U8 = 0,
    SMP_U16 = 1,
    SMP_U32 = 2,
    SMP_U64 = 3,
    SMP_I8 = 4,
    SMP_I16 = 5,
    SMP_I32 = 6,
    SMP_I64 = 7,
    SMP_F32 = 10,
    SMP_F64 = 11,
};

// With swap set, reverses the bytes of each of count elements of 2, 4 or 8
// bytes; one-byte and unlisted types are left alone. 0, -1 for a NULL block.
int UTL_SwapSampleBytes(UINT count, int type, int swap, void* block);
// count elements to doubles; the calibration is skipped when scale is exactly
// 1 and offset exactly 0. 0, -1 for a NULL block or output.
int UTL_ConvertSamples(UINT count, int type, const void* block, double scale, double offset, double* out);
// The element at index, always as scale * (raw - offset); out may be NULL.
// 0, -1 for a NULL block.
int UTL_ConvertSample(UINT index, int type, const void* block, double scale, double offset, double* out);

DWORD UTL_ByteSwap32(DWORD value);
// Checksum over the first (count & 0xFF) bytes: start 0xFFFF, XOR each byte,
// then eight times shift right and XOR 0xA001 when the new low bit is set.
// Not the Modbus CRC-16 (that tests the bit before shifting).
WORD UTL_Checksum16(const BYTE* bytes, UINT count);
