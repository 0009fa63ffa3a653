// What the first-generation drivers share around the library's frames: the
// open and close operations with the library's link set-up, one exchange
// whose reply must hold enough data (a reply status the library does not
// know comes back as 1), and the identification items built from the
// module's identity reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct DeviceContext;

int DLA_OpenDevice(DeviceContext* dev);
int DLA_CloseDevice(DeviceContext* dev);

// One exchange with the request data already in place and the link's time-out;
// *mid (optional) gets the midpoint of the clock before and after. 13 as 1,
// a reply under `need` data bytes 1.
int DLA_Exchange(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t need, double* mid);

// Single-byte characters of a fixed-width field up to its first NUL.
std::string DLA_ByteField(const uint8_t* p, size_t width);

// The identification list from a 64-byte identity reply (suffix at 16, name
// at 20, serial at 36, firmware x 100 at 44): "name-suffix", second,
// "%d.%02d" and the serial, each also into its output.
void DLA_SetModuleIdentity(DeviceContext* dev, const uint8_t* reply, const char* second, wchar_t* model,
                           wchar_t* secondOut, wchar_t* firmware, wchar_t* serial);
