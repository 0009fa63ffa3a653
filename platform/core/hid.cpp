// USB-HID units behind the Win32 HID calls: a snapshot list of interfaces,
// handles with their own input-report queue, overlapped reads completed by
// whoever delivers the next report (the hidraw reader thread of a real unit,
// or a test through PLT_HidSimPush).
#include "platform/core/hid.h"

#include <hidapi/hidapi.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/core/hid_internal.h"
#include "platform/core/kernel_object.h"
#include "platform/core/plt_files.h"
#include "platform/core/shared_object.h"

namespace {

// The HID interface class as Windows names it.
constexpr GUID kHidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// PLT_HidIsPath matches on this prefix and Enumerate appends the unit's id to it, so the two must
// go on sharing the one constant.
const wchar_t kSimPrefix[] = L"\\\\?\\hid#sim#";
constexpr ULONG kDefaultBuffers = 32;

// A null pointer counts as unequal, so callers need no check of their own. The bytes can be
// compared directly because GUID has no padding: 4 + 2 + 2 + 8 = 16.
bool SameGuid(const GUID* a, const GUID& b) { return a && std::memcmp(a, &b, sizeof b) == 0; }

// The environment is read on every call, so the backend is chosen anew at each enumeration. A
// handle already open goes by its simId instead and keeps its backend.
bool SimBackend() {
    const char* v = std::getenv("VELTAR_HID");
    return v && std::strcmp(v, "sim") == 0;
}

// One interface as enumerated.
struct HidInterface {
    std::wstring path;
    int simId = 0;  // 0: a real unit
    USHORT vendorId = 0, productId = 0, version = 0;
    std::wstring product, manufacturer, serial;
    bool hasSerial = false;
    PLT_HidReportLengths lengths;
};

// hidapi, with udev behind it, is mapped when real units are first looked
// for or opened, and initialised then.
struct HidLib {
    decltype(&::hid_init) init;
    decltype(&::hid_enumerate) enumerate;
    decltype(&::hid_free_enumeration) free_enumeration;
    decltype(&::hid_open_path) open_path;
    decltype(&::hid_close) close;
    decltype(&::hid_read_timeout) read_timeout;
    decltype(&::hid_write) write;
    decltype(&::hid_send_feature_report) send_feature_report;
    decltype(&::hid_get_feature_report) get_feature_report;
};

// The static is initialised once, with other threads waiting meanwhile, and a failed load is
// remembered as null for the rest of the process. Code that holds a non-null dev may use the
// result unchecked, since dev can only have come from this table.
const HidLib* Hid() {
    static const HidLib* const lib = []() -> const HidLib* {
        void* so = PLT_OpenSharedObject(VELTAR_HIDAPI_SONAME);
        if (!so) return nullptr;
        static HidLib l;
        // Either every function is bound or the table is not handed out, so callers never have to
        // test single pointers.
        const bool all = PLT_BindSymbol(so, "hid_init", l.init) && PLT_BindSymbol(so, "hid_enumerate", l.enumerate) &&
                         PLT_BindSymbol(so, "hid_free_enumeration", l.free_enumeration) &&
                         PLT_BindSymbol(so, "hid_open_path", l.open_path) && PLT_BindSymbol(so, "hid_close", l.close) &&
                         PLT_BindSymbol(so, "hid_read_timeout", l.read_timeout) &&
                         PLT_BindSymbol(so, "hid_write", l.write) &&
                         PLT_BindSymbol(so, "hid_send_feature_report", l.send_feature_report) &&
                         PLT_BindSymbol(so, "hid_get_feature_report", l.get_feature_report);
        if (!all) return nullptr;
        l.init();
        return &l;
    }();
    return lib;
}

// ---- The handle ------------------------------------------------------------------
struct HidObject : KernelObject {
    HidObject() : KernelObject(KernelType::Other) {}
    ~HidObject() override;

    HidInterface info;
    hid_device* dev = nullptr;  // real units
    // Values from 0 up are descriptors that the destructor closes. Negative values are markers for
    // simulated opens or for nothing held, and must stay negative so that they are not closed.
    int lockFd = -1;            // the flock of the share mode
    std::thread reader;
    // Atomic because the destructor sets it while the reader polls it without holding lock.
    std::atomic<bool> stop{false};

    std::mutex lock;  // everything below
    // Shared by blocking reads and by waits in PLT_HidGetOverlappedResult, which wait for
    // different conditions; hence notify_all rather than notify_one.
    std::condition_variable changed;
    std::deque<std::string> queue;
    ULONG capacity = kDefaultBuffers;
    // Never cleared again: a unit plugged back in needs a new handle.
    bool gone = false;
    struct Pending {
        BYTE* buffer;
        DWORD length;
        OVERLAPPED* ov;
    };
    // At most one read per handle. The buffer and the OVERLAPPED belong to the caller and must
    // stay valid until FinishLocked has run.
    std::optional<Pending> pending;

    // Under lock: as many whole queued reports as fit into length bytes.
    DWORD TakeLocked(BYTE* buffer, DWORD length) {
        DWORD n = 0;
        // With 9-byte reports and a length of 20, two are taken (18 bytes) and the third stays
        // queued. PLT_HidReadFile refuses buffers shorter than one report, so a non-empty queue
        // yields at least one.
        while (!queue.empty() && n + queue.front().size() <= length) {
            std::memcpy(buffer + n, queue.front().data(), queue.front().size());
            n += static_cast<DWORD>(queue.front().size());
            queue.pop_front();
        }
        return n;
    }
    // Under lock: ends the pending read with this result.
    void FinishLocked(DWORD error, DWORD count) {
        // The pointer is copied out first, because reset() destroys the Pending that holds it.
        OVERLAPPED* ov = pending->ov;
        pending.reset();
        ov->InternalHigh = count;
        ov->Internal = error;
        // The low bit of hEvent is a Win32 flag for completion ports and not part of the handle,
        // so it is masked off before use.
        if (ov->hEvent) SetEvent(reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(ov->hEvent) & ~uintptr_t{1}));
        changed.notify_all();
    }
    void Deliver(std::string report) {
        std::lock_guard<std::mutex> guard(lock);
        if (gone) return;
        // Queued reports all have the same length, which TakeLocked's callers rely on. With an
        // input length of 9, a 3-byte report gains six zero bytes and a 12-byte one loses its last
        // three.
        report.resize(info.lengths.input, '\0');
        queue.push_back(std::move(report));
        while (queue.size() > capacity) queue.pop_front();  // the oldest goes, as Windows does
        // A read becomes pending only when the queue is empty, so it receives exactly the report
        // just queued. That report cannot have been dropped above, as the capacity is at least 2.
        if (pending) FinishLocked(0, TakeLocked(pending->buffer, pending->length));
        changed.notify_all();
    }
    // The queue is left alone, so reports that arrived before the unplugging can still be read.
    void Unplugged() {
        std::lock_guard<std::mutex> guard(lock);
        gone = true;
        if (pending) FinishLocked(ERROR_DEVICE_NOT_CONNECTED, 0);
        changed.notify_all();
    }
};

// ---- Simulated units ---------------------------------------------------------------
struct SimUnit {
    PLT_HidSimUnit unit;
    // Unplugging clears this flag and keeps the map entry, so a replugged unit retains its id, its
    // place in the enumeration, its outputs and its feature report.
    bool present = true;
    // Weak, so that a unit does not keep closed handles alive; LiveOpensLocked drops the expired
    // entries.
    std::vector<std::weak_ptr<HidObject>> opens;
    std::vector<std::string> outputs;
    std::string feature;
};
std::mutex g_simLock;
std::map<int, SimUnit> g_sim;
// Starts at 1 because simId 0 means a real unit. PLT_HidSimReset does not rewind it, so a handle
// left from before a reset can never match a unit added later.
int g_nextSimId = 1;

// Under g_simLock: the unit while it is plugged in, else null.
SimUnit* PresentLocked(int id) {
    auto it = g_sim.find(id);
    return it == g_sim.end() || !it->second.present ? nullptr : &it->second;
}

// Hands back strong references, so the objects outlive the release of g_simLock, and prunes closed
// handles from u.opens on the way. The caller may end up holding the last reference and so run the
// destructor.
std::vector<std::shared_ptr<HidObject>> LiveOpensLocked(SimUnit& u) {
    std::vector<std::shared_ptr<HidObject>> live;
    for (auto& w : u.opens)
        if (auto o = w.lock()) live.push_back(o);
    u.opens.clear();
    for (auto& o : live) u.opens.push_back(o);
    return live;
}

// The order matters. The reader is joined before lock is taken, because Deliver needs that lock
// and joining while holding it would deadlock. It is also joined before dev is closed, because the
// reader may still be inside read_timeout on it; that call returns within about 50 ms.
HidObject::~HidObject() {
    stop = true;
    if (reader.joinable()) reader.join();
    {
        std::lock_guard<std::mutex> guard(lock);
        // A read still pending when the handle goes is completed as aborted, so a caller waiting
        // on its event wakes up.
        if (pending) FinishLocked(ERROR_OPERATION_ABORTED, 0);
    }
    if (dev) Hid()->close(dev);
    // Closing the descriptor also gives up the flock, which lets the next exclusive open succeed.
    if (lockFd >= 0) close(lockFd);
}

// ---- Real units -------------------------------------------------------------------
std::mutex g_enumLock;  // hidapi's enumeration (udev) is not re-entrant

// "/dev/hidraw3" gives "hidraw3". Without a slash rfind returns npos, npos + 1 wraps to 0, and the
// whole string is kept.
std::string NodeName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// If the descriptor cannot be read, the parser gets no bytes and all lengths are 0. The unit is
// still listed, but PLT_HidReadFile then refuses its reads with ERROR_INVALID_USER_BUFFER.
PLT_HidReportLengths SysfsLengths(const std::string& path) {
    const std::string file = "/sys/class/hidraw/" + NodeName(path) + "/device/report_descriptor";
    std::string bytes;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < 65536) bytes.append(buf, n);
        std::fclose(f);
    }
    return PLT_HidParseDescriptor(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<HidInterface> Enumerate() {
    std::vector<HidInterface> list;
    if (SimBackend()) {
        std::lock_guard<std::mutex> guard(g_simLock);
        // The map is ordered by id, so units are listed in the order they were added.
        for (const auto& [id, u] : g_sim) {
            if (!u.present) continue;
            HidInterface i;
            i.path = kSimPrefix + std::to_wstring(id);
            i.simId = id;
            i.vendorId = u.unit.vendorId;
            i.productId = u.unit.productId;
            i.version = u.unit.version;
            i.product = u.unit.product;
            i.manufacturer = u.unit.manufacturer;
            i.serial = u.unit.serial;
            i.hasSerial = u.unit.hasSerial;
            i.lengths = {u.unit.inputLength, u.unit.outputLength, u.unit.featureLength, true};
            list.push_back(std::move(i));
        }
        return list;
    }
    const HidLib* hid = Hid();
    // A missing hidapi looks like a machine without HID units: the list is empty and opening a
    // path fails with ERROR_FILE_NOT_FOUND.
    if (!hid) return list;
    std::lock_guard<std::mutex> guard(g_enumLock);
    // Zero for vendor and product matches every device.
    hid_device_info* all = hid->enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next) {
        HidInterface i;
        i.path = PLT_Utf8ToWide(d->path);
        i.vendorId = d->vendor_id;
        i.productId = d->product_id;
        i.version = d->release_number;
        if (d->product_string) i.product = d->product_string;
        if (d->manufacturer_string) i.manufacturer = d->manufacturer_string;
        // An empty serial string counts as none, so HidD_GetSerialNumberString fails for such a
        // unit.
        i.hasSerial = d->serial_number && *d->serial_number;
        if (i.hasSerial) i.serial = d->serial_number;
        i.lengths = SysfsLengths(d->path);
        list.push_back(std::move(i));
    }
    hid->free_enumeration(all);
    return list;
}

// ---- Device information sets ---------------------------------------------------------
struct DevInfoSet {
    std::vector<HidInterface> list;
};
std::mutex g_setLock;
// The sets handed out and not yet destroyed. SetOf looks a handle up by pointer value before
// anything is dereferenced, so INVALID_HANDLE_VALUE or a destroyed set is simply not found.
std::set<DevInfoSet*> g_sets;

DevInfoSet* SetOf(HDEVINFO h) {
    std::lock_guard<std::mutex> guard(g_setLock);
    auto* s = static_cast<DevInfoSet*>(h);
    return g_sets.count(s) ? s : nullptr;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The returned reference keeps the object alive for the whole call, even if another thread closes
// the handle meanwhile. Handles of other kinds fail the cast and give ERROR_INVALID_HANDLE.
std::shared_ptr<HidObject> HidOf(HANDLE h) {
    auto o = std::dynamic_pointer_cast<HidObject>(PLT_HandleObject(h));
    if (!o) SetLastError(ERROR_INVALID_HANDLE);
    return o;
}

BOOLEAN CopyString(const std::wstring& s, bool has, void* buffer, ULONG bytes) {
    const size_t chars = bytes / sizeof(WCHAR);
    // Ruling out zero characters here also keeps chars - 1 below from wrapping around.
    if (!has || !buffer || chars == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* out = static_cast<WCHAR*>(buffer);
    // A string that is too long is cut and still reported as success: 16 bytes are 4 characters of
    // 4 bytes, so three are copied and the NUL takes the fourth.
    const size_t n = std::min(s.size(), chars - 1);
    std::wmemcpy(out, s.data(), n);
    out[n] = 0;
    return TRUE;
}

// Runs on the object's reader thread until the destructor sets stop or a read fails. After a
// failure the object lives on, marked gone, until its handle is closed.
void RealReader(HidObject* o) {
    std::vector<unsigned char> buf(std::max<size_t>(o->info.lengths.input, 2) + 64);
    while (!o->stop) {
        // The 50 ms time-out bounds how long the destructor waits in join(); a return of 0 means
        // that no report came in that time.
        const int n = Hid()->read_timeout(o->dev, buf.data(), buf.size(), 50);
        if (n < 0) {
            o->Unplugged();
            return;
        }
        if (n == 0) continue;
        std::string report(reinterpret_cast<char*>(buf.data()), size_t(n));
        // An 8-byte report becomes 9 bytes, which agrees with the input length
        // PLT_HidParseDescriptor computes for it (8 + 1).
        if (!o->info.lengths.numbered) report.insert(report.begin(), '\0');
        o->Deliver(std::move(report));
    }
}

}  // namespace

// ---- Report descriptors ------------------------------------------------------------
PLT_HidReportLengths PLT_HidParseDescriptor(const uint8_t* data, size_t size) {
    struct Globals {
        uint32_t reportSize = 0, reportCount = 0;
    };
    Globals g;
    std::vector<Globals> stack;
    uint32_t id = 0;
    bool numbered = false;
    // Fields of one report may be spread over several items, so bits are summed per kind and
    // report id and turned into bytes only at the end.
    std::map<uint32_t, uint64_t> bits[3];  // input, output, feature by report id
    size_t i = 0;
    while (data && i < size) {
        const uint8_t prefix = data[i++];
        if (prefix == 0xFE) {  // a long item: its data are skipped
            // The prefix of a long item is followed by a data-size byte and a tag byte. A size
            // byte of 5 therefore moves i on by 7.
            if (i + 2 > size) break;
            i += 2 + size_t(data[i]);
            continue;
        }
        // The two low bits hold the data size, where code 3 stands for four bytes.
        const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // A truncated item ends the parse; what was counted up to there still gives the result.
        if (i + n > size) break;
        uint32_t value = 0;
        // Item data are little-endian: the bytes 00 01 give 256.
        for (size_t k = 0; k < n; ++k) value |= uint32_t(data[i + k]) << (8 * k);
        i += n;
        // For example, 0x75 0x08 splits into size 1, type 1, tag 7 and sets the report size to 8;
        // 0x81 is size 1, type 0, tag 8, an input item.
        const int type = (prefix >> 2) & 3, tag = prefix >> 4;
        if (type == 1) {
            if (tag == 7) g.reportSize = value;
            if (tag == 9) g.reportCount = value;
            if (tag == 8) {
                id = value & 0xFF;
                numbered = true;
            }
            // The depth limit bounds the memory a descriptor can claim, and a pop without a
            // matching push is ignored.
            if (tag == 10 && stack.size() < 64) stack.push_back(g);
            if (tag == 11 && !stack.empty()) {
                g = stack.back();
                stack.pop_back();
            }
        } else if (type == 0 && (tag == 8 || tag == 9 || tag == 11)) {
            const int kind = tag == 8 ? 0 : tag == 9 ? 1 : 2;
            uint64_t& b = bits[kind][id];
            // The clamp after every addition keeps the sum from overflowing: even the largest
            // 32-bit product plus 2^24 fits into 64 bits. It does not change the result, as 2^24
            // bits are far more than the 65535 bytes a length can express.
            b = std::min<uint64_t>(b + uint64_t(g.reportSize) * g.reportCount, uint64_t(1) << 24);
        }
    }
    PLT_HidReportLengths r;
    r.numbered = numbered;
    // The order must match the kind index used for bits.
    USHORT* out[3] = {&r.input, &r.output, &r.feature};
    // Bits are rounded up to whole bytes and the id byte is added: 64 bits give 9, 12 bits give 2
    // + 1 = 3. The largest report of each kind wins, and a kind without data bits stays 0.
    for (int k = 0; k < 3; ++k)
        for (const auto& [rid, b] : bits[k])
            if (b > 0) *out[k] = std::max<USHORT>(*out[k], USHORT(std::min<uint64_t>((b + 7) / 8 + 1, 0xFFFF)));
    return r;
}

// ---- SetupAPI -------------------------------------------------------------------------
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, void*, DWORD flags) {
    if (!SameGuid(classGuid, kHidGuid) || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The units are enumerated before g_setLock is taken, so slow device access does not hold up
    // calls on other sets. The caller owns the set until SetupDiDestroyDeviceInfoList.
    auto* s = new DevInfoSet{Enumerate()};
    std::lock_guard<std::mutex> guard(g_setLock);
    g_sets.insert(s);
    return s;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* classGuid, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
    DevInfoSet* s = SetOf(set);
    if (!s) return Fail(ERROR_INVALID_HANDLE);
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || !SameGuid(classGuid, kHidGuid))
        return Fail(ERROR_INVALID_PARAMETER);
    if (index >= s->list.size()) return Fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = kHidGuid;
    data->Flags = 1;  // active
    // The index travels in Reserved to SetupDiGetDeviceInterfaceDetailW, so the record must be
    // passed back unchanged together with the same set.
    data->Reserved = index;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA) {
    DevInfoSet* s = SetOf(set);
    if (!s) return Fail(ERROR_INVALID_HANDLE);
    if (!data || data->Reserved >= s->list.size()) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring& path = s->list[data->Reserved].path;
    // For "/dev/hidraw0", 12 characters, this is 4 + 13 * 4 = 56 bytes.
    const DWORD need =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
    // Set before the size check to serve the usual two calls: the first, without a buffer, fails
    // with ERROR_INSUFFICIENT_BUFFER but tells how much to allocate.
    if (requiredSize) *requiredSize = need;
    if (!detail || detailSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Read only once the buffer is known to be large enough to contain it.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER);
    std::wmemcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    std::lock_guard<std::mutex> guard(g_setLock);
    auto* s = static_cast<DevInfoSet*>(set);
    // Erasing first means that a second destroy of the same set fails with ERROR_INVALID_HANDLE
    // instead of deleting it twice.
    if (!g_sets.erase(s)) return Fail(ERROR_INVALID_HANDLE);
    delete s;
    return TRUE;
}

// ---- Opening --------------------------------------------------------------------------
bool PLT_HidIsPath(LPCWSTR name) {
    if (!name) return false;
    // Judges by spelling alone, whichever backend is active and whether or not the unit exists; 11
    // is the length of "/dev/hidraw".
    return std::wcsncmp(name, kSimPrefix, std::wcslen(kSimPrefix)) == 0 || std::wcsncmp(name, L"/dev/hidraw", 11) == 0;
}

// Enumerates afresh, so a path from an older snapshot whose unit has gone fails with
// ERROR_FILE_NOT_FOUND. On the failure paths below, the destructor of o releases whatever was
// already acquired.
HANDLE PLT_HidCreateFile(LPCWSTR name, DWORD, DWORD shareMode, DWORD) {
    const bool shared = (shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) != 0;
    std::optional<HidInterface> found;
    for (HidInterface& i : Enumerate())
        if (i.path == name) found = std::move(i);
    if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto o = std::make_shared<HidObject>();
    o->info = *found;
    if (o->info.simId) {
        std::lock_guard<std::mutex> guard(g_simLock);
        // Looked up again because g_simLock was free since Enumerate, and the unit may have been
        // unplugged in between.
        SimUnit* u = PresentLocked(o->info.simId);
        if (!u) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // The conflict works both ways: an exclusive open fails against any live handle, a shared
        // one against an exclusive holder. Check and registration happen under one hold of
        // g_simLock, so two racing exclusive opens cannot both succeed.
        const auto live = LiveOpensLocked(*u);
        // Track the share mode of the opens by the objects' own flag.
        for (const auto& other : live)
            if (!shared || other->lockFd == -2) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
        o->lockFd = shared ? -1 : -2;  // -2 marks an exclusive simulated open
        u->opens.push_back(o);
    } else {
        std::string path;
        if (!PLT_PathToUtf8(name, path)) return INVALID_HANDLE_VALUE;
        // This descriptor serves the lock alone; hidapi opens the node itself. A flock belongs to
        // the open file, so two handles within one process conflict as well.
        o->lockFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // LOCK_NB turns a conflict into an immediate error instead of a wait.
        if (o->lockFd < 0 || flock(o->lockFd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            SetLastError(o->lockFd < 0 ? PLT_ErrnoToWin32(errno) : ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        const HidLib* hid = Hid();
        o->dev = hid ? hid->open_path(path.c_str()) : nullptr;
        if (!o->dev) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // The thread gets a raw pointer because a shared one would keep the object alive, and
        // stop, which ends the loop, is set only by the destructor.
        HidObject* raw = o.get();  // the object joins the reader before it goes
        o->reader = std::thread([raw] { RealReader(raw); });
    }
    HANDLE h = PLT_AddHandle(o);
    if (!h) return INVALID_HANDLE_VALUE;
    SetLastError(0);
    return h;
}

// Unlike HidOf, this leaves the last error untouched, so it can be used to probe handles of any
// kind.
bool PLT_HidIsHandle(HANDLE file) { return std::dynamic_pointer_cast<HidObject>(PLT_HandleObject(file)) != nullptr; }

// ---- Transfers ------------------------------------------------------------------------
BOOL PLT_HidReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) {
    auto o = HidOf(file);
    if (!o) return FALSE;
    if (read) *read = 0;
    if (!buffer || toRead < o->info.lengths.input || o->info.lengths.input == 0)
        return Fail(ERROR_INVALID_USER_BUFFER);
    std::unique_lock<std::mutex> guard(o->lock);
    if (o->pending) return Fail(ERROR_INVALID_PARAMETER);
    HANDLE event = ov ? reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(ov->hEvent) & ~uintptr_t{1}) : nullptr;
    // The wait releases lock, so that Deliver or Unplugged can run and end it.
    if (o->queue.empty() && !o->gone && !ov) {
        o->changed.wait(guard, [&] { return !o->queue.empty() || o->gone; });
    }
    // The queue is looked at before gone, so reports that came before an unplugging are still
    // handed out. An overlapped read served here returns TRUE and signals its event too.
    if (!o->queue.empty()) {
        const DWORD n = o->TakeLocked(static_cast<BYTE*>(buffer), toRead);
        if (read) *read = n;
        if (ov) {
            ov->Internal = 0;
            ov->InternalHigh = n;
            if (event) SetEvent(event);
        }
        return TRUE;
    }
    if (o->gone) {
        if (ov) {
            ov->Internal = ERROR_DEVICE_NOT_CONNECTED;
            ov->InternalHigh = 0;
        }
        return Fail(ERROR_DEVICE_NOT_CONNECTED);
    }
    // From here on ov is non-null, since a read without one has returned above. The event is reset
    // before the read is registered and under the same lock, so a delivery cannot signal it too
    // early and have the signal wiped out.
    if (event) ResetEvent(event);
    ov->Internal = STATUS_PENDING;
    ov->InternalHigh = 0;
    o->pending = HidObject::Pending{static_cast<BYTE*>(buffer), toRead, ov};
    return Fail(ERROR_IO_PENDING);
}

// Writes finish before the call returns, even with an OVERLAPPED, so ERROR_IO_PENDING never occurs
// here. The result is put into ov as well, so PLT_HidGetOverlappedResult works for both
// directions.
BOOL PLT_HidWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) {
    auto o = HidOf(file);
    if (!o) return FALSE;
    if (written) *written = 0;
    if (!buffer || toWrite == 0 || toWrite < o->info.lengths.output) return Fail(ERROR_INVALID_USER_BUFFER);
    const std::string report(static_cast<const char*>(buffer), toWrite);
    DWORD err = 0;
    if (o->info.simId) {
        std::lock_guard<std::mutex> guard(g_simLock);
        if (SimUnit* u = PresentLocked(o->info.simId))
            u->outputs.push_back(report);
        else
            err = ERROR_DEVICE_NOT_CONNECTED;
    } else if (Hid()->write(o->dev, reinterpret_cast<const unsigned char*>(report.data()), report.size()) < 0) {
        err = ERROR_DEVICE_NOT_CONNECTED;
    }
    if (ov) {
        ov->Internal = err;
        ov->InternalHigh = err ? 0 : toWrite;
        HANDLE event = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(ov->hEvent) & ~uintptr_t{1});
        if (event) SetEvent(event);
    }
    if (err) return Fail(err);
    if (written) *written = toWrite;
    return TRUE;
}

BOOL PLT_HidGetOverlappedResult(HANDLE file, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
    auto o = HidOf(file);
    if (!o) return FALSE;
    if (!ov) return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock<std::mutex> guard(o->lock);
    // The status is tested under the same lock under which FinishLocked changes it, so the wake-up
    // cannot be missed.
    if (wait) o->changed.wait(guard, [&] { return static_cast<DWORD>(ov->Internal) != STATUS_PENDING; });
    const DWORD status = static_cast<DWORD>(ov->Internal);
    if (status == STATUS_PENDING) return Fail(ERROR_IO_INCOMPLETE);
    if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
    // Internal holds a Win32 error code, with 0 for success, and can go straight to SetLastError.
    return status ? Fail(status) : TRUE;
}

// With nothing pending this still succeeds. Queued reports are kept.
BOOL PLT_HidCancelIo(HANDLE file) {
    auto o = HidOf(file);
    if (!o) return FALSE;
    std::lock_guard<std::mutex> guard(o->lock);
    if (o->pending) o->FinishLocked(ERROR_OPERATION_ABORTED, 0);
    return TRUE;
}

// ---- HID class calls ------------------------------------------------------------------
void HidD_GetHidGuid(GUID* guid) {
    if (guid) *guid = kHidGuid;
}

BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES a) {
    auto o = HidOf(device);
    if (!o || !a) return FALSE;
    a->Size = sizeof(HIDD_ATTRIBUTES);
    a->VendorID = o->info.vendorId;
    a->ProductID = o->info.productId;
    a->VersionNumber = o->info.version;
    return TRUE;
}

// A copy of the lengths, independent of the handle: it stays usable after the handle is closed,
// until HidD_FreePreparsedData.
struct PLT_HidPreparsed {
    PLT_HidReportLengths lengths;
};

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
    auto o = HidOf(device);
    if (!o || !data) return FALSE;
    *data = new PLT_HidPreparsed{o->info.lengths};
    return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    delete data;
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    if (!data || !caps) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // The fields not set below, the usages among them, read as zero.
    std::memset(caps, 0, sizeof *caps);
    caps->InputReportByteLength = data->lengths.input;
    caps->OutputReportByteLength = data->lengths.output;
    caps->FeatureReportByteLength = data->lengths.feature;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_GetProductString(HANDLE device, void* buffer, ULONG bytes) {
    auto o = HidOf(device);
    return o ? CopyString(o->info.product, !o->info.product.empty(), buffer, bytes) : FALSE;
}

BOOLEAN HidD_GetManufacturerString(HANDLE device, void* buffer, ULONG bytes) {
    auto o = HidOf(device);
    return o ? CopyString(o->info.manufacturer, !o->info.manufacturer.empty(), buffer, bytes) : FALSE;
}

BOOLEAN HidD_GetSerialNumberString(HANDLE device, void* buffer, ULONG bytes) {
    auto o = HidOf(device);
    return o ? CopyString(o->info.serial, o->info.hasSerial, buffer, bytes) : FALSE;
}

BOOLEAN HidD_GetNumInputBuffers(HANDLE device, PULONG count) {
    auto o = HidOf(device);
    if (!o || !count) return FALSE;
    std::lock_guard<std::mutex> guard(o->lock);
    *count = o->capacity;
    return TRUE;
}

BOOLEAN HidD_SetNumInputBuffers(HANDLE device, ULONG count) {
    auto o = HidOf(device);
    if (!o) return FALSE;
    // The lower bound also keeps a newly delivered report in the queue long enough for a pending
    // read to take it.
    if (count < 2 || count > 512) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(o->lock);
    // Shrinking takes effect at once: with 10 reports queued, a count of 4 drops the 6 oldest.
    o->capacity = count;
    while (o->queue.size() > count) o->queue.pop_front();
    return TRUE;
}

BOOLEAN HidD_FlushQueue(HANDLE device) {
    auto o = HidOf(device);
    if (!o) return FALSE;
    std::lock_guard<std::mutex> guard(o->lock);
    o->queue.clear();
    return TRUE;
}

BOOLEAN HidD_SetFeature(HANDLE device, void* report, ULONG length) {
    auto o = HidOf(device);
    if (!o || !report || length == 0) return FALSE;
    if (o->info.simId) {
        std::lock_guard<std::mutex> guard(g_simLock);
        SimUnit* u = PresentLocked(o->info.simId);
        // Recorded in the same list as output reports, so a test sees both in the order sent. It
        // does not change what HidD_GetFeature returns.
        if (u) u->outputs.emplace_back(static_cast<const char*>(report), length);
        return u != nullptr;
    }
    return Hid()->send_feature_report(o->dev, static_cast<const unsigned char*>(report), length) >= 0;
}

BOOLEAN HidD_GetFeature(HANDLE device, void* report, ULONG length) {
    auto o = HidOf(device);
    if (!o || !report || length == 0) return FALSE;
    if (o->info.simId) {
        std::lock_guard<std::mutex> guard(g_simLock);
        SimUnit* u = PresentLocked(o->info.simId);
        if (!u) return FALSE;
        std::string f = u->feature;
        // Works on a copy, so the stored report keeps its length. The caller's whole buffer is
        // filled: 3 stored bytes and a length of 8 give five trailing zeros.
        f.resize(length, '\0');
        std::memcpy(report, f.data(), length);
        return TRUE;
    }
    // hidapi expects the wanted report id in the first byte of the buffer on entry.
    return Hid()->get_feature_report(o->dev, static_cast<unsigned char*>(report), length) >= 0;
}

// ---- Simulated units ---------------------------------------------------------------------
int PLT_HidSimAdd(const PLT_HidSimUnit& unit) {
    std::lock_guard<std::mutex> guard(g_simLock);
    const int id = g_nextSimId++;
    g_sim[id].unit = unit;
    return id;
}

bool PLT_HidSimPush(int id, const std::string& report) {
    // Declared outside the block so that the references, possibly the last ones, are dropped after
    // g_simLock is released.
    std::vector<std::shared_ptr<HidObject>> live;
    {
        std::lock_guard<std::mutex> guard(g_simLock);
        SimUnit* u = PresentLocked(id);
        if (!u) return false;
        live = LiveOpensLocked(*u);
    }
    // Deliver takes each object's own lock and may signal events, which is done without holding
    // g_simLock.
    for (auto& o : live) o->Deliver(report);
    return true;
}

void PLT_HidSimUnplug(int id) {
    std::vector<std::shared_ptr<HidObject>> live;
    {
        std::lock_guard<std::mutex> guard(g_simLock);
        auto it = g_sim.find(id);
        if (it == g_sim.end()) return;
        it->second.present = false;
        live = LiveOpensLocked(it->second);
        // With the list cleared, handles not yet closed no longer count as opens, so after a
        // replug the unit can be opened exclusively, and pushes do not reach them.
        it->second.opens.clear();  // the old handles are dead for good
    }
    for (auto& o : live) o->Unplugged();
}

void PLT_HidSimReplug(int id) {
    std::lock_guard<std::mutex> guard(g_simLock);
    auto it = g_sim.find(id);
    if (it != g_sim.end()) it->second.present = true;
}

std::vector<std::string> PLT_HidSimOutputs(int id) {
    std::lock_guard<std::mutex> guard(g_simLock);
    auto it = g_sim.find(id);
    return it == g_sim.end() ? std::vector<std::string>() : it->second.outputs;
}

void PLT_HidSimSetFeature(int id, const std::string& report) {
    std::lock_guard<std::mutex> guard(g_simLock);
    auto it = g_sim.find(id);
    if (it != g_sim.end()) it->second.feature = report;
}

int PLT_HidSimOpenCount(int id) {
    std::lock_guard<std::mutex> guard(g_simLock);
    auto it = g_sim.find(id);
    return it == g_sim.end() ? 0 : int(LiveOpensLocked(it->second).size());
}

void PLT_HidSimReset() {
    std::vector<std::shared_ptr<HidObject>> live;
    {
        std::lock_guard<std::mutex> guard(g_simLock);
        for (auto& [id, u] : g_sim)
            for (auto& o : LiveOpensLocked(u)) live.push_back(o);
        // The units go first, so no new open can slip in before the collected handles are marked
        // as gone.
        g_sim.clear();
    }
    for (auto& o : live) o->Unplugged();
}
