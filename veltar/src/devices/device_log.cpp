/*
 * Builds the tab-separated lines that describe device operations for the process log, and the
 * paths of files kept per device. DEV_LogOperation starts a line with the time and the text from
 * KindText, adds the device or the program name, lets the kind decide how the item word and the
 * value are read, and hands the result to PLOG_QueueLine. IdItem and FixedText cut texts out of
 * fixed arrays by their size. The folder from DEV_SetLogDir is shared state that DEV_MakeLogPath
 * copies under g_dirLock; until it is set, paths carry no folder.
 */
#include "devices/device_log.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <iterator>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "runtime/process_log.h"

namespace {

// Longest folder kept, in characters; g_logDir has one element more for the terminator.
constexpr size_t kMaxDir = 260;
constexpr size_t kPathRoom = 521;

std::mutex g_dirLock;
wchar_t g_logDir[kMaxDir + 1] = L"";
std::atomic<HWND> g_mainWindow{nullptr};

const char* KindText(int kind) {
    switch (kind) {
    case DLOG_INTERNAL:
    case DLOG_INTERNALVALUE:
        return "internal";
    case DLOG_USER:
        return "user action";
    case DLOG_EXTERNAL:
        return "external";
    case DLOG_READ:
        return "read prop.";
    case DLOG_WRITE:
        return "write prop.";
    case DLOG_PRESET:
        return "preset prop.";
    case DLOG_OPERATION:
        return "make oper.";
    case DLOG_GETSIGNAL:
        return "get signal";
    default:
        return "unknown";
    }
}

// Item n of a double-NUL list kept in a fixed array; the array's end counts
// as the list's end, so an unterminated identification cannot be overrun.
std::wstring IdItem(const wchar_t* list, size_t size, int n) {
    size_t at = 0;
    // Skips n items with their terminators. In "AB\0C\0\0" item 1 starts at 3: the scan stops on
    // the terminator at 2 and steps over it. An empty item ends the list, so a larger n gives an
    // empty text.
    for (int i = 0; i < n; ++i) {
        if (at >= size || list[at] == 0) return std::wstring();
        while (at < size && list[at] != 0) ++at;
        ++at;
    }
    if (at >= size) return std::wstring();
    size_t end = at;
    while (end < size && list[end] != 0) ++end;
    return std::wstring(list + at, end - at);
}

// The text may fill its whole array without a terminator, so size bounds the count.
std::wstring FixedText(const wchar_t* text, size_t size) {
    size_t n = 0;
    while (n < size && text[n] != 0) ++n;
    return std::wstring(text, n);
}

// index is unsigned: a negative number cast to it becomes huge and fails the upper bound test too.
const ParamRecord* ParamAt(const DeviceContext* dev, uintptr_t index) {
    if (!dev || !dev->params || index >= dev->paramCount) return nullptr;
    return &dev->params[index];
}

std::string ParamName(const ParamRecord* p) {
    const std::wstring name = FixedText(p->label, std::size(p->label)) + FixedText(p->suf, std::size(p->suf));
    return PLT_FormatA("%ls", name.c_str());
}

std::string ValueText(const ParamRecord* p, const void* value) {
    ParamValue v{};
    // Only the bytes the type uses are read: a caller may pass a lone double
    // or a 32-bit word rather than a whole ParamValue.
    switch (p->type) {
    case DVT_BOOL:
    case DVT_INT:
    case DVT_UINT:
    case DVT_HEX:
        std::memcpy(v.bytes, value, 4);
        break;
    case DVT_DOUBLE:
    case DVT_INT64:
    case DVT_UINT64:
        std::memcpy(v.bytes, value, 8);
        break;
    case DVT_BLOB:
    // Of a block or text only the length is taken, from the front of value; its data pointer is
    // not followed. A block of 12 bytes shows as "(12)".
    case DVT_TEXT:
        std::memcpy(&v.blob.len, value, sizeof v.blob.len);
        break;
    default:
        return "---";
    }
    switch (p->type) {
    case DVT_BOOL:
        return v.u ? "True" : "False";
    case DVT_INT:
        return PLT_FormatA("%d", v.i);
    case DVT_DOUBLE:
        return PLT_FormatA("%g", v.d);
    case DVT_INT64:
        return PLT_FormatA("%I64d", v.i64);
    case DVT_UINT64:
        return PLT_FormatA("%I64u", v.u64);
    case DVT_BLOB:
    case DVT_TEXT:
        return PLT_FormatA("(%u)", v.blob.len);
    default:  // DVT_UINT, DVT_HEX
        return PLT_FormatA("%u", v.u);
    }
}

bool BadFileChar(wchar_t c) {
    return c < 0x20 || c == 0x7F || std::wcschr(L"/\\:*?\"<>|", c) != nullptr;
}

// Works on its own copy and replaces one character by one, so "12/7" becomes "12_7" and the length
// stays the same.
std::wstring SafeFilePart(std::wstring text) {
    for (wchar_t& c : text)
        if (BadFileChar(c)) c = L'_';
    return text;
}

}  // namespace

// kind alone says whether item is a text address or an index, so a wrong kind would make an index
// be read as an address. The enabled test comes first so that nothing is formatted while logging
// is off.
int DEV_LogOperation(DeviceContext* dev, int kind, uintptr_t item, const void* value) {
    if (!PLOG_IsEnabled()) return 0;

    SYSTEMTIME t;
    GetLocalTime(&t);
    std::string line = PLT_FormatA("%02d:%02d:%02d.%03d %02d.%02d.%04d\t%s\t", int(t.wHour), int(t.wMinute),
                                   int(t.wSecond), int(t.wMilliseconds), int(t.wDay), int(t.wMonth), int(t.wYear),
                                   KindText(kind));
    if (dev) {
        const std::wstring model = IdItem(dev->id, std::size(dev->id), 0);
        const std::wstring cid = FixedText(dev->cid, std::size(dev->cid));
        line += PLT_FormatA("%ls (%ls)\t", model.c_str(), cid.c_str());
    } else {
        line += DEV_GetProgramNameA();
        line += '\t';
    }

    // Stays null unless the kind names a parameter and the index is in range; the value column
    // needs the record to know the type.
    const ParamRecord* param = nullptr;
    switch (kind) {
    case DLOG_INTERNAL:
    case DLOG_INTERNALVALUE:
    case DLOG_EXTERNAL: {
        const auto* text = reinterpret_cast<const wchar_t*>(item);
        line += text ? PLT_FormatA("%ls", text) : std::string("---");
        break;
    }
    case DLOG_READ:
    case DLOG_WRITE:
    case DLOG_PRESET:
        param = ParamAt(dev, item);
        line += param ? ParamName(param) : std::string("?");
        break;
    case DLOG_OPERATION:
        if (dev && dev->actions && item < dev->actionCount) {
            const ActionRecord& a = dev->actions[item];
            const std::wstring name = FixedText(a.label, std::size(a.label)) + FixedText(a.suf, std::size(a.suf));
            line += PLT_FormatA("%ls", name.c_str());
        } else {
            line += '?';
        }
        break;
    case DLOG_GETSIGNAL:
        line += PLT_FormatA("idx=%u", static_cast<uint32_t>(item));
        break;
    default:
        // A user action or an unknown kind has no item to show, so item is not looked at.
        line += "---";
        break;
    }

    line += '\t';
    // A write with a bad index ends in "?" and "---": without its record the type of value is
    // unknown and nothing is read from it.
    if ((kind == DLOG_WRITE || kind == DLOG_PRESET) && value && param) {
        line += ValueText(param, value);
    } else if (kind == DLOG_INTERNALVALUE && value) {
        uint32_t code;
        // memcpy asks no alignment of value, which must point to at least four readable bytes.
        std::memcpy(&code, value, sizeof code);
        line += PLT_FormatA("%u", code);
    } else {
        line += "---";
    }
    line += '\n';
    PLOG_QueueLine(line.c_str());
    return 0;
}

int DEV_SetLogDir(const wchar_t* folder) {
    if (!folder) return 0;
    std::wstring dir(folder, wcsnlen(folder, kMaxDir));
    // An empty folder gets no separator; with one, every path would start at the root.
    if (!dir.empty() && dir.back() != L'/' && dir.back() != L'\\') {
        // A folder of 260 characters without a separator gives up its last character, so the
        // result is again 260 long and fits g_logDir with its terminator.
        if (dir.size() >= kMaxDir) dir.pop_back();  // room for the separator
        dir += L'/';
    }
    // The text is complete before the lock is taken, so only the copy into g_logDir runs under it.
    std::lock_guard<std::mutex> hold(g_dirLock);
    std::wcscpy(g_logDir, dir.c_str());
    return 1;
}

const wchar_t* DEV_GetLogDir() { return g_logDir; }

// Only the driver id and the serial number are filtered; folder and fileName go in as given.
// Folder "D:/bak/", id "X1", serial "12/7" and a null fileName give "D:/bak/X1_12_7_dev.log". On
// failure the thread's last error tells a null device from lack of memory.
wchar_t* DEV_MakeLogPath(DeviceContext* dev, const wchar_t* fileName) {
    if (!dev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* path = static_cast<wchar_t*>(std::calloc(kPathRoom, sizeof(wchar_t)));
    if (!path) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    const std::wstring id = SafeFilePart(DEV_GetDriverId(dev));
    const std::wstring serial = SafeFilePart(IdItem(dev->id, std::size(dev->id), 3));
    std::wstring dir;
    {
        // A private copy keeps the lock short and the folder whole while the path is formatted.
        std::lock_guard<std::mutex> hold(g_dirLock);
        dir = g_logDir;
    }
    PLT_swprintf(path, kPathRoom, L"%s%s_%s_%s", dir.c_str(), id.c_str(), serial.c_str(),
                 fileName ? fileName : L"dev.log");
    return path;
}

const wchar_t* DEV_GetProgramNameW() { return L"VELTAR"; }
const char* DEV_GetProgramNameA() { return "VELTAR"; }
const wchar_t* DEV_GetProgramVersionW() { return L"3.5.15.0"; }
const char* DEV_GetProgramVersionA() { return "3.5.15.0"; }

int DEV_InitFramework(HWND mainWindow) {
    // The edge icons of the settings pages and trigger tables come with the
    // GUI layer, which builds them from this window when it exists.
    g_mainWindow.store(mainWindow);
    return mainWindow ? 1 : 0;
}

HWND DEV_GetFrameworkWindow() { return g_mainWindow.load(); }

int DEV_UseKillSynchronous() { return 1; }

double DEV_Fabs(double x) { return std::fabs(x); }
