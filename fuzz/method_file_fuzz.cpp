// Arbitrary bytes as a method file: loaded over a method that already holds
// something (a failed load must leave it exactly as it was), then written
// and read twice more; the second and third readings must agree, since a
// written method reads back as it was written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_file.h"
#include "model/method.h"

namespace {

const fuzz::ScratchFile& Input() {
    static const fuzz::ScratchFile file("method_fuzz_", "in.mxl");
    return file;
}
const fuzz::ScratchFile& Output() {
    static const fuzz::ScratchFile file("method_fuzz_", "out.mxl");
    return file;
}

struct Method {
    std::unique_ptr<MethodRecord> rec = std::make_unique<MethodRecord>();
    Method() { MTH_Init(rec.get()); }
    ~Method() { MTH_Clear(rec.get()); }
    MethodRecord* get() { return rec.get(); }
};

bool Differ(MethodRecord* a, MethodRecord* b) {
    return MTH_NameDescrDiffer(&a->info, &b->info) || MTH_NameDescrDiffer(&b->info, &a->info) ||
           ANL_CompareSettings(&a->analysis, &b->analysis) || CTL_Differ(&a->control, &b->control) ||
           OTH_Differ(&a->others, &b->others);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Input().Write(data, size)) return 0;

    Method first, before;
    first.get()->others.BackgroundPlotIndex = 5;
    first.get()->analysis.AutostopEnable = 1;
    MTH_CopySections(first.get(), before.get(), MTHS_FILE, 0);
    const int rc = MTH_Load(Input().wide.c_str(), first.get(), MTHS_FILE);
    if (rc != 0) {
        if (Differ(first.get(), before.get())) __builtin_trap();
        return 0;
    }
    MTH_CheckRunnable(nullptr, first.get(), 0x2FFFF);
    Method second, third;
    if (MTH_Save(Output().wide.c_str(), first.get(), MTHS_FILE) != 0) return 0;
    if (MTH_Load(Output().wide.c_str(), second.get(), MTHS_FILE) != 0) return 0;
    if (MTH_Save(Output().wide.c_str(), second.get(), MTHS_FILE) != 0) return 0;
    if (MTH_Load(Output().wide.c_str(), third.get(), MTHS_FILE) != 0) __builtin_trap();
    if (Differ(second.get(), third.get())) __builtin_trap();
    return 0;
}
