// The HT300L, HT310L and HT300LV autosamplers: hex frames with an XOR
// checksum, the 29-byte injection method kept in the records, and the four
// operations through which a sample sequence injects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/device_context.h"

struct CommLink;

// The records every operation, page and stored method addresses by number.
enum Ht3x0lParam {
    HT3_MODEL = 0,
    HT3_SYRINGE,
    HT3_TRAY,
    HT3_NO_GCREADY,
    HT3_EMPTY4,
    HT3_SAMPLE_VIAL,
    HT3_SAMPLE_VOLUME,
    HT3_FILL_SPEED,
    HT3_PULLUP_STROKES,
    HT3_PULLUP_VOLUME,
    HT3_VISCOSITY_DELAY,
    HT3_INJECTION_VOLUME,
    HT3_INJECTION_SPEED,
    HT3_PREWASH_CYCLES,
    HT3_PREWASH_VOLUME,
    HT3_PREWASH_MODE,
    HT3_PRESOLVENT,
    HT3_LOOPWASH_CYCLES,
    HT3_LOOPWASH_VOLUME,
    HT3_SAMPLEWASH_CYCLES,
    HT3_SAMPLEWASH_VOLUME,
    HT3_WASTE_INTO_LOOP,
    HT3_POSTWASH_CYCLES,
    HT3_POSTWASH_VOLUME,
    HT3_POSTWASH_MODE,
    HT3_POSTSOLVENT,
    HT3_DERIV_CYCLES,
    HT3_DERIV_VOLUME,
    HT3_DERIV_TIME,
    HT3_DERIV_VIAL,
    HT3_WASH_CYCLES,
    HT3_STATUS,
    HT3_ERROR,
    HT3_STATE,
    HT3_VIAL_TYPE,
    HT3_VIAL_DEPTH,
    HT3_INJECTORS,
    HT3_INJECTOR_SPEED,
    HT3_INJECTOR_DEPTH,
    HT3_SECTOR_NUMBERING,
    HT3_LOCK_KEYBOARD,
    HT3_UNLOCK_KEYBOARD,
    HT3_PARAM_COUNT
};

enum Ht3x0lAction {
    HT3A_ABORT = 0,
    HT3A_INJECT,
    HT3A_WASH,
    HT3A_WRITE_METHOD,
    HT3A_READ_METHOD,
    HT3A_LOCK,
    HT3A_UNLOCK,
    HT3A_RESET_ERROR,
    HT3A_INCREMENT_SAMPLE,
    HT3A_COUNT
};

// Bits of the "State" record: the state code, the latch of an error the
// sequence has not yet been told of, and the error code above them.
#define HT3_STATE_CODE_MASK 0xFFu
#define HT3_STATE_LATCH 0x100u
#define HT3_STATE_ERROR_SHIFT 16

// The method block's length and the longest request data any command has.
#define HT3_METHOD_BLOCK 29

int HT3X0L_Info(DeviceContext* dev, DeviceInfo* out);
int HT3X0L_Create(DeviceContext* dev, int reserved);

// One exchange of `command` with `length` data bytes: 0, 13 for a rejected
// reply, or the link's error. status, reply and replyLength (each optional)
// take the status word and the reply's data; the data stay in the link's
// command buffer until the next exchange (null when there are none).
int HT3X0L_Transact(CommLink* link, uint8_t command, const uint8_t* data, int length, uint16_t* status,
                    const uint8_t** reply, int* replyLength);
// The request line for a command, CR included, into out (NUL-terminated);
// its length, or 0 when it does not fit.
size_t HT3X0L_FormatRequest(uint8_t command, const uint8_t* data, int length, char* out, size_t size);
// Checks and decodes one reply line (without CR) to `command` into out
// (at least (strlen(text) + 1) / 2 bytes): 0 with the status word and the
// data's length (the data begin at out + 7), or 13.
int HT3X0L_DecodeReply(const char* text, uint8_t command, uint8_t* out, size_t size, uint16_t* status,
                       int* dataLength);

// The tray position of a vial number under the tray type and numbering mode
// the records hold, and the highest vial number a sample may have.
uint32_t HT3X0L_VialPosition(const DeviceContext* dev, uint32_t vial);
uint32_t HT3X0L_LastVial(const DeviceContext* dev);
// The same limits from a tray index (0 "10", 1 "40", 2 "110") and the
// numbering mode, as the settings page offers them before they are stored.
uint32_t HT3X0L_LastVialOf(uint32_t tray, bool sectors);
uint32_t HT3X0L_LastDerivationVial(uint32_t tray, bool sectors);
// The volume V (µl) of a "Syringe type" index (100 for one outside the
// list), and the speed limits for a sample volume on the LV model or another.
double HT3X0L_SyringeVolume(uint32_t syringe);
void HT3X0L_SpeedLimits(double sample, bool lv, double* lo, double* hi);

// The status read's reading of a reply (status word and data length) into
// "Status", "Error" and "State": 0, or 2 for a reply too short.
int HT3X0L_TakeStatus(DeviceContext* dev, uint16_t word, int dataLength);
// The configuration reply's data into the configuration records: 0, or 13
// for fewer than 14 bytes (nothing changed).
int HT3X0L_TakeConfig(DeviceContext* dev, const uint8_t* data, int length);
// The identification reply's data: the model index (0..2) with the side bit
// and the firmware text (leading blanks left out), or -1 for no known model.
int HT3X0L_ParseIdent(const uint8_t* data, int length, int* side, char* firmware, size_t size);
// The serial number reply's data: the text behind the first "H" (empty
// without one), or "n/a" for a reply of 8 data bytes or fewer.
void HT3X0L_ParseSerial(const uint8_t* data, int length, char* out, size_t size);
// The method block from the records into block (29 bytes), and back.
void HT3X0L_EncodeMethod(const DeviceContext* dev, uint8_t* block);
void HT3X0L_DecodeMethod(DeviceContext* dev, const uint8_t* block);

int HT3X0L_AsInfo(DeviceContext* dev, void* record);
int HT3X0L_AsState(DeviceContext* dev, void* record);
int HT3X0L_AsInject(DeviceContext* dev, uint32_t vial);
int HT3X0L_AsStop(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
INT_PTR HT3X0L_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR HT3X0L_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR HT3X0L_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The panel's text of an instrument state code and of an error code.
const wchar_t* HT3X0L_StateText(uint32_t code, wchar_t* buffer, size_t size);
const wchar_t* HT3X0L_ErrorText(uint32_t code, wchar_t* buffer, size_t size);
#endif
