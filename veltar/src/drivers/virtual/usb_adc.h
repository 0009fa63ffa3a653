// The maker's USB A/D converter ("GANTRO1000"): one 24-bit channel on a USB
// virtual COM port that streams 8-byte frames all the time, takes
// single-character range and rate commands, and identifies itself when asked.
// Its stream thread can start a run when the signal rises to a threshold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceInfo;

enum {
    G1K_SIGNAL = 0, G1K_RANGE, G1K_FREQ, G1K_STATUS, G1K_EXSTART, G1K_THRESHOLD, G1K_QUANTITY, G1K_UNIT,
    G1K_MULT, G1K_OFFSET, G1K_DECIMALS, G1K_T_EVENT, G1K_T_THREAD, G1K_PARAM_COUNT
};

#define G1K_BUFFER_SIZE 8000u
#define G1K_TIME_WRAP_MS 65536.0
#define G1K_RESYNC_MS 100.0
#define G1K_SILENCE_MS 15000.0

int G1K_Info(DeviceContext* dev, DeviceInfo* out);
// The settings page and on-line panel (builds with the user-interface layer).
INT_PTR G1K_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR G1K_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
int G1K_Create(DeviceContext* dev, int reserved);

// One data frame: '!', u16 ms (big-endian), state byte, u24 magnitude, sum.
struct G1KFrame {
    double rawMs;
    double mv;      // before multiplier and offset
    uint8_t state;  // bits 0-3 rate, 4-5 range, 6 negative, 7 overrange
};
// 1 when the 8 bytes at p are a data frame with a good check byte.
int G1K_CheckFrame(const uint8_t* p);
// The frame scanner's check of n bytes at a '!': 8, more or bad.
long G1K_FrameCheck(const uint8_t* bytes, size_t n, void* context);
// Decodes the frames in buf[0..*held) into frames (cleared first); the bytes
// from where the last search began are kept at the start (*held updated).
void G1K_DecodeBuffer(uint8_t* buf, uint32_t* held, std::vector<G1KFrame>* frames);
// Finds a valid identification frame ('$', text, CR, sum) in bytes; its
// offset, or -1.
int G1K_FindIdentity(const uint8_t* bytes, uint32_t len);
// Builds the identification list from the text after '$'. 1.
int G1K_ParseIdentity(DeviceContext* dev, const char* text, wchar_t* model, wchar_t* second, wchar_t* firmware,
                      wchar_t* serial);
