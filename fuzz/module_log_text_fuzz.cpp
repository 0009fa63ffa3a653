// Arbitrary bytes as the text report and the text logs a first-generation
// module sends: widened byte by byte as the driver stores them, put into a
// report field, and decoded into report rows. Every entry ended by ";"
// becomes one row, and the report text keeps the fields it had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devices/device_params.h"
#include "drivers/frame_a/alog.h"
#include "drivers/frame_a/module_reports.h"
#include "foundation/item_list.h"

namespace {

const wchar_t* States(int) { return L"state"; }

size_t Entries(const std::wstring& text) {
    size_t n = 0;
    for (wchar_t c : text) n += c == L';';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i < size; ++i) text.push_back(static_cast<wchar_t>(data[i] ? data[i] : 1));
    const size_t entries = Entries(text);
    using ListFn = int (*)(const wchar_t*, ItemList*);
    const ListFn reports[] = {ALOG_ListReport, ALOG_ListRangeReport, ALOG_ListComponentLog};
    for (ListFn list : reports) {
        ItemList* rows = LST_Create(DLA_CodeTextItemProc);
        if (static_cast<size_t>(list(text.c_str(), rows)) != entries) __builtin_trap();
        LST_Destroy(rows);
    }
    ItemList* rows = LST_Create(DLA_CodeTextItemProc);
    if (static_cast<size_t>(ALOG_ListErrorLog(text.c_str(), rows, States)) != entries) __builtin_trap();
    if (static_cast<size_t>(ALOG_ListActionLog(text.c_str(), rows, States)) != entries) __builtin_trap();
    if (LST_Count(rows) != 2 * (entries + 3)) __builtin_trap();
    LST_Destroy(rows);

    ParamValue report{};
    if (ALOG_InitReportText(&report, 8) == 0) {
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        const int index = size ? data[0] % 12 : 0;
        const std::string field = size ? bytes.substr(1) : bytes;
        if (ALOG_SetReportField(&report, index, field.c_str(), -1) == 0) {
            const std::wstring after(static_cast<const wchar_t*>(report.blob.data));
            size_t bars = 0;
            for (wchar_t c : after) bars += c == L'|';
            size_t fieldBars = 0;
            for (char c : field.substr(0, field.find('\0'))) fieldBars += c == '|';
            const size_t want = (index > 7 ? static_cast<size_t>(index) : 7) + fieldBars;
            if (bars != want) __builtin_trap();
        }
        std::free(report.blob.data);
    }
    return 0;
}
