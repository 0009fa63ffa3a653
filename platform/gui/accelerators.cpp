// Accelerator tables and TranslateAcceleratorW.
//
// The program's loop calls TranslateAcceleratorW before IsDialogMessageW and
// TranslateMessage, so a key that is an accelerator never becomes a
// character, a dialog key or a menu mnemonic: Alt+L of a table wins over the
// "&L" of a menu title, as on Windows.
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/gui/dlg_internal.h"

// Keeps accelerator tables as heap objects whose addresses serve as handles, and turns matching
// key messages into WM_COMMAND. Creating or loading a table enters its handle in a process-wide
// set, and the other table calls look a handle up there under one mutex before reading through it.
// Translation works on a copy of the entries, because it sends messages while it runs. VkKeyScanW
// stands apart and maps characters to US-layout keys without any table.
struct HACCEL__ {
    std::vector<ACCEL> entries;
};

namespace {

std::mutex g_lock;
// Lookups compare only the pointer value, so a null or unknown handle is rejected without being
// dereferenced.
std::set<HACCEL> g_tables;

bool Valid(HACCEL h) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_tables.count(h) > 0;
}

HACCEL Make(std::vector<ACCEL> entries) {
    auto* t = new HACCEL__{std::move(entries)};
    std::lock_guard<std::mutex> lock(g_lock);
    g_tables.insert(t);
    return t;
}

}  // namespace

HACCEL CreateAcceleratorTableW(LPACCEL entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Make(std::vector<ACCEL>(entries, entries + count));
}

// Each call builds a new table, to be released with DestroyAcceleratorTable. A resource with no
// entries still gives a valid, empty table, whereas CreateAcceleratorTableW refuses a count of
// zero.
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
    auto res = static_cast<const PLT_ResAccelTable*>(PLT_FindResource(instance, RT_ACCELERATOR, name));
    if (!res) return nullptr;
    std::vector<ACCEL> entries;
    for (WORD i = 0; i < res->count; ++i)
        entries.push_back(ACCEL{res->entries[i].fVirt, res->entries[i].key, res->entries[i].cmd});
    return Make(std::move(entries));
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Erasing first claims the table: a second destroy of the same handle finds nothing and
        // fails here instead of deleting twice.
        if (!g_tables.erase(table)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete table;
    return TRUE;
}

int CopyAcceleratorTableW(HACCEL table, LPACCEL entries, int count) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_tables.count(table)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const int total = static_cast<int>(table->entries.size());
    // Without a buffer the answer is the full entry count, so a caller can size one. Otherwise it
    // is the number copied: 5 entries with count 3 give 3, a negative count gives 0.
    if (!entries) return total;
    const int n = std::min(total, std::max(0, count));
    for (int i = 0; i < n; ++i) entries[i] = table->entries[static_cast<size_t>(i)];
    return n;
}

int TranslateAcceleratorW(HWND hwnd, HACCEL table, LPMSG msg) {
    if (!msg || !Valid(table)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const UINT m = msg->message;
    const bool keyDown = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    const bool character = m == WM_CHAR || m == WM_SYSCHAR;
    if (!keyDown && !character) return 0;
    // Alt comes from the message itself (its context bit), so a key read
    // from the queue after Alt was let go still counts as Alt+key.
    const bool alt = (msg->lParam & (1 << 29)) != 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    // Copied so that the lock is free during the SendMessageW calls below: a window procedure may
    // use or destroy tables, and g_lock is not recursive.
    std::vector<ACCEL> entries;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        entries = table->entries;
    }
    // The first match decides, since every path after it returns; a later duplicate of the same
    // key is not reached.
    for (const ACCEL& a : entries) {
        bool match;
        if (a.fVirt & FVIRTKEY) {
            // Modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
            match = keyDown && a.key == static_cast<WORD>(msg->wParam) && bool(a.fVirt & FALT) == alt &&
                    bool(a.fVirt & FCONTROL) == ctrl && bool(a.fVirt & FSHIFT) == shift;
        } else {
            // Ctrl and Shift are not compared, because the character already reflects them.
            match = character && a.key == static_cast<WORD>(msg->wParam) && bool(a.fVirt & FALT) == alt;
        }
        if (!match) continue;
        if (!IsWindow(hwnd)) return 0;
        HMENU menu = GetMenu(hwnd);
        if (menu) {
            // Sent before the state is read, so the program can gray or enable items first. A
            // negative state does not block the command.
            SendMessageW(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
            const int state = plt_dlg::MenuCommandState(menu, a.cmd);
            // A grayed command is swallowed, not sent.
            if (state >= 0 && (state & (MF_GRAYED | MF_DISABLED))) return 1;
        }
        if (!IsWindowEnabled(hwnd)) return 1;
        // The high word 1 marks an accelerator: command 0x0123 arrives as wParam 0x00010123.
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

// The low byte of the result is the virtual key, the high byte the modifiers (1 Shift, 2 Ctrl):
// 'a' gives 0x41, 'A' gives 0x141, '!' gives 0x131.
SHORT VkKeyScanW(WCHAR ch) {
    if (ch >= L'a' && ch <= L'z') return static_cast<SHORT>(ch - L'a' + 'A');
    if (ch >= L'A' && ch <= L'Z') return static_cast<SHORT>(0x100 | ch);
    if (ch >= L'0' && ch <= L'9') return static_cast<SHORT>(ch);
    struct Key {
        WCHAR ch;
        BYTE vk;
        BYTE shift;
    };
    // The US layout.
    static const Key keys[] = {
        {L' ', VK_SPACE, 0},      {L'\r', VK_RETURN, 0},    {L'\t', VK_TAB, 0},       {L'\b', VK_BACK, 0},
        {27, VK_ESCAPE, 0},       {L';', VK_OEM_1, 0},      {L':', VK_OEM_1, 1},      {L'=', VK_OEM_PLUS, 0},
        {L'+', VK_OEM_PLUS, 1},   {L',', VK_OEM_COMMA, 0},  {L'<', VK_OEM_COMMA, 1},  {L'-', VK_OEM_MINUS, 0},
        {L'_', VK_OEM_MINUS, 1},  {L'.', VK_OEM_PERIOD, 0}, {L'>', VK_OEM_PERIOD, 1}, {L'/', VK_OEM_2, 0},
        {L'?', VK_OEM_2, 1},      {L'`', VK_OEM_3, 0},      {L'~', VK_OEM_3, 1},      {L'[', VK_OEM_4, 0},
        {L'{', VK_OEM_4, 1},      {L'\\', VK_OEM_5, 0},     {L'|', VK_OEM_5, 1},      {L']', VK_OEM_6, 0},
        {L'}', VK_OEM_6, 1},      {L'\'', VK_OEM_7, 0},     {L'"', VK_OEM_7, 1},      {L'!', '1', 1},
        {L'@', '2', 1},           {L'#', '3', 1},           {L'$', '4', 1},           {L'%', '5', 1},
        {L'^', '6', 1},           {L'&', '7', 1},           {L'*', '8', 1},           {L'(', '9', 1},
        {L')', '0', 1},
    };
    // Searched before the control range, so tab (9) is the Tab key and not Ctrl+I, while 1 falls
    // through to Ctrl+A, 0x241.
    for (const Key& k : keys)
        if (k.ch == ch) return static_cast<SHORT>((k.shift << 8) | k.vk);
    // Control characters are Ctrl and a letter.
    if (ch >= 1 && ch <= 26) return static_cast<SHORT>(0x200 | ('A' + ch - 1));
    return -1;
}
