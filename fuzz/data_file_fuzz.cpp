// Arbitrary bytes as a measured-data file ("*.ch"): the whole reader with its
// structure and tolerance rules, the status reader, the legend reader and
// the single-plot loader, and the writer over whatever was read.
//
// The main part of a data file is covered by a CRC that the fuzzer would
// hardly ever forge. Unless the last input byte is odd, the header's kind,
// part size and CRC are put right before the file is read, so that the
// mutations reach the item tree rather than stop at the checksum.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/crc32.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "platform/core/plt_files.h"

namespace {

std::wstring ScratchFile() {
    static std::wstring path = [] {
        char name[] = "/tmp/data_file_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return PLT_Utf8ToWide(name);
    }();
    return path;
}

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
    const std::wstring path = ScratchFile();
    FILE* fp = PLT_wfopen(path.c_str(), L"wb");
    if (!fp) return 0;
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);

    MeasData md{};
    CH_Init(&md);
    if (CH_ReadFile(path.c_str(), &md) == 0) {
        // Everything read must be walkable and writable again.
        CH_GetEndTime(&md.plotSet);
        CH_CountVisiblePlots(&md.plotSet);
        CH_WriteFile(path.c_str(), &md);
    }
    CH_Free(&md);

    uint32_t status = 0;
    CH_ReadStatus(path.c_str(), &status);
    PlotRecord plot{};
    CH_ReadPlotLegend(path.c_str(), 0, &plot);
    CH_ReadPlotLegend(path.c_str(), 1, &plot);
    if (CH_LoadPlot(path.c_str(), 0, &plot)) free(plot.x);
    return 0;
}
