// The NVD7000's scans: started with one command, then fetched block by block
// into the scan record that the scan window draws in place, and written as
// a text table.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/nvd7000.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"

namespace {

// Runs a detector scan in two phases: NVD_StartScan sends the scan kind, then repeated
// NVD_ReadScanBlock calls ask for up to 200 values at a time and hand each good reply to
// NVD_TakeScanBlock, which checks and stores it. The NvdScanData record in the device's parameters
// carries the state between calls, its next field giving the value to ask for. NVD_ExportScan
// turns the record into a tab-separated table without talking to the device.
constexpr uint16_t kStartScan = 0x012D, kScanBlock = 0x012F;
// The module's "still scanning" status as the transaction reports it.
constexpr int kModuleBusy = ERROR_INVALID_LEVEL;

int SetScanStatus(DeviceContext* dev, int r) {
    DRV_PutStatus(&dev->params[NVD_T_SCAN], static_cast<uint32_t>(r));
    return r;
}

// std::to_chars ignores the locale, so 532.456 with 2 decimals is "532.46" everywhere. A number
// too long for the 64 characters, such as 1e100, becomes "nan"; a float reading, at most about
// 3.4e38, fits.
std::string Fixed(double v, int decimals) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return res.ec == std::errc{} ? std::string(buf, res.ptr) : std::string("nan");
}

}  // namespace

// The result points into the parameter's own blob, not to a copy, so block reads change what its
// holders see. The length check lets callers use the whole structure.
NvdScanData* NVD_ScanRecord(DeviceContext* dev) {
    if (!dev || !dev->params || dev->paramCount < NVD_PARAM_COUNT) return nullptr;
    ParamRecord& r = dev->params[NVD_T_SCAN];
    return r.val.blob.data && r.val.blob.len >= sizeof(NvdScanData) ? static_cast<NvdScanData*>(r.val.blob.data)
                                                                   : nullptr;
}

// Keep both names ASCII: NVD_ExportScan narrows them character by character.
const wchar_t* NVD_ScanKindName(uint32_t kind) {
    return kind == 2 ? L"Energy [mV]" : L"Intensity [%]";
}

int NVD_StartScan(DeviceContext* dev, uint32_t kind) {
    NvdScanData* scan = NVD_ScanRecord(dev);
    if (!scan) return ERROR_INVALID_HANDLE;
    if (!dev->link.rxBuf || !dev->link.txBuf) return SetScanStatus(dev, ERROR_INVALID_HANDLE);
    DLB_Put16(DLB_RequestData(&dev->link), static_cast<uint16_t>(kind));
    uint16_t got = 0;
    int r = DLB_Transact(&dev->link, kStartScan, 2, &got, dev->link.timeout);
    if (r == ERROR_INVALID_DATA) r = ERROR_INVALID_FUNCTION;
    // Only an accepted start rewinds the reading; after a failure the record still describes the
    // earlier scan.
    if (r == 0) {
        scan->kind = kind;
        scan->next = 0;
    }
    return SetScanStatus(dev, r);
}

// Takes a 16-byte header, then the floats grouped by channel. With next at 200, two channels and
// 200 values, p and s are both 100: the first 100 floats fill points 100 to 199 of channel 0, the
// second 100 those of channel 1, and next becomes 400.
int NVD_TakeScanBlock(NvdScanData* scan, const uint8_t* d, uint32_t len) {
    if (!scan || !d || len < 16) return ERROR_INVALID_FUNCTION;
    const uint16_t kind = DLB_Get16(d);
    if (kind == 0) return ERROR_INVALID_FUNCTION;
    const uint16_t firstWl = DLB_Get16(d + 2), perNm = DLB_Get16(d + 6), channels = DLB_Get16(d + 10);
    const uint16_t first = DLB_Get16(d + 12), values = DLB_Get16(d + 14);
    const uint32_t requested = scan->next;
    // A block must hold the values it announces, whatever index it starts at:
    // the rest of the reply buffer is not the module's data.
    if (len < 16u + 4u * values || values > NVD_SCAN_BLOCK_VALUES) return ERROR_INVALID_FUNCTION;
    // Another start index than the requested one passes only if the length is exact. The
    // comparison uses 16 bits because the request carries no more.
    if (first != (requested & 0xFFFF) && len != 16u + 4u * values) return ERROR_INVALID_FUNCTION;
    if (requested == 0) scan->dataKind = kind;
    else if (kind != scan->dataKind) return ERROR_INVALID_FUNCTION;
    if (channels == 0) {
        scan->channels = 0;
    } else {
        const uint32_t p = values / channels, s = requested / channels;
        // A channel holds 2048 points; a block that would pass them ends the reading.
        if (s + p > NVD_SCAN_POINTS || perNm == 0) return ERROR_INVALID_FUNCTION;
        const uint32_t held = channels < 2 ? channels : 2;
        for (uint32_t c = 0; c < held; ++c) {
            NvdScanChannel& ch = scan->channel[c];
            for (uint32_t i = s; i < s + p; ++i) {
                const uint32_t raw = DLB_Get32(d + 16 + 4 * (c * p + (i - s)));
                float v;
                std::memcpy(&v, &raw, 4);
                // The index counts from the start of the scan, not of the block: from 190 nm with
                // 2 points per nm, point 5 lies at 192.5 nm.
                ch.wavelength[i] = firstWl + static_cast<double>(i) / perNm;
                ch.value[i] = v;
            }
            ch.count = s + p;
        }
        scan->channels = held;
    }
    // Refused blocks return before this, so the same position is asked for again.
    scan->next = requested + values;
    return 0;
}

int NVD_ReadScanBlock(DeviceContext* dev, int restart) {
    NvdScanData* scan = NVD_ScanRecord(dev);
    if (!scan) return ERROR_INVALID_HANDLE;
    if (!dev->link.rxBuf || !dev->link.txBuf) return SetScanStatus(dev, ERROR_INVALID_HANDLE);
    // Rereads from the first value without starting a new scan.
    if (restart) scan->next = 0;
    uint8_t* rq = DLB_RequestData(&dev->link);
    DLB_Put16(rq, static_cast<uint16_t>(scan->next));
    DLB_Put16(rq + 2, NVD_SCAN_BLOCK_VALUES);
    uint16_t got = 0;
    int r = DLB_Transact(&dev->link, kScanBlock, 4, &got, dev->link.timeout);
    // Busy leaves next as it is, so the caller can simply repeat the call.
    if (r == kModuleBusy) r = NVD_SCAN_BUSY;
    else if (r == ERROR_INVALID_DATA) r = ERROR_INVALID_FUNCTION;
    if (r == 0) r = NVD_TakeScanBlock(scan, DLB_ReplyData(&dev->link), got);
    return SetScanStatus(dev, r);
}

// whole-file test: drivers/frame_b/frame_b_saves_test.cpp FrameBSaves.LearnTableAndScanExportAreWrittenWhole
int NVD_ExportScan(const wchar_t* file, const NvdScanData* scan) {
    if (!file || !scan) return ERROR_INVALID_HANDLE;
    if (scan->kind == 0) return ERROR_INVALID_DATA;
    // Numbers are written with a point whatever the user's locale.
    std::string kindName;
    for (const wchar_t* p = NVD_ScanKindName(scan->dataKind ? scan->dataKind : scan->kind); *p; ++p)
        kindName.push_back(static_cast<char>(*p));
    std::string text = "Wavelength [nm]";
    const uint32_t channels = scan->channels < 2 ? scan->channels : 2;
    static const char* const names[2] = {"REF", "SAM"};
    for (uint32_t c = 0; c < channels; ++c) text += "\t" + kindName + " (" + names[c] + ")";
    text += "\n";
    if (channels) {
        uint32_t rows = scan->channel[0].count;
        if (channels == 2 && scan->channel[1].count > rows) rows = scan->channel[1].count;
        // Keeps the loop inside the arrays whatever count the record holds.
        if (rows > NVD_SCAN_POINTS) rows = NVD_SCAN_POINTS;
        for (uint32_t i = 0; i < rows; ++i) {
            text += Fixed(scan->channel[0].wavelength[i], 0);
            for (uint32_t c = 0; c < channels; ++c) (text += '\t') += Fixed(scan->channel[c].value[i], 2);
            text += "\n";
        }
    }
    return UTL_SaveWholeFile(file, true, [&text](FILE* f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); });
}
