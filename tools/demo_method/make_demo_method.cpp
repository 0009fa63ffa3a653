// Writes the demo method shipped in the program folder: one demo detector,
// each analysis saved under an automatic name into "data/". Run at build
// time, so the file is always what this version's method writer produces.
//
//   make_demo_method <output path>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "foundation/str_util.h"
#include "model/method.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_method <output path>\n");
        return 2;
    }
    DEV_SetRegistry(DriverRegistry);
    MethodRecord method{};
    if (MTH_Init(&method) != 0) return 1;
    std::free(method.info.name);
    method.info.name = wcsdup(L"Demo");
    DeviceContext* dev = DEV_CreateByName(L"DEMO-DETECTOR");
    if (!dev || DEV_AddToList(dev, &method.devices) != 0) {
        std::fprintf(stderr, "make_demo_method: no demo detector\n");
        return 1;
    }
    AnalysisSettings& a = method.analysis;
    UTL_CopyTextW(a.SampleID, ANL_SAMPLEID_LEN, L"Demo sample");
    UTL_CopyTextW(a.Description, ANL_DESCRIPTION_LEN, L"Absorbance signals of the demo detector");
    a.AutoFile = 1;
    UTL_CopyTextW(a.Directory, ANL_DIRECTORY_LEN, L"data");
    UTL_CopyTextW(a.Mask, ANL_MASK_LEN, L"demo_%C_%T_%3A");
    a.MaxRuns = 1;
    a.OverWrite = 0;
    a.ConfirmConf = 0;
    a.ConfirmFile = 0;
    a.ShowDataWindow = 1;
    std::wstring path;
    for (const char* c = argv[1]; *c; ++c) path.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    const int r = MTH_Save(path.c_str(), &method, MTHS_NAME | MTHS_ANALYSIS | MTHS_DEVICES | MTHS_CONTROL | MTHS_PROCESSES | MTHS_OTHERS);
    MTH_Clear(&method);
    if (r != 0) std::fprintf(stderr, "make_demo_method: cannot write %s (%d)\n", argv[1], r);
    return r == 0 ? 0 : 1;
}
