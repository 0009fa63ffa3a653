// The diagnostic event log. The list takes its own lock for adds and the
// dump; only the open and close of the module are left to the one caller
// that owns the log.
#include "drivers/meters/diag_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

namespace {

// Keeps time-stamped messages in one list shared by the module and writes them to a file when
// asked. DIAG_Open makes the list and sets the zero of the dump's times, DIAG_Printf formats and
// passes on to DIAG_Add, and DIAG_Dump has the list print itself into a new file. Making, printing
// and freeing an entry are done by DIAG_ItemProc, which the list is created with. Open comes
// first, since adds and dumps work on the list it makes.
ItemList* g_list = nullptr;
double g_base = 0;
constexpr size_t kFormatSize = 1024;

}  // namespace

int DIAG_ItemProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    switch (op) {
    case LSTOP_CREATE: {
        const auto* record = static_cast<const DiagRecord*>(arg);
        const size_t length = record && record->text ? std::strlen(record->text) : 0;
        const bool withText = record && record->text;
        // Entry and text share one block, so the single free under LSTOP_FREE releases both. The
        // text "abc" takes sizeof(DiagEntry) + 4 bytes; a record without text takes the bare
        // entry.
        auto* entry = static_cast<DiagEntry*>(std::malloc(sizeof(DiagEntry) + (withText ? length + 1 : 0)));
        if (!entry) return 0;
        entry->time = record ? record->time : 0;
        entry->text = nullptr;
        if (withText) {
            entry->text = reinterpret_cast<char*>(entry + 1);
            std::memcpy(entry->text, record->text, length + 1);
        }
        *slot = entry;
        return 1;
    }
    case LSTOP_FREE:
        std::free(*slot);
        *slot = nullptr;
        return 1;
    case LSTOP_PRINT: {
        const auto* entry = static_cast<const DiagEntry*>(*slot);
        auto* file = static_cast<FILE*>(arg);
        if (!entry || !file) return 1;
        // Times count from the last DIAG_Open: an entry made at 5250.5 with the base at 5000
        // prints as 250.500, padded to ten characters.
        PLT_fprintf(file, "%10.3lfms, ", entry->time - g_base);
        if (entry->text) PLT_fprintf(file, "\"%s\"", entry->text);
        else PLT_fprintf(file, "(null)");
        return 1;
    }
    case LSTOP_COMPARE:
        return 0;
    default:
        return 1;
    }
}

int DIAG_Open() {
    // A second open keeps the list and its entries but moves the base, so older entries then print
    // negative times.
    g_base = CLK_NowMs();
    if (!g_list) g_list = LST_Create(DIAG_ItemProc);
    return g_list ? 1 : 0;
}

int DIAG_Close() {
    if (!g_list) return 0;
    const int r = LST_Destroy(g_list);
    g_list = nullptr;
    return r;
}

int DIAG_Add(const char* text) {
    DiagRecord record{CLK_NowMs(), text};
    return LST_Append(g_list, &record);
}

int DIAG_Printf(const char* format, ...) {
    thread_local char buffer[kFormatSize];
    va_list args;
    va_start(args, format);
    PLT_vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The buffer is used again by this thread's next call, which is fine because the list entry
    // holds its own copy of the text.
    return DIAG_Add(buffer);
}

// whole-file test: drivers/meters/diag_log_test.cpp DiagDumpTest.ADumpReplacesALinkAtItsNameAndAFullDiskIsNoDump
int DIAG_Dump(const wchar_t* prefix) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t name[320];
    PLT_swprintf(name, sizeof name / sizeof name[0], L"%s_diag_%04d%02d%02d_%02d%02d%02d.log", prefix ? prefix : L"app",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    int r = 0;
    // The callback reports success whatever the list's dump gave; that result travels in r and is
    // returned only when the file itself was saved.
    const int rc = UTL_SaveWholeFile(name, true, [&r](FILE* file) {
        r = LST_Dump(g_list, file);
        return true;
    });
    return rc == 0 ? r : 0;
}

double DIAG_BaseTime() { return g_base; }
