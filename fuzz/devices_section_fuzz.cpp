// Arbitrary bytes as a method file: its "Devices" element is read into a
// device list of the one driver below, written back and read twice more; the
// second and third readings must agree, since a written list reads back as
// it was written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "foundation/xml.h"
#include "platform/core/plt_files.h"

namespace {

// A driver with one adjustable value of every type, driver-owned buffers and
// a signal, so that every branch of the reader has something to fill.
enum { kBool, kInt, kUint, kDouble, kInt64, kUint64, kHex, kBlob, kText, kOwnText, kOwnBlob, kSignal, kCount };

int Info(DeviceContext*, DeviceInfo* out) {
    out->id = L"FZDEV";
    out->name = L"Fuzz device";
    out->version = L"1.5";
    out->typeMask = DEVT_DETECTOR;
    return 1;
}

// The copy comes from malloc, and a failed allocation returns null, so callers must test the
// pointer before they record a length for it.
void* Block(const void* bytes, uint32_t len) {
    void* b = std::malloc(len);
    if (b) std::memcpy(b, bytes, len);
    return b;
}

// Builds the context in one pass. The table is attached only once calloc has succeeded, so the
// early return of 14 leaves params and paramCount as they were instead of a count without records.
int Create(DeviceContext* dev, int) {
    dev->typeMask = DEVT_DETECTOR;
    dev->link.kinds = COMK_SERIAL | COMK_TCP | COMK_USERID;
    dev->link.allowed[0] = 0xFFFFFFFFu;
    dev->link.allowed[1] = 0xFu;
    dev->link.allowed[2] = 0x1Fu;
    dev->link.allowed[3] = 0x3u;
    dev->link.allowed[4] = 0xFu;
    dev->minInterval = 100;
    dev->interval = 500;
    dev->interval2 = 500;
    dev->dnAvailable = 1;
    auto* p = static_cast<ParamRecord*>(std::calloc(kCount, sizeof(ParamRecord)));
    if (!p) return 14;
    dev->params = p;
    dev->paramCount = kCount;
    const uint32_t adj = DPF_ADJUSTABLE;
    DEV_InitParam(&p[kBool], L"B", nullptr, nullptr, adj, DVT_BOOL);
    DEV_InitParam(&p[kInt], L"I", nullptr, nullptr, adj | DPF_HASMIN | DPF_HASMAX, DVT_INT);
    p[kInt].min.i = -5;
    p[kInt].max.i = 5;
    DEV_InitParam(&p[kUint], L"U", nullptr, nullptr, adj, DVT_UINT);
    DEV_InitParam(&p[kDouble], L"D", nullptr, L"mL/min", adj | DPF_HASMIN | DPF_HASMAX, DVT_DOUBLE);
    // DPF_HASMIN is set but min is not assigned here; the table came zeroed from calloc, and
    // all-zero bytes read as 0.0.
    p[kDouble].max.d = 10.0;
    DEV_InitParam(&p[kInt64], L"L", nullptr, nullptr, adj, DVT_INT64);
    DEV_InitParam(&p[kUint64], L"Q", nullptr, nullptr, adj, DVT_UINT64);
    DEV_InitParam(&p[kHex], L"H", nullptr, nullptr, adj, DVT_HEX);
    DEV_InitParam(&p[kBlob], L"X", nullptr, nullptr, adj, DVT_BLOB);
    DEV_InitParam(&p[kText], L"T", nullptr, nullptr, adj, DVT_TEXT);
    DEV_InitParam(&p[kOwnText], L"OT", nullptr, nullptr, adj | DPF_INTERNAL, DVT_TEXT);
    // Lengths are in bytes and include the terminator: three letters plus the NUL make 4
    // characters, 16 bytes where wchar_t has four.
    p[kOwnText].val.blob.data = Block(L"abc", 4 * sizeof(wchar_t));
    // The length follows the pointer, so a failed allocation is stored as null with 0, never as
    // null with a length.
    p[kOwnText].val.blob.len = p[kOwnText].val.blob.data ? 4 * sizeof(wchar_t) : 0;
    DEV_InitParam(&p[kOwnBlob], L"OX", nullptr, nullptr, adj | DPF_INTERNAL, DVT_BLOB);
    // Exactly three bytes are copied; the literal's own NUL is left out, so this value has no
    // terminator to rely on.
    p[kOwnBlob].val.blob.data = Block("\1\2\3", 3);
    p[kOwnBlob].val.blob.len = p[kOwnBlob].val.blob.data ? 3 : 0;
    DEV_InitParamSuffix(&p[kSignal], L"S", L" 1", nullptr, L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);
    dev->ops.OpInfo = Info;
    return 0;
}

// The row ties the identity to its creator, and the null pair marks the end, since DEV_SetRegistry
// receives no count.
const DriverRegistryEntry kRows[] = {{Info, Create}, {nullptr, nullptr}};

// The process id keeps parallel fuzzing processes from overwriting each other's input. Members
// initialise in declaration order, so narrow must stay ahead of wide, which is built from it.
struct ScratchFile {
    std::string narrow = "/tmp/veltar_devices_fuzz_" + std::to_string(getpid()) + ".mxl";
    std::wstring wide = PLT_Utf8ToWide(narrow.c_str());
    ~ScratchFile() { unlink(narrow.c_str()); }
};

const std::wstring& InputPath() {
    static const ScratchFile file;
    return file.wide;
}

// Writes from into a fresh tree and reads it into to; false when writing failed.
bool RoundTrip(const DeviceList* from, DeviceList* to) {
    XmlDocument out{};
    XmlElement* root = nullptr;
    // The && matters: root is usable only after the element was added.
    bool ok = XML_AddElement("UTF-8", &out, &root, "Method", nullptr) == 0 &&
              DEV_WriteDevicesXml("UTF-8", root, from) == 0;
    // A failed reading also gives false, so the caller then skips its comparison.
    if (ok) ok = DEV_ReadDevicesXml("UTF-8", root, to) == 0;
    // Reached on success and failure alike. The caller goes on using the list after the tree is
    // gone.
    XML_FreeElements(&out);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser runs the comma expression once per process, before the first reading
    // needs the registry.
    static const bool installed = (DEV_SetRegistry(kRows), true);
    (void)installed;
    const std::wstring& path = InputPath();
    FILE* f = PLT_wfopen(path.c_str(), L"wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, so the load below sees the whole input.
    fclose(f);

    XmlDocument doc{};
    const char* enc = nullptr;
    if (XML_LoadFile(path.c_str(), &doc, &enc) == 0) {
        DeviceList list{0, nullptr};
        // The result is ignored on purpose of coverage: whatever the reader left in the list goes
        // through the round trips.
        DEV_ReadDevicesXml(enc, XML_GetRoot(&doc), &list);
        DeviceList second{0, nullptr};
        DeviceList third{0, nullptr};
        if (RoundTrip(&list, &second) && RoundTrip(&second, &third) && DEV_ListsDiffer(&second, &third))
            __builtin_trap();
        DEV_ClearList(&third);
        DEV_ClearList(&second);
        DEV_ClearList(&list);
    }
    XML_FreeElements(&doc);
    return 0;
}
