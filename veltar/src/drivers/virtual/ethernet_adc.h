// The maker's Ethernet A/D converter ("WEZO2800"): two 24-bit channels, four
// digital inputs and outputs and one analog output on a TCP link, streaming
// BCD packets that its stream thread decodes. The resistor tester drives the
// same converter and shares its identification, output command and packet
// decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/driver_registry.h"
#include "drivers/virtual/acquisition.h"

struct DeviceContext;
struct DeviceInfo;
union ParamValue;
struct ItemList;

// Record indices.
enum {
    W28_RANGE_A = 0, W28_RANGE_B, W28_FREQ_A, W28_FREQ_B, W28_STATUS_A, W28_STATUS_B, W28_SIGNAL_A, W28_SIGNAL_B,
    W28_FREQ_D, W28_ANALOG_OUT, W28_DIG_OUT, W28_DIG_IN, W28_CONFI0, W28_CONFI1, W28_CONFI2, W28_CONFI3,
    W28_QUANT_A, W28_QUANT_B, W28_UNIT_A, W28_UNIT_B, W28_MULT_A, W28_MULT_B, W28_OFFSET_A, W28_OFFSET_B,
    W28_DECIMALS_A, W28_DECIMALS_B, W28_T_RANGEA, W28_T_RANGEB, W28_T_FREQA, W28_T_FREQB, W28_T_EVENT,
    W28_T_THREAD, W28_T_ALL, W28_PARAM_COUNT
};

#define W28_TICK_MS 0.25
#define W28_TIME_WRAP_MS 250000.0
#define W28_RESYNC_MS 200.0
#define W28_BUFFER_SIZE 12000u
#define W28_SILENCE_MS 15000.0

// The packet kinds, in the order a tag byte is tried.
enum { W28_KIND_A = 0, W28_KIND_B = 1, W28_KIND_D = 2, W28_KINDS = 3 };

// mV per magnitude step of a range code (0-3).
double W28_RangeScale(int rangeCode);
// 1 when a packet of kind k (tag high nibble) and length n starts at p with
// `available` bytes there.
int W28_CheckPacket(const uint8_t* p, uint32_t available, uint8_t kindNibble, uint32_t length);
// The frame scanner's check of n bytes at a tag byte: 9 (analog A or B, tried
// in that order), 7 (digital), more or bad. context: the uint32_t mask of the
// kinds tried (bit k as in W28_DecodeBuffer); null tries all.
long W28_PacketCheck(const uint8_t* bytes, size_t n, void* context);

// The samples of one pass over the receive buffer, by kind. The vectors keep
// their room from pass to pass.
struct W28Batch {
    uint32_t tags[W28_KINDS];       // tag bytes of each kind in the buffer
    std::vector<double> raw[W28_KINDS];    // raw times, ms
    std::vector<double> value[W28_KINDS];  // mV (analog), the input word (digital)
    std::vector<uint32_t> outputs;         // digital: the output word of each sample
    std::vector<uint8_t> digitalBytes;     // digital: the first 6 bytes of each packet
    uint32_t config[2];                    // analog: C of the last packet of A and B
    uint32_t status[2];                    // analog: tag & 3 of the last packet
    uint32_t analogOutMv;                  // digital: of the last packet
};

// Decodes the packets in buf[0..*held) into batch (cleared first) and keeps
// the undecoded rest at the start of buf (*held updated). `kinds` masks the
// kinds that are decoded (bit k); the tags of the others are skipped. A
// buffer without any tag byte is kept below 101 bytes and emptied from 101.
void W28_DecodeBuffer(uint8_t* buf, uint32_t* held, W28Batch* batch, uint32_t kinds);

// The thread's view of one run: buffer, clocks, input filters.
struct W28Stream;

int W28_Info(DeviceContext* dev, DeviceInfo* out);
// The settings page and on-line panel (builds with the user-interface layer).
INT_PTR W28_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR W28_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
int W28_Create(DeviceContext* dev, int reserved);

// Shared with the resistor tester.
int W28_Open(DeviceContext* dev);
int W28_Close(DeviceContext* dev);
int W28_Search(DeviceContext* dev, ItemList* results);
// TCP on port 10001 with the converter's default address, text log style,
// colour and timing of the converter family.
void W28_SetLinkDefaults(DeviceContext* dev);
// The identification exchange; drainMs 0 drains once after 100 ms, else
// drains while bytes come, for at most drainMs.
int W28_IdentifyLinkEx(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial,
                       uint32_t drainMs);
int W28_IdentifyLink(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// Builds the identification list from a reply; 1 when it names the model.
int W28_ParseIdentity(DeviceContext* dev, const char* reply, wchar_t* model, wchar_t* second, wchar_t* firmware,
                      wchar_t* serial);
// "#SDG%01X%01X" of the word; the write result.
int W28_SetDigitalOutputs(DeviceContext* dev, uint32_t word);
// "#ETX%02X" of the channel word.
int W28_SendStreamWord(DeviceContext* dev, uint32_t word);
// Sends a formatted command text from the link's command buffer.
int W28_SendCommand(DeviceContext* dev, const char* format, ...);

// The stream's channel word: bit 0 A, bit 1 B, bits 4-5 the digital rate.
uint32_t W28_ChannelWord(int channelA, int channelB, uint32_t digitalRateCode);
// Processes one pass's decoded batch into the device's records, blocks and
// trigger actions (the thread's work after a read). 0, or 14 when a block
// cannot be made.
int W28_ProcessBatch(DeviceContext* dev, W28Stream* stream, W28Batch* batch, double now);
// A stream state for tests and measurements (the thread makes its own).
W28Stream* W28_NewStream(DeviceContext* dev);
void W28_FreeStream(W28Stream* stream);
