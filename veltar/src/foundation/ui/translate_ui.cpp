/*
 * Swaps the texts on dialogs and menus for their translations, with the text on display as the
 * lookup key. Windows go through TranslateWindow; menu items are read by ReadItem, both to
 * translate a menu in place and to search it for a command, which builds the path in the caller's
 * buffer as it walks down the submenus. The popup functions load or build a menu, track it and
 * destroy it before they return.
 */
#include "foundation/ui/translate_ui.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "foundation/ui/window_helpers.h"

namespace {

constexpr int kWindowTextChars = 500;
constexpr int kMenuTextChars = 500;
constexpr int kPathTextChars = 127;
// Tested on the control id: with 0x8064 a translation "Width" is shown as "Width:", while "Width?"
// stays as it is. An id of -1 has this bit set too.
constexpr UINT kColonBit = 0x8000;

bool EndsWithPunctuation(const std::wstring& text) {
    return !text.empty() && std::wcschr(L".?!:;", text.back()) != nullptr;
}

// The current text is the key, so the source text must still be showing; a second pass would look
// up the translation itself. Without a translation the window is left as it is and gets no colon
// either.
void TranslateWindow(HWND window, bool colonRule) {
    wchar_t cls[128] = L"";
    GetClassNameW(window, cls, 128);
    if (cls[0] != L'#' && wcscasecmp(cls, L"Static") != 0 && wcscasecmp(cls, L"Button") != 0) return;
    wchar_t text[kWindowTextChars + 1] = L"";
    if (GetWindowTextW(window, text, kWindowTextChars + 1) <= 0) return;
    const wchar_t* translated = TR_GetTextW(text);
    if (!translated) return;
    // Room for the translation is the buffer less the colon it may get.
    std::wstring shown(translated, wcsnlen(translated, kWindowTextChars - 1));
    // A caption that ends a sentence or a question ("What to export?", a
    // hint that ends with a full stop) takes no colon after it.
    if (colonRule && (static_cast<UINT>(GetDlgCtrlID(window)) & kColonBit) && !EndsWithPunctuation(shown))
        shown += L':';
    SetWindowTextW(window, shown.c_str());
}

BOOL CALLBACK TranslateChild(HWND child, LPARAM) {
    TranslateWindow(child, true);
    return TRUE;
}

// Reads an item's text (at most max characters), its id and submenu.
bool ReadItem(HMENU menu, int pos, int max, std::wstring* text, UINT* id, HMENU* sub, UINT* type) {
    std::vector<wchar_t> buf(static_cast<size_t>(max) + 1, L'\0');
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    mii.dwTypeData = buf.data();
    mii.cch = static_cast<UINT>(max + 1);
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(pos), TRUE, &mii)) return false;
    text->assign(buf.data());
    if (id) *id = mii.wID;
    if (sub) *sub = mii.hSubMenu;
    if (type) *type = mii.fType;
    return true;
}

// Appends text at *at, cut to the room left; false when nothing at all fits.
bool Put(wchar_t* buffer, int size, int* at, const wchar_t* text, bool mustFit) {
    // One place is kept for the terminator. With size 10 and *at 7 the room is 2: "Save" goes in
    // as "Sa", or with mustFit not at all.
    const int room = size - 1 - *at;
    const int n = static_cast<int>(std::wcslen(text));
    if (mustFit && room < n) return false;
    const int copy = n < room ? n : (room > 0 ? room : 0);
    std::wmemcpy(buffer + *at, text, static_cast<size_t>(copy));
    *at += copy;
    buffer[*at] = L'\0';
    return true;
}

enum class Walk { NotFound, Found, Failed };

// Depth-first search; at is the length of the path so far, and each item writes from there over
// what its sibling left. With " | " and size 12, File > Open takes 4, 3 and 4 characters, 11 plus
// the terminator; with size 6 the separator finds 1 place left and the search fails.
Walk FindPath(HMENU menu, UINT commandId, wchar_t* buffer, int size, int at, const wchar_t* separator) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        std::wstring text;
        UINT id = 0;
        HMENU sub = nullptr;
        if (!ReadItem(menu, i, kPathTextChars, &text, &id, &sub, nullptr)) continue;
        const wchar_t* shown = TR_GetTextW(text.c_str());
        if (!shown) shown = text.c_str();
        int pos = at;
        buffer[pos] = L'\0';
        if (id == commandId && !sub) {
            Put(buffer, size, &pos, shown, false);
            return Walk::Found;
        }
        if (!sub) continue;
        Put(buffer, size, &pos, shown, false);
        // A submenu can carry the wanted id itself; its path then ends with the separator.
        if (id == commandId) {
            return Put(buffer, size, &pos, separator, true) ? Walk::Found : Walk::Failed;
        }
        // Ends the whole search, later siblings included: Failed is passed up through the
        // recursion just as Found is.
        if (!Put(buffer, size, &pos, separator, true)) return Walk::Failed;
        const Walk inner = FindPath(sub, commandId, buffer, size, pos, separator);
        if (inner != Walk::NotFound) return inner;
    }
    buffer[at] = L'\0';
    return Walk::NotFound;
}

int Track(HWND owner, HMENU menu, int x, int y) {
    // Without TPM_RETURNCMD the result tells whether the call succeeded, not which item was
    // chosen.
    return TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
}

}  // namespace

void TR_TranslateDialog(HWND dialog) {
    if (!dialog) return;
    TranslateWindow(dialog, false);
    EnumChildWindows(dialog, TranslateChild, 0);
}

void TR_TranslateMenu(HMENU menu) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        std::wstring text;
        HMENU sub = nullptr;
        UINT type = 0;
        if (!ReadItem(menu, i, kMenuTextChars, &text, nullptr, &sub, &type)) continue;
        if (!(type & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW)) && !text.empty()) {
            if (const wchar_t* t = TR_GetTextW(text.c_str())) {
                std::wstring shown(t, wcsnlen(t, kMenuTextChars));
                MENUITEMINFOW mii{};
                mii.cbSize = sizeof mii;
                mii.fMask = MIIM_STRING;
                mii.dwTypeData = shown.data();
                SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mii);
            }
        }
        if (sub) TR_TranslateMenu(sub);
    }
}

int TR_ShowMenuPopup(HWND owner, HINSTANCE module, const wchar_t* menuName, int subMenu, int x, int y,
                     TR_MenuInitProc init, LPARAM user) {
    if (!owner) return 0;
    HMENU menu = LoadMenuW(module, menuName);
    if (!menu) return 0;
    // Done before init runs, so init sees translated texts and has to find its items by id or
    // position.
    TR_TranslateMenu(menu);
    HMENU sub = GetSubMenu(menu, subMenu);
    int result = 0;
    if (sub) {
        if (init) init(sub, user);
        result = Track(owner, sub, x, y);
    }
    // Destroys the submenu as well, so init must not keep the handle it was given.
    DestroyMenu(menu);
    return result;
}

int TR_ShowListPopup(HWND owner, int x, int y, const wchar_t* items, TR_TranslateProc translate) {
    return TR_ShowListPopupEx(owner, x, y, items, nullptr, translate);
}

int TR_ShowListPopupEx(HWND owner, int x, int y, const wchar_t* items, const wchar_t* state,
                       TR_TranslateProc translate) {
    if (!items || !*items) return 0;
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    const size_t stateLen = state ? std::wcslen(state) : 0;
    int appended = 0;
    size_t index = 0;
    // Each turn takes a text and the id string after it. An empty text ends the list, so a
    // separator needs a non-empty text too. index counts separators as well: for Copy, separator,
    // Paste the state "102" checks Copy and grays Paste.
    for (const wchar_t* p = items; *p; ++index) {
        const wchar_t* text = p;
        p += std::wcslen(p) + 1;
        const wchar_t* idText = p;
        // A last text with no id string gets id 0, and p stays on the terminator so that the loop
        // ends.
        if (*p) p += std::wcslen(p) + 1;
        const long id = std::wcstol(idText, nullptr, 10);
        if (id == -1) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ++appended;
            continue;
        }
        const wchar_t* shown = text;
        if (*text && translate) {
            if (const wchar_t* t = translate(text)) shown = t;
        }
        UINT flags = MF_STRING;
        switch (index < stateLen ? state[index] : L'0') {
            case L'1': flags |= MF_CHECKED; break;
            case L'2': flags |= MF_GRAYED; break;
            case L'3': flags |= MF_CHECKED | MF_GRAYED; break;
            default: break;
        }
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(id), shown);
        ++appended;
    }
    const int result = appended ? Track(owner, menu, x, y) : 0;
    DestroyMenu(menu);
    return result;
}

int TR_GetMenuPath(HMENU menu, UINT commandId, wchar_t* buffer, int size, const wchar_t* separator) {
    if (!menu || !buffer || size < 1) return 0;
    if (!separator) separator = L" | ";
    buffer[0] = L'\0';
    // Callers should go by the result: the buffer is empty when the command was not found, but
    // keeps the part built so far when a separator did not fit.
    return FindPath(menu, commandId, buffer, size, 0, separator) == Walk::Found ? 1 : 0;
}

int TR_ShowErrorCode(HWND owner, const wchar_t* text, DWORD code) {
    if (code == 0) return 0;
    // One buffer for every box, as the boxes come one at a time from the
    // user-interface thread.
    static wchar_t message[1024];
    TR_FormatErrorText(text, code, message, 1024);
    return MessageBoxW(owner, message, TR_FixedTextW(nullptr, "Error", L"Error"), MB_ICONERROR | MB_OK);
}
