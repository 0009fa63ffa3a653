// Arbitrary bytes as a sequence file: loaded over a sequence that already
// holds a row (a failed load must keep it), edited, reset, written and read
// twice more; the second and third readings must agree. The methods folder
// does not exist, so every row's method is simply missing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/item_list.h"
#include "fuzz/fuzz_file.h"
#include "model/sequence.h"

namespace {

const fuzz::ScratchFile& Input() {
    static const fuzz::ScratchFile file("sequence_fuzz_", "in.sxl");
    return file;
}
const fuzz::ScratchFile& Output() {
    static const fuzz::ScratchFile file("sequence_fuzz_", "out.sxl");
    return file;
}

const wchar_t kFolder[] = L"/nonexistent/veltar/methods/";

struct Sequence {
    SequenceRecord rec{};
    Sequence() {
        SEQ_Init(&rec);
        SEQ_Bind(&rec, nullptr, 0, nullptr, kFolder);
    }
    ~Sequence() { SEQ_Free(&rec); }
};

const SequenceEntry* At(const SequenceRecord* seq, uint32_t i) {
    void* data = nullptr;
    LST_GetData(LST_NodeAt(seq->entries, i), &data);
    return static_cast<const SequenceEntry*>(data);
}

bool Differ(const SequenceRecord* a, const SequenceRecord* b) {
    if (SEQ_GetCount(a) != SEQ_GetCount(b) || a->ErrorAutoSkip != b->ErrorAutoSkip) return true;
    for (uint32_t i = 0; i < SEQ_GetCount(a); ++i)
        if (SEQ_CompareEntries(At(a, i), At(b, i))) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Input().Write(data, size)) return 0;

    Sequence first;
    SEQ_InsertEntry(&first.rec, 0);
    if (SEQ_Load(Input().wide.c_str(), &first.rec) != 0) {
        if (SEQ_GetCount(&first.rec) != 1) __builtin_trap();
        return 0;
    }
    uint32_t disabled = 0;
    SEQ_CountInjections(&first.rec, &disabled);
    SEQ_Reset(&first.rec);
    SEQ_ValidateAll(&first.rec);
    Sequence second, third;
    if (SEQ_Save(Output().wide.c_str(), &first.rec) != 0) return 0;
    if (SEQ_Load(Output().wide.c_str(), &second.rec) != 0) __builtin_trap();
    if (SEQ_Save(Output().wide.c_str(), &second.rec) != 0) return 0;
    if (SEQ_Load(Output().wide.c_str(), &third.rec) != 0) __builtin_trap();
    if (Differ(&second.rec, &third.rec)) __builtin_trap();
    // Editing what was read.
    const uint32_t n = SEQ_GetCount(&first.rec);
    SEQ_InsertEntry(&first.rec, n / 2);
    SEQ_MoveEntry(&first.rec, 0, 1);
    SEQ_RemoveEntry(&first.rec, n);
    SEQ_RemoveAll(&first.rec);
    return 0;
}
