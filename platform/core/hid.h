// USB-HID devices with the Win32 HID and SetupAPI calls a HID client needs:
// the interfaces of the HID class are listed (SetupDiGetClassDevsW,
// SetupDiEnumDeviceInterfaces, SetupDiGetDeviceInterfaceDetailW), opened by
// their path with CreateFileW, described (HidD_GetAttributes, HidP_GetCaps,
// the HidD_ strings) and read with ReadFile, overlapped with an event, a
// time-out of the caller's and CancelIo, as on Windows.
//
// Two backends:
// - hidapi's hidraw backend (the real units; paths are "/dev/hidrawN"). The
//   report lengths come from the report descriptor in sysfs, counted as
//   Windows does (the largest report plus its id byte); reports of a device
//   without report ids get a 0 byte put in front, so that byte 0 of a read
//   report is always its id.
// - a simulated backend, chosen with VELTAR_HID=sim, on which a test plays
//   units through the PLT_HidSim calls below (paths "\\?\hid#sim#N").
//
// Each open handle keeps a queue of input reports (HidD_SetNumInputBuffers,
// 32 by default, the oldest dropped when full). A read takes as many whole
// queued reports as fit into its buffer (at least one report long, else
// ERROR_INVALID_USER_BUFFER); with none queued, an overlapped read is
// pending (ERROR_IO_PENDING) until a report comes, CancelIo ends it with
// ERROR_OPERATION_ABORTED, and an unplugged unit with
// ERROR_DEVICE_NOT_CONNECTED (1167), which every later read of that handle
// gets at once. A read without OVERLAPPED waits for a report.
//
// The share mode of CreateFileW: 0 opens a unit only when no other handle
// has it open, FILE_SHARE_READ | FILE_SHARE_WRITE lets others in too (the
// real backend uses flock on the node, among cooperating programs); a
// conflict fails with ERROR_SHARING_VIOLATION.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/serial.h"
#include "platform/core/win32.h"

#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#endif

typedef uint8_t BOOLEAN;
typedef int32_t NTSTATUS;
typedef uint16_t USAGE;
typedef ULONG* PULONG;

#ifndef GUID_DEFINED
#define GUID_DEFINED
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
#endif

// ---- SetupAPI ------------------------------------------------------------------
typedef void* HDEVINFO;
#define DIGCF_DEFAULT 0x01u
#define DIGCF_PRESENT 0x02u
#define DIGCF_ALLCLASSES 0x04u
#define DIGCF_PROFILE 0x08u
#define DIGCF_DEVICEINTERFACE 0x10u

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

// cbSize is the size of the fixed part (sizeof of the record); the path
// follows, NUL-terminated, as long as the caller's buffer allows.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W* PSP_DEVICE_INTERFACE_DETAIL_DATA_W;
typedef void* PSP_DEVINFO_DATA;

// Only the HID class with DIGCF_PRESENT | DIGCF_DEVICEINTERFACE is known: a
// snapshot of the HID interfaces present now. Anything else:
// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, void* parent, DWORD flags);
// FALSE with ERROR_NO_MORE_ITEMS past the last interface.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* classGuid, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data);
// ERROR_INSUFFICIENT_BUFFER (and *requiredSize) when the detail does not fit.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA devInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- HID class -----------------------------------------------------------------
struct HIDD_ATTRIBUTES {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};
typedef HIDD_ATTRIBUTES* PHIDD_ATTRIBUTES;

struct HIDP_CAPS {
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
};
typedef HIDP_CAPS* PHIDP_CAPS;
typedef struct PLT_HidPreparsed* PHIDP_PREPARSED_DATA;
#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000)
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001)

void HidD_GetHidGuid(GUID* guid);
BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps);
// The strings, NUL-terminated, into a buffer of bufferLength BYTES (as on
// Windows; a WCHAR is 4 bytes here, so a buffer of n characters is
// n * sizeof(WCHAR) bytes). FALSE when the unit has no such string.
BOOLEAN HidD_GetProductString(HANDLE device, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetManufacturerString(HANDLE device, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetSerialNumberString(HANDLE device, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetNumInputBuffers(HANDLE device, PULONG count);
// 2 to 512, as on Windows.
BOOLEAN HidD_SetNumInputBuffers(HANDLE device, ULONG count);
BOOLEAN HidD_FlushQueue(HANDLE device);
BOOLEAN HidD_SetFeature(HANDLE device, void* report, ULONG length);
BOOLEAN HidD_GetFeature(HANDLE device, void* report, ULONG length);

// ---- Simulated units (VELTAR_HID=sim) ----------------------------------------------
// A unit as the HID class shows it. Lengths count as Windows counts them:
// the report id byte included.
struct PLT_HidSimUnit {
    USHORT vendorId = 0;
    USHORT productId = 0;
    USHORT version = 0x0100;
    std::wstring product;
    std::wstring manufacturer;
    std::wstring serial;         // empty: the unit has no serial-number string
    bool hasSerial = true;       // false: HidD_GetSerialNumberString fails
    USHORT inputLength = 9;
    USHORT outputLength = 0;
    USHORT featureLength = 0;
};

// Adds a present unit at the end of the enumeration; its id.
int PLT_HidSimAdd(const PLT_HidSimUnit& unit);
// An input report as the unit sends it (report id byte first), cut or
// zero-padded to the unit's input length, to every open handle of the unit.
// False when the unit is unknown or unplugged.
bool PLT_HidSimPush(int id, const std::string& report);
// Unplugged: gone from the enumeration, its handles' reads fail with 1167.
// Plugged in again: listed again at its old place; old handles stay dead.
void PLT_HidSimUnplug(int id);
void PLT_HidSimReplug(int id);
// The output and feature reports the unit received, in order.
std::vector<std::string> PLT_HidSimOutputs(int id);
// The feature report HidD_GetFeature returns.
void PLT_HidSimSetFeature(int id, const std::string& report);
// Handles now open on the unit.
int PLT_HidSimOpenCount(int id);
// Forgets every simulated unit (tests call it before and after themselves).
void PLT_HidSimReset();

// ---- Report descriptors ------------------------------------------------------------
// The report lengths a descriptor gives, counted as Windows counts them
// (the largest report of each kind in bytes, plus one for the id byte; 0 for
// a kind the device has none of), and whether it numbers its reports.
struct PLT_HidReportLengths {
    USHORT input = 0;
    USHORT output = 0;
    USHORT feature = 0;
    bool numbered = false;
};
PLT_HidReportLengths PLT_HidParseDescriptor(const uint8_t* data, size_t size);
