// Feeds arbitrary bytes to the text/CSV importer through a real file, both
// as a new record and appended to one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/measured_data.h"
#include "platform/core/plt_files.h"
#include "services/text_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/veltar_text_import_fuzz_" + std::to_string(getpid()) + ".txt";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    const std::wstring wide = PLT_Utf8ToWide(path.c_str());
    MeasData md{};
    IMP_LoadTextFile(wide.c_str(), &md, 0);
    IMP_LoadTextFile(wide.c_str(), &md, 1);
    CH_Free(&md);
    return 0;
}
