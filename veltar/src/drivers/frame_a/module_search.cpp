// The LAN search of the network modules of both generations.
#include "drivers/frame_a/module_search.h"

#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_search.h"
#include "devices/sockets.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_a/dla_frame.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/text_conv.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#include "platform/core/winsock.h"

namespace {

// Finds network modules by broadcasting a query from up to six local addresses, one detached
// thread for each, and gathering the parsed answers in one list. The thread procedures share
// OpenSearchSocket and Listen and hand each datagram to a parse function that only reads bytes and
// fills an entry. When RunSearchThreads has waited, the calling thread goes through copies of the
// entries, filters them by name, probes their ports and may identify them through the driver. That
// last step borrows the caller's DeviceContext, so it runs one module at a time and never in the
// search threads.
constexpr int kDatagramSize = 512;

// One search: the collecting list and the per-address threads. Threads that
// outlast the wait keep the run alive until they end, so the list they
// append to never goes away under them.
struct SearchRun {
    // Owned by the run; the FindModulesArgs only borrow this pointer.
    ItemList* list = nullptr;
    // Filled completely before the first thread starts, because the threads hold pointers to its
    // elements and a later push_back could move them.
    std::vector<FindModulesArgs> args;
    std::mutex lock;
    std::condition_variable done;
    // Threads that have not ended yet, guarded by lock. It is set to the full number before any
    // thread starts, so an early finisher cannot bring it to zero while others are still to come.
    int running = 0;
    // Runs when the last holder lets go, which is either the caller or a thread that outlasted the
    // wait.
    ~SearchRun() { LST_Destroy(list); }
};

using ThreadProc = DWORD (*)(void*);

// Starts one thread per local address (at most 6) and waits for them, at
// most DLA_FIND_WAIT_MS. Null when the collecting list cannot be made.
std::shared_ptr<SearchRun> RunSearchThreads(ThreadProc proc, const char* moduleName) {
    auto run = std::make_shared<SearchRun>();
    run->list = LST_Create(DEV_SearchEntryProc);
    if (!run->list) return nullptr;
    for (int n = 0; n < DLA_FIND_MAX_ADAPTERS; ++n) {
        const char* address = COM_GetLocalAddress(n);
        // The first missing address ends the enumeration, so a machine without any gives an empty
        // run, not an error.
        if (!address) break;
        FindModulesArgs a{};
        a.list = run->list;
        UTL_CopyTextA(a.address, sizeof a.address, address);
        // Only the pointer is kept, so the name has to stay valid until the last thread has ended,
        // which can be after the search has returned. A string literal meets this.
        a.moduleName = moduleName;
        run->args.push_back(a);
    }
    run->running = static_cast<int>(run->args.size());
    for (size_t i = 0; i < run->args.size(); ++i) {
        // The lambda copies run, which holds the reference that keeps list and args alive for a
        // detached thread.
        std::thread([run, proc, i] {
            proc(&run->args[i]);
            // Counting down under the lock keeps the waiter from missing the notification between
            // testing running and going to sleep.
            std::lock_guard<std::mutex> hold(run->lock);
            --run->running;
            run->done.notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> hold(run->lock);
    // Returns at once when no thread was started. A timeout is not an error: the caller works with
    // the answers collected so far. At full scale a second-generation thread needs about 500 +
    // 3000 + 100 ms, well inside the 9000 ms.
    run->done.wait_for(hold, std::chrono::milliseconds(DLA_FIND_WAIT_MS), [&] { return run->running == 0; });
    return run;
}

// Binds to one local address and the port the modules answer to, with broadcasting allowed. On
// failure the socket is closed here, so the caller owns a socket only when it gets a valid one.
SOCKET OpenSearchSocket(const char* address, int localPort) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    if (!COM_SetBroadcast(s, 1) || !COM_BindUdp(s, address, localPort)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Polls the socket for the search's listening window and hands every
// datagram to take. The window and the poll pass are rule durations: modules
// answer within the window, whatever the machine, so only the kit's scale
// may shorten them. The window usually closes during a pause between polls:
// answers that came in that pause came in time, so what waits on the socket
// then is still read (for at most one more poll pass, so a stream of late
// datagrams cannot hold the search).
template <typename Take>
void Listen(SOCKET s, Take take) {
    const uint32_t listenMs = DRV_Ms(DLA_FIND_LISTEN_MS);
    const uint32_t passMs = DRV_Ms(100);
    const double start = DRV_NowMs();
    double closedAt = -1;  // when the loop first saw the window closed
    uint8_t data[kDatagramSize];
    for (;;) {
        const double now = DRV_NowMs();
        // With a 3000 ms window and 100 ms passes, a poll at 2950 ms that finds nothing sleeps
        // until 3050; closedAt becomes 3050, and datagrams already waiting are read until 3150 at
        // the latest.
        if (closedAt < 0 && now - start >= listenMs) closedAt = now;
        if (closedAt >= 0 && now - closedAt >= passMs) break;
        WSAPOLLFD fd{s, POLLIN, 0};
        // The zero timeout makes this a pure check; the waiting is done by DRV_Sleep. A poll error
        // counts as nothing waiting.
        if (WSAPoll(&fd, 1, 0) <= 0) {
            if (closedAt >= 0) break;
            DRV_Sleep(passMs);
            continue;
        }
        sockaddr_in from{};
        int fromLen = sizeof from;
        const int n = recvfrom(s, reinterpret_cast<char*>(data), sizeof data, 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLen);
        // An empty or failed read is skipped without a pause; the time checks at the top of the
        // loop still end it.
        if (n <= 0) continue;
        char sender[20] = {};
        // inet_ntoa returns a buffer that the library reuses, so the text is copied at once. The
        // longest dotted address has 15 characters.
        UTL_CopyTextA(sender, sizeof sender, inet_ntoa(from.sin_addr));
        take(data, n, sender);
    }
}

// Bytes as characters one to one, at most n of them, up to a zero byte.
std::wstring ByteText(const uint8_t* p, size_t n) {
    std::wstring s;
    for (size_t i = 0; i < n && p[i]; ++i) s.push_back(static_cast<wchar_t>(p[i]));
    return s;
}

// The field need not be terminated: strnlen stops at its end. Text that cannot be converted gives
// an empty string.
std::wstring Utf8Field(const uint8_t* p, size_t n) {
    std::string narrow(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
    // UTF-8 never yields more wide characters than it has bytes, so one extra place for the
    // terminator is enough.
    std::vector<wchar_t> wide(narrow.size() + 1);
    if (ICV_Utf8ToWide(narrow.c_str(), wide.data(), wide.size()) == 0) return std::wstring();
    return std::wstring(wide.data());
}

// The identification list: items joined by NULs, cut to the id field.
void SetIdList(wchar_t* id, const std::wstring* items, int count) {
    // The zero fill supplies the terminator after each item and the empty item that closes the
    // list.
    std::wmemset(id, 0, DEV_SEARCH_ID_LEN);
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const std::wstring& item = items[i];
        // The 2 leaves room for the item's terminator and the closing one. The first item that
        // does not fit ends the list, so a later item never slides into an earlier position.
        if (at + item.size() + 2 > DEV_SEARCH_ID_LEN) break;
        std::wmemcpy(id + at, item.data(), item.size());
        at += item.size() + 1;
    }
}

void SetMac(wchar_t* settings, const uint8_t* mac) {
    PLT_snwprintf(settings, DEV_SEARCH_SETTINGS_LEN, L"%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
}

void SetHost(DeviceSearchEntry* e, const char* sender) {
    UTL_CopyAToWLen(e->host, sender, DEV_SEARCH_HOST_LEN - 1);
    e->host[DEV_SEARCH_HOST_LEN - 1] = L'\0';
}

// Points the device's own link at the found module for one open, identify and close, then puts the
// host back. opened lets the caller tell a module that could not be reached from one that was
// reached but not identified.
bool IdentifyAt(DeviceContext* dev, DeviceSearchEntry* e, bool* opened) {
    wchar_t keep[128];
    std::wmemcpy(keep, dev->link.host, 128);
    dev->link.type = COML_TCP;
    UTL_CopyTextW(dev->link.host, 128, e->host);
    bool ok = false;
    *opened = DEV_Open(dev) == 0;
    if (*opened) {
        ok = DEV_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 0;
        // The driver's own identification list replaces the one made from the search answer.
        if (ok) std::wmemcpy(e->id, dev->id, DEV_SEARCH_ID_LEN);
        DEV_Close(dev);
    }
    std::wmemcpy(dev->link.host, keep, 128);
    return ok;
}

// Gives 1 when the device port accepts a connection, 2 when only the service port does and 3 when
// neither does. The device port is tried first, so a module that answers on both counts as 1.
int ProbeState(const DeviceSearchEntry* e, int devicePort, int servicePort) {
    if (COM_ProbeTcp(e->host, devicePort, DLA_FIND_PROBE_MS)) return 1;
    if (COM_ProbeTcp(e->host, servicePort, DLA_FIND_PROBE_MS)) return 2;
    return 3;
}

int Append(ItemList* out, DeviceSearchEntry* e) { return LST_Append(out, e) ? 1 : 0; }

int SecondGenerationSearch(DeviceContext* dev, ItemList* out, const wchar_t* pattern, int mode, ThreadProc proc,
                           int servicePort) {
    if (!dev || !out) return 0;
    const auto run = RunSearchThreads(proc, nullptr);
    if (!run) return ERROR_OUTOFMEMORY;
    int count = 0;
    const uint32_t total = LST_Count(run->list);
    for (uint32_t i = 0; i < total; ++i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(run->list, i), &data);
        if (!data) continue;
        DeviceSearchEntry e = *static_cast<DeviceSearchEntry*>(data);
        const bool named = e.id[0] != L'\0';
        // A null or empty pattern matches nothing here, so mode 0 without a pattern returns no
        // modules.
        const bool matched = pattern && pattern[0] && UTL_MatchWildcard(pattern, e.id) == 1;
        // Mode 2 drops a named module that does not match before any connection is made; only
        // unnamed ones go on to be identified.
        if (mode == 2 && !matched && named) continue;
        bool keep = matched;
        if (mode == 1 || (mode == 2 && !matched)) {
            bool opened = false;
            const bool ok = IdentifyAt(dev, &e, &opened);
            // Identification decides only when the module could be opened. Otherwise keep stays as
            // the pattern left it, so in mode 1 a matching module that cannot be opened is still
            // listed.
            if (opened) keep = ok;
        }
        if (!keep) continue;
        e.state = ProbeState(&e, dev->link.port, servicePort);
        count += Append(out, &e);
    }
    return count;
}

}  // namespace

void DLA_BuildFindQuery(uint8_t query[12]) { DLA_EncodeFrame(query, 0, DLA_CMD_FIND, 0); }

int DLA_ParseFindAnswer(const uint8_t* data, int len, const char* sender, const char* moduleName,
                        DeviceSearchEntry* entry) {
    if (!data || !entry || len < 12) return 0;
    if (DLA_ParseHeader(data).magic != DLA_MAGIC_REPLY) return 0;
    if (DLA_VerifyFrame(data, static_cast<uint32_t>(len), 4096) != 0) return 0;
    const FrameAHeader h = DLA_ParseHeader(data);
    // The fields read below reach byte 141 of the data, so the required length must not drop under
    // 142.
    if (h.dataLen < DLA_FIND_DATA) return 0;
    const uint8_t* d = data + DLA_HEADER_SIZE;
    const std::string name(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 72));
    // Without a name only WEXAR5 passes, "WEXAR*" accepts every name starting with WEXAR, and any
    // other text has to equal the module's name exactly.
    if (!moduleName) {
        if (name != "WEXAR5") return 0;
    } else if (std::strcmp(moduleName, "WEXAR*") == 0) {
        if (name.compare(0, 5, "WEXAR") != 0) return 0;
    } else if (name != moduleName) {
        return 0;
    }
    std::memset(entry, 0, sizeof *entry);
    entry->linkType = COML_TCP;
    entry->comPort = 1;
    SetHost(entry, sender ? sender : "");
    SetMac(entry->settings, d + 72);
    const std::wstring suffix = ByteText(d + 112, 4);
    const std::wstring module = ByteText(d + 96, 16) + L"-" + suffix;
    UTL_CopyTextW(entry->module, DEV_SEARCH_MODULE_LEN, module.c_str());
    // The firmware number is little-endian: bytes 36h, 01h give 136h, shown as "136" for a WEXAR7
    // and as "310" for the others.
    const unsigned firmware = static_cast<unsigned>(d[140] | (d[141] << 8));
    wchar_t fw[16];
    PLT_snwprintf(fw, 16, name == "WEXAR7" ? L"%03X" : L"%d", firmware);
    // The order is that of a device's identification list, whose fourth item is the serial number;
    // "n/a" keeps the second place filled so that the later items stay in position.
    const std::wstring items[4] = {ByteText(d + 116, 16) + L"-" + suffix, L"n/a", fw, ByteText(d + 132, 8)};
    SetIdList(entry->id, items, 4);
    return 1;
}

int DLB_ParseFindAnswer(const uint8_t* data, int len, const char* sender, DeviceSearchEntry* entry) {
    // 30 bytes cover the address answer, whose MAC lies in bytes 24 to 29; the name answer needs
    // 130 and is checked separately.
    if (!data || !entry || len < 30) return 0;
    if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0xF7 && data[8] == 'X') {
        std::memset(entry, 0, sizeof *entry);
        entry->linkType = COML_TCP;
        SetHost(entry, sender ? sender : "");
        SetMac(entry->settings, data + 24);
        return 1;
    }
    if (len >= 130 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0xD2 && data[97] != 0) {
        std::memset(entry, 0, sizeof *entry);
        entry->linkType = COML_TCP;
        entry->comPort = 1;
        SetHost(entry, sender ? sender : "");
        std::wstring name = Utf8Field(data + 97, 33);
        // Only the part after the last semicolon is the name: "a;b;Pump" becomes "Pump", and a
        // text without one is taken whole.
        const size_t semi = name.rfind(L';');
        if (semi != std::wstring::npos) name = name.substr(semi + 1);
        const std::wstring items[4] = {name, L"n/a", L"n/a", Utf8Field(data + 31, 33)};
        SetIdList(entry->id, items, 4);
        return 2;
    }
    return 0;
}

int DLB_ParseOldFindAnswer(const uint8_t* data, int len, const char* sender, DeviceSearchEntry* entry) {
    if (!data || !entry || len < 162) return 0;
    const int answerLen = data[1];
    // The claimed length must reach past the checksum at byte 161 and may not exceed what was
    // received, which bounds the summing below.
    if (data[0] != 0xFE || answerLen <= 161 || data[2] != 0x02 || answerLen > len) return 0;
    if (DLB_OldSum8(data, answerLen) != data[161]) return 0;
    std::memset(entry, 0, sizeof *entry);
    entry->linkType = COML_TCP;
    SetHost(entry, sender ? sender : "");
    SetMac(entry->settings, data + 75);
    wchar_t version[32];
    if (data[95] == 0 && data[96] == 0)
        PLT_snwprintf(version, 32, L"%d.%d", data[93], data[94]);
    else
        PLT_snwprintf(version, 32, L"%d.%d.%d.%d", data[93], data[94], data[95], data[96]);
    wchar_t number[8];
    PLT_snwprintf(number, 8, L"%d", data[92]);
    const std::wstring items[4] = {Utf8Field(data + 97, 64), L"n/a", version, number};
    SetIdList(entry->id, items, 4);
    return 1;
}

int DLB_OldCrc16(const void* data, int len) {
    if (!data || len <= 0) return -1;
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t reg = 0;
    for (int i = 0; i < len; ++i) {
        reg = static_cast<uint16_t>(reg ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b)
            reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x8005 : reg << 1);
    }
    // The cast keeps the inverted value in 0 to 65535; as a plain int it would be negative and
    // could equal the -1 for no bytes. The single byte 01h leaves 8005h in the register and
    // returns 7FFAh.
    return static_cast<uint16_t>(~reg);
}

int DLB_OldSum8(const void* data, int len) {
    if (!data || len < 2) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    unsigned sum = 0;
    for (int i = 0; i < len - 1; ++i) sum += p[i];
    // For the query FF 04 02 FB the first three bytes sum to 105h, so the result is 100h - 05h =
    // FBh, its last byte. The outer mask turns 100h into 0 when the sum ends in 00.
    return static_cast<int>((0x100u - (sum & 0xFF)) & 0xFF);
}

DWORD DLA_FindModulesThread(void* arg) {
    auto* a = static_cast<FindModulesArgs*>(arg);
    if (!a || !a->list) return 0;
    const SOCKET s = OpenSearchSocket(a->address, DLA_FIND_LOCAL_PORT);
    // An address whose socket cannot be opened adds nothing; the threads of the other addresses go
    // on.
    if (s == INVALID_SOCKET) return 0;
    uint8_t query[12];
    DLA_BuildFindQuery(query);
    COM_SendBroadcast(s, query, sizeof query, DLA_FIND_PORT);
    Listen(s, [&](const uint8_t* data, int n, const char* sender) {
        DeviceSearchEntry e;
        if (DLA_ParseFindAnswer(data, n, sender, a->moduleName, &e)) LST_Append(a->list, &e);
    });
    closesocket(s);
    return 0;
}

DWORD DLB_FindModulesThread(void* arg) {
    auto* a = static_cast<FindModulesArgs*>(arg);
    if (!a || !a->list) return 0;
    const SOCKET s = OpenSearchSocket(a->address, DLB_FIND_LOCAL_PORT);
    if (s == INVALID_SOCKET) return 0;
    // Address and name answers arrive as separate datagrams in any order, so both are collected
    // first and joined by host after the window has closed.
    std::vector<DeviceSearchEntry> addresses;
    std::vector<DeviceSearchEntry> names;
    const uint8_t first[4] = {0x00, 0x01, 0x00, 0xF6};
    const uint8_t second[4] = {0x00, 0x01, 0x00, 0xE2};
    COM_SendBroadcast(s, first, sizeof first, DLB_FIND_PORT);
    DRV_Sleep(DRV_Ms(500));
    // Answers to the first query that arrive during the pause wait on the socket until Listen
    // reads them.
    COM_SendBroadcast(s, second, sizeof second, DLB_FIND_PORT);
    Listen(s, [&](const uint8_t* data, int n, const char* sender) {
        DeviceSearchEntry e;
        const int kind = DLB_ParseFindAnswer(data, n, sender, &e);
        if (kind == 1) addresses.push_back(e);
        if (kind == 2) names.push_back(e);
    });
    closesocket(s);
    // An address without a name answer keeps an empty id, which the search treats as unnamed. A
    // name answer without an address answer is dropped.
    for (DeviceSearchEntry& e : addresses) {
        for (const DeviceSearchEntry& name : names) {
            if (std::wcscmp(name.host, e.host) == 0) {
                std::wmemcpy(e.id, name.id, DEV_SEARCH_ID_LEN);
                break;
            }
        }
        LST_Append(a->list, &e);
    }
    return 0;
}

DWORD DLB_OldFindModulesThread(void* arg) {
    auto* a = static_cast<FindModulesArgs*>(arg);
    if (!a || !a->list) return 0;
    const SOCKET s = OpenSearchSocket(a->address, DLB_OLD_FIND_LOCAL_PORT);
    if (s == INVALID_SOCKET) return 0;
    const uint8_t query[4] = {0xFF, 0x04, 0x02, 0xFB};
    COM_SendBroadcast(s, query, sizeof query, DLB_OLD_FIND_PORT);
    Listen(s, [&](const uint8_t* data, int n, const char* sender) {
        DeviceSearchEntry e;
        if (DLB_ParseOldFindAnswer(data, n, sender, &e)) LST_Append(a->list, &e);
    });
    closesocket(s);
    return 0;
}

int DLA_SplitPatterns(const wchar_t* text, wchar_t* out) {
    if (!text || !out || !text[0]) return 0;
    int count = 1;
    size_t at = 0;
    for (size_t i = 0; text[i] && i < DLA_PATTERNS_LEN; ++i) {
        if (text[i] == L'|') {
            out[at++] = L'\0';
            // A separator counts as a new pattern only when text follows it: "a|b" gives 2 and
            // "a|" gives 1.
            if (text[i + 1] && i + 1 < DLA_PATTERNS_LEN) ++count;
        } else {
            out[at++] = text[i];
        }
    }
    // At most 260 characters are copied, so these two terminators end within the DLA_PATTERNS_LEN
    // + 2 characters of out.
    out[at++] = L'\0';
    out[at] = L'\0';
    return count;
}

int DLA_MatchPatterns(int count, const wchar_t* patterns, const DeviceSearchEntry* entry) {
    if (!patterns || !entry) return 0;
    const wchar_t* p = patterns;
    for (int i = 0; i < count; ++i) {
        // The id is a list of NUL-separated items, so as a plain string it compares only its first
        // one, the model.
        if (UTL_MatchWildcard(p, entry->module) == 1 || UTL_MatchWildcard(p, entry->id) == 1) return 1;
        p += std::wcslen(p) + 1;
    }
    return 0;
}

int DLA_FindModules(DeviceContext* dev, ItemList* out, const wchar_t* patterns, int identify, const char* moduleName) {
    if (!dev || !out) return 0;
    DLA_Crc(nullptr, 0);  // the CRC table is built before the threads use it
    const auto run = RunSearchThreads(DLA_FindModulesThread, moduleName);
    if (!run) return ERROR_OUTOFMEMORY;
    wchar_t split[DLA_PATTERNS_LEN + 2] = {};
    const int patternCount = DLA_SplitPatterns(patterns, split);
    int count = 0;
    const uint32_t total = LST_Count(run->list);
    for (uint32_t i = 0; i < total; ++i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(run->list, i), &data);
        if (!data) continue;
        DeviceSearchEntry e = *static_cast<DeviceSearchEntry*>(data);
        // The cheap name filter runs before the probe, so modules that do not match cost no
        // connection time. Without patterns every answer goes on.
        if (patternCount > 0 && !DLA_MatchPatterns(patternCount, split, &e)) continue;
        e.state = ProbeState(&e, dev->link.port, DLA_SERVICE_PORT);
        if (identify) {
            bool opened = false;
            // Unlike the second generation's search, a module that cannot be opened is dropped
            // here as well, whatever its name.
            if (!IdentifyAt(dev, &e, &opened)) continue;
        }
        count += Append(out, &e);
    }
    return count;
}

int DLB_FindModules(DeviceContext* dev, ItemList* out, const wchar_t* pattern, int mode) {
    return SecondGenerationSearch(dev, out, pattern, mode, DLB_FindModulesThread, DLB_FIND_PORT);
}

int DLB_OldFindModules(DeviceContext* dev, ItemList* out, const wchar_t* pattern, int mode) {
    return SecondGenerationSearch(dev, out, pattern, mode, DLB_OldFindModulesThread, DLB_OLD_FIND_PORT);
}
