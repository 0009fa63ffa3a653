// Arbitrary bytes as a measured-data file, read and then described the way
// the data window describes a record: the analysis page, the data
// information report, the signal statistics of every plot (up to 16), the
// mark counts and the proposed file name. Whatever the reader accepts must
// be described without a fault.
//
// As in the data-file target, unless the last input byte is odd the header's
// kind, part size and CRC are put right so that mutations reach the items.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datawin/data_files.h"
#include "datawin/dw_dialogs.h"
#include "datawin/info_tabs.h"
#include "datawin/signal_info.h"
#include "foundation/crc32.h"
#include "fuzz_file.h"
#include "model/data_file.h"
#include "model/measured_data.h"

namespace {

void PutU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= 128 && !(data[size - 1] & 1)) {
        auto* raw = reinterpret_cast<unsigned char*>(bytes.data());
        raw[116] = 0x43;
        raw[117] = 0x48;
        uint32_t cpart = static_cast<uint32_t>(raw[120] | raw[121] << 8 | raw[122] << 16 | uint32_t(raw[123]) << 24);
        if (cpart > size - 128) cpart = static_cast<uint32_t>(size - 128);
        PutU32(raw + 120, cpart);
        uint32_t crc = 0;
        CRC_Init(&crc);
        CRC_Update(&crc, raw + 128, cpart);
        CRC_Final(&crc);
        PutU32(raw + 124, crc);
    }
    static const fuzz::ScratchFile file("data_window_texts", ".ch");
    if (!file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return 0;
    MeasData md{};
    CH_Init(&md);
    if (CH_ReadFile(file.wide.c_str(), &md) == 0) {
        (void)DW_BuildAnalysisInfoText(&md, nullptr);
        (void)DW_BuildDataInfoText(&md);
        const uint32_t plots = md.plotSet.plotCount < 16 ? md.plotSet.plotCount : 16;
        for (uint32_t i = 0; i <= plots; i++) {
            md.currentPlot = i;
            (void)DW_BuildSignalInfoText(&md, nullptr, nullptr);
        }
        DW_CountMarksByKind(md.plotSet.markCount, md.plotSet.marks, nullptr, nullptr, nullptr, nullptr);
        wchar_t name[260];
        DFL_ProposeFileName(&md, name, 260);
    }
    CH_Free(&md);
    return 0;
}
