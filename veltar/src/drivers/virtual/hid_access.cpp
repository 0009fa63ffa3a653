// HID access over the platform's HID class and device-interface calls.
#include "drivers/virtual/hid_access.h"

#include <cwchar>
#include <vector>

#include "platform/core/hid.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"

namespace {

// Reports the HID class driver may queue for one handle between two reads; once that queue is full
// the oldest report is lost.
constexpr ULONG kInputBuffers = 128;
// Bytes tried first for an interface's detail record; HIDIO_OpenDevice grows the buffer when a
// device path needs more.
constexpr DWORD kFirstDetailSize = 300;

// Tells whether an opened interface is the wanted unit. A failing query counts as no match, so an
// interface that cannot be asked is passed over and the search goes on. One unit can show several
// interfaces with the same ids; the report length rules out those with short or no input reports.
bool Matches(HANDLE h, uint16_t vendorId, uint16_t productId, const wchar_t* productString) {
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    if (!HidD_GetAttributes(h, &a) || a.VendorID != vendorId || a.ProductID != productId) return false;
    uint32_t inputLen = 0;
    if (!HIDIO_GetCaps(h, nullptr, &inputLen, nullptr) || inputLen <= 8) return false;
    if (!productString) return true;
    wchar_t product[256 / 2] = {};
    // The size is in bytes, 256 here, while the array holds 128 characters. A name that cannot be
    // read is a mismatch.
    if (!HidD_GetProductString(h, product, sizeof product)) return false;
    return std::wcscmp(product, productString) == 0;
}

using TransferFn = BOOL (*)(HANDLE, void*, DWORD, LPDWORD, LPOVERLAPPED);

// DoRead and DoWrite give ReadFile and WriteFile one signature, so that Transfer can serve both
// directions.
BOOL DoRead(HANDLE h, void* b, DWORD n, LPDWORD got, LPOVERLAPPED ov) { return ReadFile(h, b, n, got, ov); }
BOOL DoWrite(HANDLE h, void* b, DWORD n, LPDWORD got, LPOVERLAPPED ov) { return WriteFile(h, b, n, got, ov); }

// Runs one overlapped transfer to its end: starts it, waits for completion, stop or time-out, and
// cancels it in the last two cases. A zero length succeeds without touching the unit.
uint32_t Transfer(TransferFn fn, HANDLE handle, void* buffer, uint32_t length, uint32_t* transferred,
                  uint32_t timeoutMs, HANDLE stopEvent) {
    if (!handle) return ERROR_INVALID_HANDLE;
    if (!buffer || length == 0) {
        if (transferred) *transferred = 0;
        return 0;
    }
    OVERLAPPED ov{};
    // Manual reset keeps the event set after the wait below has seen it, as GetOverlappedResult
    // expects. Each call makes its own event, so transfers on different threads do not wake each
    // other.
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return GetLastError();
    DWORD moved = 0;
    uint32_t result = 0;
    if (!fn(handle, buffer, length, &moved, &ov)) {
        const DWORD e = GetLastError();
        // With any other error the transfer never started, so there is nothing to wait for or to
        // cancel.
        if (e != ERROR_IO_PENDING) {
            result = e;
        } else {
            // The transfer's event stands first: when both are set the wait reports the lower
            // index, and a finished transfer is not taken for a stop.
            const HANDLE waits[2] = {ov.hEvent, stopEvent};
            const DWORD w = WaitForMultipleObjects(stopEvent ? 2 : 1, waits, FALSE, timeoutMs);
            if (w == WAIT_OBJECT_0) {
                if (!GetOverlappedResult(handle, &ov, &moved, FALSE)) result = GetLastError();
            } else {
                // The buffer and the record belong to this call: the transfer
                // must be over before it returns, on a stop as on a time-out.
                CancelIo(handle);
                // TRUE waits until the cancelled transfer has really ended. It may have completed
                // just before the cancel: after a time-out that still counts as success (0), while
                // a stop gives 1 in either case.
                const BOOL done = GetOverlappedResult(handle, &ov, &moved, TRUE);
                if (w == WAIT_OBJECT_0 + 1) result = 1;
                else result = done ? 0 : GetLastError();
            }
        }
    }
    // Set on errors too, so a caller has to look at the result before it uses the count.
    if (transferred) *transferred = moved;
    CloseHandle(ov.hEvent);
    return result;
}

}  // namespace

// Walks the present HID interfaces in the system's order and lowers index at each match. With
// index 1 the first match is closed again and the second is returned. The caller owns the handle
// and gives it to HIDIO_Close.
HANDLE HIDIO_OpenDevice(uint16_t vendorId, uint16_t productId, const wchar_t* productString, int index, int shared) {
    GUID hidGuid{};
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    std::vector<unsigned char> detail(kFirstDetailSize);
    HANDLE found = nullptr;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &data)) break;
        auto* d = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail.data());
        // cbSize is the size of the fixed structure, not of the buffer; the call fails with any
        // other value.
        d->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        DWORD required = 0;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, d, static_cast<DWORD>(detail.size()), &required, nullptr)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= detail.size()) continue;
            detail.resize(required);
            // The vector may have moved when it grew, so the pointer is taken again.
            d = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail.data());
            d->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!SetupDiGetDeviceInterfaceDetailW(set, &data, d, required, nullptr, nullptr)) continue;
        }
        // Without sharing, the open fails while another handle to the unit exists. Such a unit is
        // skipped and does not count towards index.
        const DWORD share = shared ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0;
        HANDLE h = CreateFileW(d->DevicePath, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE || !h) continue;
        if (!Matches(h, vendorId, productId, productString)) {
            CloseHandle(h);
            continue;
        }
        if (index > 0) {
            --index;
            CloseHandle(h);
            continue;
        }
        ULONG buffers = 0;
        HidD_GetNumInputBuffers(h, &buffers);
        HidD_SetNumInputBuffers(h, kInputBuffers);
        found = h;
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

void HIDIO_Close(HANDLE handle) {
    if (handle) CloseHandle(handle);
}

// The lengths include the report id byte in front of the data. Any of the three pointers may be
// null, and none is written on failure.
int HIDIO_GetCaps(HANDLE handle, uint32_t* outputLen, uint32_t* inputLen, uint32_t* featureLen) {
    PHIDP_PREPARSED_DATA pre = nullptr;
    if (!handle || !HidD_GetPreparsedData(handle, &pre)) return 0;
    HIDP_CAPS caps{};
    const NTSTATUS s = HidP_GetCaps(pre, &caps);
    // Freed before the status is looked at, so that the failing path releases the data as well.
    HidD_FreePreparsedData(pre);
    if (s != HIDP_STATUS_SUCCESS) return 0;
    if (outputLen) *outputLen = caps.OutputReportByteLength;
    if (inputLen) *inputLen = caps.InputReportByteLength;
    if (featureLen) *featureLen = caps.FeatureReportByteLength;
    return 1;
}

int HIDIO_GetAttributes(HANDLE handle, uint32_t* vendorId, uint32_t* productId, uint32_t* version) {
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    if (!handle || !HidD_GetAttributes(handle, &a)) return 0;
    if (vendorId) *vendorId = a.VendorID;
    if (productId) *productId = a.ProductID;
    if (version) *version = a.VersionNumber;
    return 1;
}

int HIDIO_GetProductString(HANDLE handle, wchar_t* buffer, int characters) {
    // The system call takes bytes, hence the product with the character size: 64 characters are
    // passed as 128 bytes.
    return handle && buffer && characters > 0 &&
           HidD_GetProductString(handle, buffer, static_cast<ULONG>(characters) * sizeof(wchar_t));
}
int HIDIO_GetManufacturerString(HANDLE handle, wchar_t* buffer, int characters) {
    return handle && buffer && characters > 0 &&
           HidD_GetManufacturerString(handle, buffer, static_cast<ULONG>(characters) * sizeof(wchar_t));
}
int HIDIO_GetSerialString(HANDLE handle, wchar_t* buffer, int characters) {
    return handle && buffer && characters > 0 &&
           HidD_GetSerialNumberString(handle, buffer, static_cast<ULONG>(characters) * sizeof(wchar_t));
}

// Throws away the input reports already queued, so that the next read gives a newer one.
int HIDIO_FlushQueue(HANDLE handle) { return handle && HidD_FlushQueue(handle); }

uint32_t HIDIO_Read(HANDLE handle, void* buffer, uint32_t length, uint32_t* transferred, uint32_t timeoutMs,
                    HANDLE stopEvent) {
    return Transfer(DoRead, handle, buffer, length, transferred, timeoutMs, stopEvent);
}

uint32_t HIDIO_Write(HANDLE handle, const void* buffer, uint32_t length, uint32_t* transferred, uint32_t timeoutMs,
                     HANDLE stopEvent) {
    return Transfer(DoWrite, handle, const_cast<void*>(buffer), length, transferred, timeoutMs, stopEvent);
}

uint32_t HIDIO_WriteRead(HANDLE handle, const void* out, uint32_t outLength, void* in, uint32_t inLength,
                         uint32_t timeoutMs) {
    // Each half has the full time-out, so the call can last twice timeoutMs. The byte counts are
    // not handed on: a short answer shows only in the buffer.
    const uint32_t r = HIDIO_Write(handle, out, outLength, nullptr, timeoutMs, nullptr);
    return r ? r : HIDIO_Read(handle, in, inLength, nullptr, timeoutMs, nullptr);
}

int HIDIO_SetFeature(HANDLE handle, void* report, uint32_t length) {
    return handle && HidD_SetFeature(handle, report, length);
}
int HIDIO_GetFeature(HANDLE handle, void* report, uint32_t length) {
    return handle && HidD_GetFeature(handle, report, length);
}

int HIDIO_FeatureExchange(HANDLE handle, const void* setReport, uint32_t setLength, void* getReport,
                          uint32_t getLength, uint32_t pauseMs) {
    if (setReport && !HIDIO_SetFeature(handle, const_cast<void*>(setReport), setLength)) return 0;
    if (pauseMs) Sleep(pauseMs);
    if (getReport) return HIDIO_GetFeature(handle, getReport, getLength) ? 1 : 0;
    return 1;
}
