// Arbitrary bytes as a standalone control file: it is loaded, written back
// and read twice more (the second and third readings must agree, since a
// written configuration reads back as it was written), its program curves
// are built and unrolled, its text export is written, and the engine runs
// it for a while against an empty device list.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devices/signals.h"
#include "foundation/xml.h"
#include "model/control_config.h"
#include "model/control_engine.h"
#include "model/control_validation.h"
#include "platform/core/plt_files.h"

namespace {

struct ScratchFile {
    std::string narrow = "/tmp/veltar_control_fuzz_" + std::to_string(getpid()) + ".xml";
    std::wstring wide = PLT_Utf8ToWide(narrow.c_str());
    ~ScratchFile() { unlink(narrow.c_str()); }
};

const std::wstring& InputPath() {
    static const ScratchFile file;
    return file.wide;
}

// Writes from into a fresh tree and reads it into to; false when writing failed.
bool RoundTrip(const ControlConfig* from, ControlConfig* to) {
    XmlDocument out{};
    bool ok = CTL_WriteXml("UTF-8", &out, from) == 0;
    if (ok) CTL_ReadXml("UTF-8", &out, to);
    XML_FreeElements(&out);
    return ok;
}

void Curves(const ControlConfig* c) {
    if (!c->rows || !c->columns) return;
    for (uint32_t i = 0; i < c->columnCount && i < 8; ++i) {
        auto* pts = static_cast<CurvePoint*>(std::calloc(c->rowCount, sizeof(CurvePoint)));
        if (!pts) return;
        uint32_t n = 0;
        for (uint32_t r = 0; r < c->rowCount; ++r) {
            if (c->rows[r].kind == CTLROW_QUICK) continue;
            pts[n++] = {c->rows[r].time, CTL_CellToPlotValue(c->columns[i].vartype, c->rows[r].cells[i]),
                        c->rows[r].action, c->rows[r].kind};
        }
        CTL_UnrollRepeats(&n, &pts);
        uint32_t m = 0;
        double *x = nullptr, *y = nullptr;
        CTL_BuildCurveXY(n, pts, c->columns[i].varmode == CTL_MODE_GRADIENT, &m, &x, &y);
        std::free(x);
        std::free(pts);
    }
}

int CountActions(HWND, uint32_t, const wchar_t*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring& path = InputPath();
    FILE* f = PLT_wfopen(path.c_str(), L"wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    ControlConfig first, second, third;
    CTL_Init(&first);
    CTL_Init(&second);
    CTL_Init(&third);
    CTL_LoadFile(path.c_str(), &first);
    if (RoundTrip(&first, &second) && RoundTrip(&second, &third) && CTL_Differ(&second, &third)) __builtin_trap();

    Curves(&first);
    if (FILE* sink = std::fopen("/dev/null", "w")) {
        CTL_ExportText(sink, &first);
        std::fclose(sink);
    }
    DeviceList none{0, nullptr};
    CTL_CheckConfig(&first, &none, nullptr);
    CTL_Start(&first, &none, 0, nullptr);
    for (int k = 0; k < 8; ++k) CTL_Tick(&first, -1, &none, nullptr, CountActions);
    CTL_Restart(&first, &none);
    for (int k = 0; k < 200; ++k) CTL_Tick(&first, k * 0.25, &none, nullptr, CountActions);
    CTL_SeekTime(&first, 7.5);
    CTL_Tick(&first, 7.5, &none, nullptr, CountActions);
    CTL_Stop(&first);

    CTL_Clear(&third, 0);
    CTL_Clear(&second, 0);
    CTL_Clear(&first, 0);
    return 0;
}
