// Serial settings tables and the COM-port list. The list comes from the
// platform's port table (explicit entries, UARTs, USB adapters), not from a
// device-setup class, so a port number means the same here as in CreateFileW.
#include "devices/com_enum.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/serial_port.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/serial.h"

namespace {

// Turns serial settings into bit masks, list indexes and display texts and back, and builds lists
// of COM ports with a probed state. One small table or position function per setting underlies the
// conversions, so a setting's bit number and its index are the same number. Port queries start
// from the platform's port table: CENUM_EnumPorts copies its entries into a caller's ItemList
// through CENUM_PortItemProc, and the list, search and print functions work on such a list.
// Nothing is cached between calls, so a port's state is only as fresh as the list that holds it.
struct BaudRow {
    uint32_t rate;
    const wchar_t* text;
};

// The row number is both the mask bit and the combo index: 9600 sits in row 6, so its mask is 1 <<
// 6 = 0x40. Inserting or reordering rows changes the meaning of masks and indexes already held
// elsewhere, and COM_DEFAULT_BAUD_INDEX must keep pointing at 9600. A mask has 32 bits, which
// limits the table to 32 rows.
constexpr BaudRow kBauds[COM_BAUD_COUNT] = {
    {110, L"110"},         {300, L"300"},          {600, L"600"},         {1200, L"1200"},     {2400, L"2400"},
    {4800, L"4800"},       {9600, L"9600"},        {19200, L"19200"},     {38400, L"38400"},   {57600, L"57600"},
    {115200, L"115200"},   {230400, L"230400"},    {250000, L"250000"},   {460800, L"460800"}, {921600, L"921600"},
    {1000000, L"1M"},      {1500000, L"1.5M"},     {3000000, L"3M"},      {3500000, L"3.5M"},  {4000000, L"4M"},
    {5250000, L"5.25M"},
};

const wchar_t* const kDataBitsTexts[] = {L"5", L"6", L"7", L"8"};
const wchar_t* const kParityTexts[] = {L"none", L"odd", L"even", L"mark", L"space"};
const wchar_t* const kParityLetters[] = {L"N", L"O", L"E", L"M", L"S"};
const wchar_t* const kHandshakeTexts[] = {L"none", L"RTS-CTS", L"DTR-DSR", L"both"};
// Indexed by the CPS_ values 0 to 3, so the order must follow those defines.
const wchar_t* const kStateTexts[] = {L"invalid", L"exist", L"valid", L"in use"};

// Exact match only; a rate between two rows is not rounded to a neighbour but gives -1.
int BaudIndex(uint32_t rate) {
    for (int i = 0; i < COM_BAUD_COUNT; ++i)
        if (kBauds[i].rate == rate) return i;
    return -1;
}

// Bit positions of the small tables: data bits 5..8 -> 0..3, parity 0..4,
// stop bits 0 -> 0 and 2 -> 1, handshake 0..3; -1 outside.
int DataBitsPos(uint32_t v) { return v >= 5 && v <= 8 ? static_cast<int>(v - 5) : -1; }
int ParityPos(uint32_t v) { return v <= 4 ? static_cast<int>(v) : -1; }
int StopBitsPos(uint32_t v) { return v == 0 ? 0 : v == 2 ? 1 : -1; }
int HandshakePos(uint32_t v) { return v <= 3 ? static_cast<int>(v) : -1; }

// A position of -1 becomes an empty mask. The COM_...Allowed tests rely on this: a value outside
// its table shares no bit with a mask and is refused.
uint32_t Bit(int pos) { return pos < 0 ? 0 : 1u << pos; }

// The zero test is needed because __builtin_ctz is undefined for 0.
int LowestPos(uint32_t mask) { return mask ? __builtin_ctz(mask) : -1; }

// '*' any run, '?' any one character; case-sensitive, whole text.
bool Matches(const wchar_t* text, const wchar_t* pattern) {
    // Only the latest '*' is remembered, with the text position where its run currently ends. On a
    // mismatch the run grows by one character and the pattern restarts just behind the star. With
    // "*ab" on "aab", the first 'a' matches, the second fails against 'b', the run takes in the
    // first 'a', and "ab" then matches the rest.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*text) {
        // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where
        // the text has a '*' too.
        if (*pattern == L'*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == L'?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    // The text is used up here; the pattern matches only if nothing but stars was left of it.
    return *pattern == 0;
}

// NUL-separated ids ended by an empty string; ids that no longer fit are left out.
void CopyMultiText(wchar_t* to, size_t size, const std::vector<std::wstring>& ids) {
    size_t at = 0;
    for (const std::wstring& id : ids) {
        // The 2 reserves the id's own NUL and the one that ends the list. With size 8, "abc" needs
        // 0+3+2 = 5 and "de" then 4+2+2 = 8, so both fit exactly. An empty id would read as the
        // end of the list, so copying stops there.
        if (id.empty() || at + id.size() + 2 > size) break;
        std::wmemcpy(to + at, id.data(), id.size());
        at += id.size();
        to[at++] = 0;
    }
    to[at] = 0;
    // With no id copied, this second NUL makes the empty list end in two NULs as well.
    if (at + 1 < size) to[at + 1] = 0;
}

}  // namespace

// ---- Masks -------------------------------------------------------------------
uint32_t COM_BaudToMask(uint32_t rate) { return Bit(BaudIndex(rate)); }
uint32_t COM_DataBitsToMask(uint32_t v) { return Bit(DataBitsPos(v)); }
uint32_t COM_ParityToMask(uint32_t v) { return Bit(ParityPos(v)); }
uint32_t COM_StopBitsToMask(uint32_t v) { return Bit(StopBitsPos(v)); }
uint32_t COM_HandshakeToMask(uint32_t v) { return Bit(HandshakePos(v)); }

uint32_t COM_MaskToBaud(uint32_t mask) {
    const int pos = LowestPos(mask);
    return pos >= 0 && pos < COM_BAUD_COUNT ? kBauds[pos].rate : kBauds[COM_DEFAULT_BAUD_INDEX].rate;
}
uint32_t COM_MaskToDataBits(uint32_t mask) {
    const int pos = LowestPos(mask);
    return pos >= 0 && pos < 4 ? static_cast<uint32_t>(pos + 5) : 8;
}
uint32_t COM_MaskToParity(uint32_t mask) {
    const int pos = LowestPos(mask);
    return pos >= 0 && pos < 5 ? static_cast<uint32_t>(pos) : 0;
}
// Only a lowest bit at position 1 means two stop bits; an empty mask and every other bit fall back
// to code 0, one stop bit.
uint32_t COM_MaskToStopBits(uint32_t mask) { return LowestPos(mask) == 1 ? 2 : 0; }
uint32_t COM_MaskToHandshake(uint32_t mask) {
    const int pos = LowestPos(mask);
    return pos >= 0 && pos < 4 ? static_cast<uint32_t>(pos) : 0;
}

// ~mask + 1 is the two's complement negative, which shares only the lowest set bit with mask: 0x0C
// gives 0x0C & 0xFFFFFFF4 = 0x04. For 0 the addition wraps back to 0.
uint32_t COM_LowestMaskBit(uint32_t mask) { return mask & (~mask + 1); }

int COM_SettingsToMasks(const uint32_t* settings, uint32_t* allowed) {
    if (!settings || !allowed) return 0;
    // settings[0] is the port number and has no mask, so each mask stands one place before its
    // setting. A value outside its table leaves its mask 0.
    allowed[0] = COM_BaudToMask(settings[1]);
    allowed[1] = COM_DataBitsToMask(settings[2]);
    allowed[2] = COM_ParityToMask(settings[3]);
    allowed[3] = COM_StopBitsToMask(settings[4]);
    allowed[4] = COM_HandshakeToMask(settings[5]);
    return 1;
}

int COM_CountMaskBits(uint32_t mask) { return __builtin_popcount(mask); }

// Gives the place of a value in a list that shows only the allowed ones, by counting the allowed
// bits below it. For mask 0xD0 (bits 4, 6 and 7) and value 0x40, mask & 0x3F = 0x10 has one bit,
// so the index is 1. A value that is not allowed gives 0, the same as the first entry.
int COM_MaskBitIndex(uint32_t valueBit, uint32_t mask) {
    if (!mask || !valueBit || !(mask & valueBit)) return 0;
    const uint32_t bit = COM_LowestMaskBit(valueBit);
    return __builtin_popcount(mask & (bit - 1));
}

// The reverse of COM_MaskBitIndex: for mask 0xD0, n = 1 gives 0x40. Each turn removes the lowest
// remaining bit; n = 3 runs out of bits and gives 0x100, one above the highest.
uint32_t COM_NthMaskBit(int n, uint32_t mask) {
    // Besides giving the first bit as a default, this keeps 0 away from __builtin_clz below, which
    // is undefined for it.
    if (!mask) return 1;
    uint32_t rest = mask;
    for (int i = 0; rest; ++i) {
        const uint32_t bit = COM_LowestMaskBit(rest);
        if (i == n) return bit;
        rest &= ~bit;
    }
    // Past the last set bit: the one above the highest (none above bit 31).
    const int top = 31 - __builtin_clz(mask);
    // With bit 31 set the shift would be by 32, which is undefined, hence the 0.
    return top < 31 ? 1u << (top + 1) : 0;
}

int COM_BaudAllowed(uint32_t mask, uint32_t rate) { return (mask & COM_BaudToMask(rate)) ? 1 : 0; }
int COM_DataBitsAllowed(uint32_t mask, uint32_t v) { return (mask & COM_DataBitsToMask(v)) ? 1 : 0; }
int COM_ParityAllowed(uint32_t mask, uint32_t v) { return (mask & COM_ParityToMask(v)) ? 1 : 0; }
int COM_StopBitsAllowed(uint32_t mask, uint32_t v) { return (mask & COM_StopBitsToMask(v)) ? 1 : 0; }
int COM_HandshakeAllowed(uint32_t mask, uint32_t v) { return (mask & COM_HandshakeToMask(v)) ? 1 : 0; }

// ---- Indexes -------------------------------------------------------------------
int COM_BaudToIndex(uint32_t rate) {
    const int i = BaudIndex(rate);
    return i < 0 ? COM_DEFAULT_BAUD_INDEX : i;
}
uint32_t COM_IndexToBaud(int index) {
    // Also takes the -1 that a combo box reports when nothing is selected, and answers with the
    // default rate.
    return index >= 0 && index < COM_BAUD_COUNT ? kBauds[index].rate : kBauds[COM_DEFAULT_BAUD_INDEX].rate;
}
// 8 and any value outside the table share index 3, so the result is always a usable list position,
// unlike DataBitsPos with its -1.
int COM_DataBitsToIndex(uint32_t v) { return v >= 5 && v <= 7 ? static_cast<int>(v - 5) : 3; }
uint32_t COM_IndexToDataBits(int index) { return index >= 0 && index <= 2 ? static_cast<uint32_t>(index + 5) : 8; }
int COM_ParityToIndex(uint32_t v) { return v <= 4 ? static_cast<int>(v) : 0; }
uint32_t COM_IndexToParity(int index) { return index >= 0 && index <= 4 ? static_cast<uint32_t>(index) : 0; }
int COM_StopBitsToIndex(uint32_t v) { return v == 2 ? 1 : 0; }
uint32_t COM_IndexToStopBits(int index) { return index == 1 ? 2 : 0; }
int COM_HandshakeToIndex(uint32_t v) { return v <= 3 ? static_cast<int>(v) : 0; }
uint32_t COM_IndexToHandshake(int index) { return index >= 0 && index <= 3 ? static_cast<uint32_t>(index) : 0; }

// ---- Texts -----------------------------------------------------------------------
const wchar_t* COM_BaudText(uint32_t rate) { return kBauds[COM_BaudToIndex(rate)].text; }
const wchar_t* COM_DataBitsText(uint32_t v) {
    const int p = DataBitsPos(v);
    return p < 0 ? L"?" : kDataBitsTexts[p];
}
const wchar_t* COM_ParityText(uint32_t v) { return v <= 4 ? kParityTexts[v] : L"?"; }
const wchar_t* COM_ParityLetter(uint32_t v) { return v <= 4 ? kParityLetters[v] : L"?"; }
const wchar_t* COM_StopBitsText(uint32_t v) { return v == 0 ? L"1" : v == 2 ? L"2" : L"?"; }
const wchar_t* COM_HandshakeText(uint32_t v) { return v <= 3 ? kHandshakeTexts[v] : L"?"; }
const wchar_t* CENUM_StateText(int state) { return state >= 0 && state <= 3 ? kStateTexts[state] : L"?"; }

// ---- COM-port list ------------------------------------------------------------------
int CENUM_PortItemProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    auto* rec = static_cast<ComPortInfo*>(*slot);
    switch (op) {
    case LSTOP_CREATE: {
        if (!arg) {
            *slot = nullptr;
            // A null argument makes an empty item and counts as success; the other operations
            // therefore have to cope with a null record.
            return 1;
        }
        auto* copy = static_cast<ComPortInfo*>(std::malloc(sizeof(ComPortInfo)));
        // A flat copy is complete because the texts are arrays inside the record, not pointers.
        if (copy) std::memcpy(copy, arg, sizeof(ComPortInfo));
        *slot = copy;
        return copy != nullptr;
    }
    case LSTOP_FREE:
        std::free(rec);
        *slot = nullptr;
        return 1;
    case LSTOP_PRINT:
        if (!arg) return 0;
        if (!rec) {
            PLT_fprintf(static_cast<FILE*>(arg), "(null)");
        } else {
            PLT_fprintf(static_cast<FILE*>(arg), "COM%d %ls (%ls)", rec->port, rec->description,
                        CENUM_StateText(rec->state));
        }
        return 1;
    case LSTOP_COMPARE: {
        const auto* other = static_cast<const ComPortInfo*>(arg);
        // Empty items sort before records, and two empty ones are equal.
        if (!rec || !other) return rec ? 1 : other ? -1 : 0;
        return rec->port < other->port ? -1 : rec->port > other->port ? 1 : 0;
    }
    default:
        return 0;
    }
}

int CENUM_EnumPorts(ItemList* list, const wchar_t* filter) {
    if (!list) return 0;
    std::vector<PLT_SerialPortInfo> ports;
    // A failed enumeration and a machine without ports both give 0; callers can't tell them apart.
    if (PLT_EnumSerialPorts(ports, false) != 0) return 0;
    // One scratch record serves all ports. It lives on the heap because its two 1024-character
    // arrays are large for a stack frame.
    auto* rec = static_cast<ComPortInfo*>(std::calloc(1, sizeof(ComPortInfo)));
    if (!rec) return 0;
    int count = 0;
    for (const PLT_SerialPortInfo& p : ports) {
        // Clears the previous port's texts and state before the record is reused.
        std::memset(rec, 0, sizeof *rec);
        rec->port = p.comNumber;
        if (rec->port <= 0) continue;
        UTL_CopyTextW(rec->description, 1024, p.description);
        CopyMultiText(rec->hardwareIds, 1024, p.hardwareIds);
        // Filtering comes before the probe, so ports the caller did not ask for are not touched.
        if (filter && !Matches(rec->description, filter)) continue;
        rec->state = COM_SerialProbe(rec->port) ? CPS_VALID : CPS_IN_USE;
        // The list must copy the record, as CENUM_PortItemProc does, since rec is overwritten by
        // the next port and freed after the loop. The look at last->data leaves out an item whose
        // copy failed for lack of memory.
        if (LST_Append(list, rec) && list->last && list->last->data) ++count;
    }
    std::free(rec);
    // Sorts the whole list, including entries that were there before; the returned count covers
    // the new ones only.
    LST_Sort(list, 0);
    return count;
}

ItemList* CENUM_ListPortNumbers(int maxPort, int state) {
    // Created without an item procedure because the items are plain numbers stored in the pointer
    // itself; they must not be dereferenced or freed. The caller owns the returned list.
    ItemList* numbers = LST_Create(nullptr);
    if (!numbers) return nullptr;
    ItemList* ports = LST_Create(CENUM_PortItemProc);
    const int found = ports ? CENUM_EnumPorts(ports, nullptr) : 0;
    if (found == 0) {
        // The fallback probes at most 16 numbers, fewer when maxPort is smaller: maxPort 8 tries
        // COM1 to COM8.
        const int last = maxPort < 16 ? maxPort : 16;
        for (int n = 1; n <= last; ++n)
            if (COM_SerialProbe(n)) LST_Append(numbers, reinterpret_cast<void*>(static_cast<intptr_t>(n)));
    } else {
        for (ItemNode* node = ports->first; node; node = node->next) {
            const auto* rec = static_cast<const ComPortInfo*>(node->data);
            if (!rec || rec->port > maxPort || (state != 0 && rec->state != state)) continue;
            LST_Append(numbers, reinterpret_cast<void*>(static_cast<intptr_t>(rec->port)));
        }
    }
    LST_Destroy(ports);
    return numbers;
}

// Picks the lowest-numbered port that answered the probe, since the list is sorted. port and name
// may each be null and stay unwritten when nothing is found. name receives the description, not
// "COM%d", and length counts characters.
int CENUM_FindFreePort(const wchar_t* filter, int* port, wchar_t* name, int length) {
    ItemList* ports = LST_Create(CENUM_PortItemProc);
    if (!ports) return 0;
    CENUM_EnumPorts(ports, filter);
    int found = 0;
    for (ItemNode* node = ports->first; node && !found; node = node->next) {
        const auto* rec = static_cast<const ComPortInfo*>(node->data);
        if (!rec || rec->state != CPS_VALID) continue;
        found = 1;
        if (port) *port = rec->port;
        if (name && length > 0) UTL_CopyTextW(name, static_cast<size_t>(length), rec->description);
    }
    LST_Destroy(ports);
    return found;
}

int CENUM_FindPort(ItemList* list, int port, ComPortInfo* out) {
    if (!list) return 0;
    ItemListHold hold(list);
    for (ItemNode* node = list->first; node; node = node->next) {
        const auto* rec = static_cast<const ComPortInfo*>(node->data);
        if (rec && rec->port == port) {
            // Copied by value, so the caller's result does not depend on the list afterwards. A
            // null out makes this a plain test for presence.
            if (out) *out = *rec;
            return 1;
        }
    }
    return 0;
}

// Returns 0 also when no port is found; only a list that can't be created is an error.
int CENUM_PrintPorts(const wchar_t* filter) {
    ItemList* ports = LST_Create(CENUM_PortItemProc);
    if (!ports) return ERROR_OUTOFMEMORY;
    CENUM_EnumPorts(ports, filter);
    if (!ports->first) {
        PLT_fputws(L"No comport found.\n", stdout);
    } else {
        PLT_fputws(PLT_FormatW(L"%-6s  %-42s  %s\n", L"Port", L"Description", L"Status").c_str(), stdout);
        for (ItemNode* node = ports->first; node; node = node->next) {
            const auto* rec = static_cast<const ComPortInfo*>(node->data);
            if (!rec) continue;
            // Built first so that "COM" and the number are padded together as one six-character
            // column, in line with the heading.
            const std::wstring name = PLT_FormatW(L"COM%d", rec->port);
            PLT_fputws(PLT_FormatW(L"%-6s  %-42s  (%s)\n", name.c_str(), rec->description, CENUM_StateText(rec->state))
                           .c_str(),
                       stdout);
        }
    }
    std::fflush(stdout);
    LST_Destroy(ports);
    return 0;
}

int CENUM_QueryRegString(const wchar_t* deviceKey, const wchar_t* valueName, wchar_t** text) {
    if (!deviceKey || !valueName || !text) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    *text = nullptr;
    std::string path;
    if (!PLT_PathToUtf8((std::wstring(deviceKey) + L"/" + valueName).c_str(), path)) return 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        SetLastError(PLT_ErrnoToWin32(errno));
        return 0;
    }
    // Collected in blocks of up to 1024 bytes; once 65536 bytes are held, no more are added, which
    // bounds the memory used for an unexpectedly large file.
    std::string bytes;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < 65536) bytes.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    if (failed) {
        SetLastError(PLT_ErrnoToWin32(err));
        return 0;
    }
    // An attribute is one line of text; binary ones (descriptors, configs) are not texts.
    if (bytes.find('\0') != std::string::npos) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    // Trailing line ends are gone by now, so "9600\n" yields "9600"; an empty file yields an empty
    // text and still counts as success.
    const std::wstring wide = PLT_Utf8ToWide(bytes.c_str());
    auto* copy = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!copy) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
    *text = copy;
    return 1;
}

int CENUM_ReadPortNumber(const wchar_t* deviceKey, int* port) {
    if (!deviceKey || !port) return 0;
    std::wstring key(deviceKey);
    while (key.size() > 1 && key.back() == L'/') key.pop_back();
    // Takes the last path component: "/sys/class/tty/ttyUSB0" gives "ttyUSB0". Without a slash
    // rfind returns npos, npos + 1 wraps to 0, and the whole key is used, so a bare tty name works
    // too.
    const std::wstring base = key.substr(key.rfind(L'/') + 1);
    std::vector<PLT_SerialPortInfo> ports;
    if (PLT_EnumSerialPorts(ports, false) != 0) return 0;
    for (const PLT_SerialPortInfo& p : ports) {
        // A port matches by its full device path or by its tty name. The empty test keeps a port
        // without a tty name from matching a key whose last component is empty, such as "/".
        if (p.devicePath != key && (p.ttyName.empty() || p.ttyName != base)) continue;
        // The Windows "PortName" value: "COM" and a decimal digit.
        const std::wstring name = PLT_FormatW(L"COM%d", p.comNumber);
        // A negative number would format as "COM-1" and is refused here. The search ends with this
        // port, and *port stays as it was.
        if (name.size() < 4 || name.compare(0, 3, L"COM") != 0 || name[3] < L'0' || name[3] > L'9') return 0;
        *port = static_cast<int>(std::wcstol(name.c_str() + 3, nullptr, 10));
        return 1;
    }
    return 0;
}
