// Arbitrary bytes as the update check's record of its last run
// ("lastcfg.xml" in the user folder, which anyone with the account can edit):
// whether a check is due is answered for every period, from any date the
// record claims, without reading past the file or the calendar's tables.
#include <cstdint>
#include <string>

#include "fuzz_file.h"
#include "platform/core/win32.h"
#include "services/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::ScratchFile file("update_state", ".xml");
    if (!file.Write(data, size)) return 0;
    const size_t slash = file.wide.rfind(L'/');
    const std::wstring folder = file.wide.substr(0, slash);
    const std::wstring name = file.wide.substr(slash + 1);
    SYSTEMTIME now{};
    now.wYear = 2026, now.wMonth = 12, now.wDay = 13, now.wHour = 12;
    for (int period = 0; period <= 5; ++period) {
        const int due = UPD_IsCheckDueAt(folder.c_str(), name.c_str(), period, &now);
        if (due != 0 && due != 1) __builtin_trap();
    }
    return 0;
}
