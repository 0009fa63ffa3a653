// The USB digital converter: eight inputs and eight outputs on a virtual COM
// port. The unit streams 7-byte "!" frames stamped with its 16-bit ms clock,
// which the driver sets and keeps in step with the program clock, and
// answers "$" commands (rate, outputs, input filters, identity).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DeviceContext;
struct DeviceInfo;
union ParamValue;

#define B88_DUMMY 0
#define B88_FREQ 1
#define B88_OUTPUTS 2
#define B88_INPUTS 3
#define B88_STATUS 4
#define B88_CONFI0 5
#define B88_EVENT 13
#define B88_THREAD 14
#define B88_PARAM_COUNT 15
#define B88_ROWS 8

#define B88_BUFFER_SIZE 7000
#define B88_FRAME_LEN 7
#define B88_SYNC_MS 5000.0
#define B88_SILENCE_MS 15000.0

// One good frame: its raw ms stamp, rate index byte, input and output bits.
struct B88Frame {
    uint32_t raw;
    uint8_t rate, inputs, outputs;
};
// The good frames of the held bytes, in order; a "!" with a wrong check byte
// is passed over. The bytes from the last search position on move to the
// front and *held becomes their count.
void B88_DecodeBuffer(uint8_t* buf, uint32_t* held, std::vector<B88Frame>* frames);

#if VELTAR_DRIVER_PAGES
#include "platform/gui/winuser_dlg.h"
INT_PTR B88_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR B88_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif

int B88_Info(DeviceContext* dev, DeviceInfo* out);
int B88_Create(DeviceContext* dev, int reserved);
int B88_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int B88_Validate(DeviceContext* dev, int index);
int B88_Write(DeviceContext* dev, int index, const ParamValue* value);
// "$T" with the low 16 bits of ms. 0; 2 when sending fails.
int B88_SendTime(DeviceContext* dev, double ms);
// The frame scanner's check of n bytes at a "!": B88_FRAME_LEN, more or bad.
long B88_FrameCheck(const uint8_t* bytes, size_t n, void* context);
// mode 1: a "$" reply (its CR becomes a NUL); mode 0: a "!" frame. 1 when good.
int B88_CheckFrame(uint8_t* bytes, uint32_t length, int mode);
// Waits for a good "$" reply within the link time-out; its text into the
// link's reply text. 1, or 0.
int B88_ReadReply(DeviceContext* dev);
int B88_QueryIdentity(DeviceContext* dev);
// Sends the trigger table's filter times; takes the unit's answer back into
// the words. 0, or the send error.
int B88_SetFilters(DeviceContext* dev);
// The four identification fields from the reply text after its "$".
void B88_ParseIdentity(const char* text, std::string* model, std::string* second, std::string* firmware,
                       std::string* serial);
