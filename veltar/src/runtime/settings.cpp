/*
 * Loads and saves the program-wide INI settings and gives the rest of the program access to the
 * current record. A load overlays the keys it finds on whatever the record already holds, and when
 * the file does not exist it turns into a save, so the first start creates the file. A save builds
 * a fresh document from the record and passes it to SET_SaveIniFile, which compares it with the
 * file on disk before replacing anything. The record belongs to the caller: SET_InitRecord must
 * run before its lists are filled, and SET_FreeRecord releases them. The shared pointer to the
 * current record is atomic, but the fields behind it have no lock.
 */
#include "runtime/settings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "foundation/ini.h"
#include "foundation/numbers.h"
#include "foundation/recent_list.h"
#include "foundation/str_util.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"

namespace {

std::atomic<ProgramSettings*> g_current{nullptr};

// Written at every save; the load does not read it back.
constexpr wchar_t kVersion[] = L"3.5.15.0";
constexpr char kGlobal[] = "Global";
constexpr char kStation[] = "Station";
constexpr char kPrint[] = "Print";

// The two INI store results that the load tells apart: out of memory ends it with an error, no
// file may lead to a new one.
constexpr int kIniNoMemory = -1;
constexpr int kIniNoFile = -2;

// An INI document freed on every exit path.
class IniDoc {
public:
    IniDoc() : handle_(INI_Create()) {}
    ~IniDoc() {
        if (handle_ > 0) INI_Free(&handle_);
    }
    // Two copies would free the same handle, so copying is ruled out.
    IniDoc(const IniDoc&) = delete;
    IniDoc& operator=(const IniDoc&) = delete;
    int get() const { return handle_; }
    bool ok() const { return handle_ > 0; }

private:
    int handle_;
};

bool FileExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// A missing or unreadable key leaves the field alone, so the default or the earlier value stays in
// force.
void ReadFlag(int ini, const char* section, const char* key, int32_t& field) {
    int v;
    if (INI_GetBool(ini, section, key, &v) == 0) field = v;
}

// What INI_Save writes for the document, written into memory and read back.
bool DocumentBytes(int ini, std::string* out) {
    // INI_Save wants a path, so the memory file is handed to it under its /proc/self/fd name and
    // needs no place on the disk.
    const int fd = memfd_create("ini", MFD_CLOEXEC);
    if (fd < 0) return false;
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    bool ok = INI_Save(ini, PLT_Utf8ToWide(name.c_str()).c_str()) == 0;
    char chunk[4096];
    for (off_t at = 0; ok;) {
        // Reads at explicit offsets, so the descriptor's own position does not matter. 0 is the
        // end of the file and a clean finish; a negative result makes the whole comparison fail.
        const ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out->append(chunk, static_cast<size_t>(n));
        at += n;
    }
    close(fd);
    return ok;
}

// Keys are the station numbers "Config01" to "Config08".
void StationKey(char* key, int index) { PLT_sprintf(key, 16, "Config%02d", index + 1); }

}  // namespace

// whole-file test: runtime/settings_test.cpp Settings.SaveReplacesALinkAndADeviceIsRefused through SET_SaveGlobal
int SET_SaveIniFile(int ini, const wchar_t* path) {
    // Negative like the store's own results, so SET_SaveGlobal reports it as SET_ERR_NOWRITE.
    if (!path || !*path) return -5;
    // A read-only file stays as it is, as it would on Windows; shared
    // installs rely on the group bits the old file had, which it keeps.
    PltReplaceFile file;
    if (file.Begin(path) != 0) return kIniNoFile;
    // Settings saved unchanged (a start that loads the station's most recent
    // method again) leave the file as it is, the replacement's flushes
    // spared; they are compared before anything is written beside it, since
    // a written temporary file makes its removal wait for the disk too.
    std::string bytes;
    // If the bytes cannot be produced, only the shortcut is lost: the normal write below still
    // runs.
    if (DocumentBytes(ini, &bytes) && file.TargetHolds(bytes)) return 0;
    if (int rc = INI_Save(ini, file.workW().c_str())) return rc;
    return file.Commit() == 0 ? 0 : kIniNoFile;
}

// Clears without freeing, so on a record that already owns lists it would leak them;
// SET_FreeRecord is for those.
int SET_InitRecord(ProgramSettings* settings) {
    if (!settings) return ERROR_INVALID_HANDLE;
    settings->AutoDetection = nullptr;
    settings->DeviceFilter = nullptr;
    settings->RecentFiles = nullptr;
    settings->RecentMethods = nullptr;
    settings->RecentSequences = nullptr;
    return 0;
}

int SET_LoadGlobal(const wchar_t* path, ProgramSettings* settings) {
    if (!settings) return ERROR_INVALID_HANDLE;
    // This block ends before the save at the bottom, so the load's document is freed before
    // SET_SaveGlobal creates its own.
    int rc;
    {
        CNumericLocaleScope cLocale;
        IniDoc doc;
        if (!doc.ok()) return ERROR_INVALID_HANDLE;
        rc = INI_Load(doc.get(), path);
        if (rc == 0) {
            const int h = doc.get();
            unsigned u;
            // Limits are applied on reading: an UpdateTime of 50 becomes 100, a BackupMultiply of
            // 0 becomes 1.
            if (INI_GetUInt(h, kGlobal, "UpdateTime", &u) == 0) settings->UpdateTime = u < 100 ? 100 : u;
            if (INI_GetUInt(h, kGlobal, "BackupMultiply", &u) == 0) settings->BackupMultiply = u == 0 ? 1 : u;
            double d;
            if (INI_GetDouble(h, kGlobal, "BackupQuoteMiB", &d) == 0) settings->BackupQuoteMiB = d;
            ReadFlag(h, kGlobal, "EnablePause", settings->EnablePause);
            ReadFlag(h, kGlobal, "EnableOnLine", settings->EnableOnLine);
            ReadFlag(h, kGlobal, "EnableDataEdit", settings->EnableDataEdit);
            // As long as the record's field, so the unchecked copy below cannot overrun it.
            wchar_t language[SET_LANGUAGE_CHARS];
            if (INI_GetStringW(h, kGlobal, "GeneralLanguage", language, SET_LANGUAGE_CHARS) == 0)
                std::wcscpy(settings->GeneralLanguage, language);

            // Max is held to 1 to 8, so 0 gives 1 and 12 gives 8. Default has only the upper
            // limit, because 0 is a valid choice there.
            if (INI_GetUInt(h, kStation, "Max", &u) == 0)
                settings->Max = u == 0 ? 1 : (u > SET_STATION_COUNT ? SET_STATION_COUNT : u);
            if (INI_GetUInt(h, kStation, "Default", &u) == 0)
                settings->Default = u > SET_STATION_COUNT ? SET_STATION_COUNT : u;
            for (int i = 0; i < SET_STATION_COUNT; ++i) {
                char key[16];
                StationKey(key, i);
                SET_ReadNameNumber(h, kStation, key, &settings->Config[i]);
            }
            ReadFlag(h, kPrint, "HeaderOn", settings->HeaderOn);
            ReadFlag(h, kPrint, "FooterOn", settings->FooterOn);
            return 0;
        }
        if (rc == kIniNoMemory) return ERROR_INVALID_HANDLE;
        // A file that is there but cannot be opened (no read permission) is
        // not replaced by one made from the defaults.
        if (rc != kIniNoFile || FileExists(path)) return SET_ERR_BADFILE;
    }
    // Reached only when the store found no file and none exists at the path.
    return SET_SaveGlobal(path, settings);
}

int SET_SaveGlobal(const wchar_t* path, const ProgramSettings* settings) {
    if (!settings) return ERROR_INVALID_HANDLE;
    CNumericLocaleScope cLocale;
    IniDoc doc;
    if (!doc.ok()) return ERROR_INVALID_HANDLE;
    const int h = doc.get();
    int rc = 0;
    // Keeps the first failure and lets the later keys go on, so the result names the original
    // cause.
    auto keep = [&rc](int r) {
        if (rc == 0 && r != 0) rc = r;
    };
    keep(INI_SetStringW(h, kGlobal, "Version", kVersion, 1));
    // "%ld" of the Windows program's 32-bit long: a value above 2^31 reads
    // back as the same 32 bits there.
    keep(INI_SetLong(h, kGlobal, "UpdateTime", static_cast<int32_t>(settings->UpdateTime), 1));
    keep(INI_SetLong(h, kGlobal, "BackupMultiply", static_cast<int32_t>(settings->BackupMultiply), 1));
    keep(INI_SetDouble(h, kGlobal, "BackupQuoteMiB", settings->BackupQuoteMiB, 1));
    // Written even when zero: the field starts at 1, and a missing key would leave it at 1 on the
    // next start. The two flags after it start at 0 and can be left out.
    keep(INI_SetBool(h, kGlobal, "EnablePause", settings->EnablePause, 1));
    // Zero flags are written by leaving the key out.
    if (settings->EnableOnLine) keep(INI_SetBool(h, kGlobal, "EnableOnLine", 1, 1));
    if (settings->EnableDataEdit) keep(INI_SetBool(h, kGlobal, "EnableDataEdit", 1, 1));
    keep(INI_SetStringW(h, kGlobal, "GeneralLanguage", settings->GeneralLanguage, 1));
    keep(INI_SetLong(h, kStation, "Max", static_cast<int32_t>(settings->Max), 1));
    keep(INI_SetLong(h, kStation, "Default", static_cast<int32_t>(settings->Default), 1));
    for (int i = 0; i < SET_STATION_COUNT; ++i) {
        char key[16];
        StationKey(key, i);
        // The helper reports only success or failure, so a refusal is counted as lack of memory
        // and, if it is the first failure, ends in ERROR_INVALID_HANDLE.
        if (!SET_WriteNameNumber(h, kStation, key, &settings->Config[i], 1)) keep(kIniNoMemory);
    }
    keep(INI_SetBool(h, kPrint, "HeaderOn", settings->HeaderOn, 1));
    keep(INI_SetBool(h, kPrint, "FooterOn", settings->FooterOn, 1));
    // A document that could not take every key is not saved as complete.
    if (rc != 0) return rc == kIniNoMemory ? ERROR_INVALID_HANDLE : SET_ERR_NOWRITE;
    return SET_SaveIniFile(h, path) < 0 ? SET_ERR_NOWRITE : 0;
}

// Copies from a freshly constructed record, so the palette is defined only by the initialisers in
// the header.
int SET_InitPlotStyles(ProgramSettings* settings) {
    if (!settings) return ERROR_INVALID_HANDLE;
    const ProgramSettings initial;
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        settings->DefPlotStyle[i] = initial.DefPlotStyle[i];
        settings->DefPlot2Style[i] = initial.DefPlot2Style[i];
    }
    return 0;
}

// Each reference is cleared after its release, so a second call does not free the same memory
// again. The device lists must come from malloc or a relative, as they go to std::free.
int SET_FreeRecord(ProgramSettings* settings) {
    if (!settings) return ERROR_INVALID_HANDLE;
    UTL_FreeRecentList(settings->RecentFiles);
    settings->RecentFiles = nullptr;
    UTL_FreeRecentList(settings->RecentMethods);
    settings->RecentMethods = nullptr;
    UTL_FreeRecentList(settings->RecentSequences);
    settings->RecentSequences = nullptr;
    std::free(settings->AutoDetection);
    settings->AutoDetection = nullptr;
    std::free(settings->DeviceFilter);
    settings->DeviceFilter = nullptr;
    return 0;
}

// The comparison is exact: "User" or an empty text also counts as fixed.
int SET_IsLanguageFixed(const ProgramSettings* settings) {
    if (!settings) return 0;
    return std::wcscmp(settings->GeneralLanguage, L"user") != 0;
}

// Splits at the first comma: "Lab 2,1" gives the name "Lab 2" and the flag 1. ",1" changes only
// the flag, and "Lab 2" without a comma only the name.
int SET_ReadNameNumber(int ini, const char* section, const char* key, StationConfig* entry) {
    if (!entry) return 0;
    wchar_t* text = nullptr;
    if (INI_DupStringW(ini, section, key, &text) != 0) return 0;
    const std::wstring value(text);
    std::free(text);
    const size_t comma = value.find(L',');
    const std::wstring name = value.substr(0, comma);
    if (!name.empty()) {
        UTL_CopyFieldW(entry->name, 64, name.c_str());
    }
    if (comma != std::wstring::npos) {
        const size_t next = value.find(L',', comma + 1);
        // Takes the text up to a second comma, if there is one: in "Lab,1,x" the commas are at 3
        // and 5, so one character, "1", is taken.
        const std::wstring flag =
            value.substr(comma + 1, next == std::wstring::npos ? std::wstring::npos : next - comma - 1);
        // atoi: leading blanks, a sign, the digits that follow; none gives 0.
        if (!flag.empty()) entry->ownSettings = static_cast<int32_t>(std::wcstol(flag.c_str(), nullptr, 10));
    }
    return 1;
}

int SET_WriteNameNumber(int ini, const char* section, const char* key, const StationConfig* entry, int overwrite) {
    if (!entry) return 0;
    wchar_t name[64];
    UTL_CopyTextW(name, 64, entry->name);
    // In this wide format %s takes a wide string, as on Windows.
    const std::wstring value = PLT_FormatW(L"%s,%d", name, static_cast<int>(entry->ownSettings));
    return INI_SetStringW(ini, section, key, value.c_str(), overwrite) == 0 ? 1 : 0;
}

// Swaps in one atomic step and frees neither record; the caller keeps the old one alive while
// other threads may still use it.
ProgramSettings* SET_SetCurrent(ProgramSettings* settings) { return g_current.exchange(settings); }

ProgramSettings* SET_GetCurrent() { return g_current.load(); }

// Stations count from 1 and the table from 0, so Default 3 reads Config[2]. A Default of 0 has no
// entry and gives null. The result points into the record and is valid only as long as the record
// is.
const wchar_t* SET_GetStationName(const ProgramSettings* settings) {
    if (!settings || settings->Default < 1 || settings->Default > SET_STATION_COUNT) return nullptr;
    return settings->Config[settings->Default - 1].name;
}

const wchar_t* SET_GetStationName() { return SET_GetStationName(g_current.load()); }
