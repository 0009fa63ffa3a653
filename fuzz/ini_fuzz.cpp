// Arbitrary bytes as an INI file: load, read every key with every getter,
// free the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ini.h"
#include "fuzz/fuzz_file.h"

namespace {

// The function-local static is built on the first call, so one scratch file serves every input the
// process runs.
const fuzz::ScratchFile& Input() {
    static const fuzz::ScratchFile file("ini_fuzz_", ".ini");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Input().Write(data, size)) return 0;
    const std::wstring& path = Input().wide;

    int h = INI_Create();
    if (h <= 0) return 0;
    // The result is ignored on purpose of coverage: a failed load still goes on to walk whatever
    // the handle holds.
    INI_Load(h, path.c_str());
    IniDocument* doc = nullptr;
    if (INI_GetDoc(h, &doc) == 0) {
        for (IniSection* s = doc->first; s; s = s->next) {
            IniSection* found = nullptr;
            INI_FindSection(h, s->name, &found);
            // The body writes to the key it stands on, and k->next is read afterwards, so the set
            // must leave this node in place.
            for (IniKey* k = s->first; k; k = k->next) {
                int i = 0;
                unsigned u = 0;
                double d = 0;
                INI_GetInt(h, s->name, k->name, &i);
                INI_GetUInt(h, s->name, k->name, &u);
                INI_GetDouble(h, s->name, k->name, &d);
                INI_GetBool(h, s->name, k->name, &i);
                // Small buffers make longer values meet the size limit. The wide size counts
                // characters: sizeof would give 32 where wchar_t has four bytes.
                char narrow[8];
                wchar_t wide[8];
                INI_GetString(h, s->name, k->name, narrow, sizeof narrow);
                INI_GetStringW(h, s->name, k->name, wide, 8);
                char* dup = nullptr;
                if (INI_DupString(h, s->name, k->name, &dup) == 0) free(dup);
                wchar_t* wdup = nullptr;
                // On success the copy belongs to this loop, which frees it after the set has used
                // it.
                if (INI_DupStringW(h, s->name, k->name, &wdup) == 0) {
                    // What the store reads back it must also write as one line.
                    INI_SetStringW(h, s->name, k->name, wdup, 1);
                    free(wdup);
                }
            }
        }
    }
    // Reached even when INI_GetDoc fails, so handles don't pile up over many runs.
    INI_Free(&h);
    return 0;
}
