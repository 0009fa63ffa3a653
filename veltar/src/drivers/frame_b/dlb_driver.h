// What the second-generation drivers share beyond the module commands: an
// exchange timed on the program clock, the narrow text fields of their
// information blocks, and the list texts and descriptors every module of
// the series has alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

struct DeviceContext;

// A driver's result of an exchange: an unexpected reply code (13) is the
// module's refusal (1), or what the caller names.
constexpr int DLB_CommandResult(int r, int unexpected = 1) { return r == 13 ? unexpected : r; }
// One exchange with the link's time-out; *got (optional) the reply's data
// bytes, *mid (optional) the midpoint of the exchange on the program clock.
// The transaction's result as it is; 6 without link buffers.
int DLB_TimedTransact(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* got, double* mid);
// The same as a driver's read or write: 13 comes back as 1, and so does a
// reply of fewer than need bytes; got and mid as above.
int DLB_Exchange(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t need, double* mid, uint16_t* got);
// The time and status (the result) of each record named.
void DLB_StampRecords(DeviceContext* dev, std::initializer_list<int> records, double time, int result);
// A narrow text field up to its first NUL, at most width characters.
std::string DLB_TextField(const uint8_t* p, size_t width);
// The text into a field of width bytes, cut to the field's width, the rest
// zero (a text that fills its field has no terminator there).
void DLB_PutTextField(uint8_t* block, uint32_t at, uint32_t width, const std::string& text);

// List texts and descriptors of the series' front panels, boards and network
// block. The descriptors end in an empty text, as record texts do.
extern const wchar_t DLB_DigOutTexts[];
extern const wchar_t DLB_BeepTexts[];
extern const wchar_t DLB_BrightnessTexts[];
extern const wchar_t DLB_LeakageTexts[];
extern const wchar_t DLB_EthernetDescriptor[];
extern const wchar_t DLB_BoardsDescriptor[];
