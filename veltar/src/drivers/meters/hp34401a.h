// The bench multimeters 34401A (serial) and 34410A..34470A (serial or TCP
// port 5025): SCPI text, one measuring function, a reader thread turning the
// meter's readings into one-point blocks of "Signal", and a LAN search by a
// portmapper broadcast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/driver_registry.h"

int HP34401A_Info(DeviceContext* dev, DeviceInfo* info);
int HP34401A_Create(DeviceContext* dev, int variant);

// ---- Pieces of the protocol, for the tests and the fuzz targets ----------------------------
// What an identification reply says. family: 0 the 34401A, 1 a LAN model,
// -1 no known model in the reply (the other fields are then empty).
struct Hp34401aIdentity {
    int family = -1;
    std::string model;
    std::string firmware;
    std::string serial;
};
Hp34401aIdentity HP34401A_ParseIdentity(const char* reply);
// The serial a calibration string keeps as "\"SN:<serial>\"..."; false (serial
// untouched) for any other string.
bool HP34401A_SerialFromCal(const char* cal, std::string* serial);
// The configure command of a measure mode and range (modes outside 0..9 as 0).
std::string HP34401A_ConfigureCommand(uint32_t mode, uint32_t range);
// Takes the readings out of len received bytes at the front of buffer (lan:
// definite-length blocks, else the 34401A's comma-ended stream), moves what
// must wait for more bytes to the front and returns its length.
size_t HP34401A_CutReadings(int lan, char* buffer, size_t len, std::vector<double>& readings);
// The 60-byte portmapper call of the LAN search, and whether a datagram
// answers it: the meter's core-channel port (0: not an answer).
constexpr size_t HP34401A_RPC_CALL_SIZE = 60;
void HP34401A_BuildPortmapCall(uint8_t out[HP34401A_RPC_CALL_SIZE]);
uint32_t HP34401A_PortmapReplyPort(const uint8_t* datagram, size_t len);

#if VELTAR_DRIVER_PAGES
INT_PTR HP34401A_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR HP34401A_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
