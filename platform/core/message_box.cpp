// Message boxes through an installable handler.
#include "platform/core/message_box.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/core/plt_files.h"

namespace {

// Never null, because the setter swaps NULL for the default, so MessageBoxW calls whatever it
// loads without a check.
std::atomic<PLT_MessageBoxHandler> g_handler{PLT_DefaultMessageBoxHandler};

// The buttons of each MB_ type, in the order they stand in the box.
struct ButtonSet {
    int ids[3];
    int count;
};
// Indexed by the low four bits of the type, so the rows must stay in the order of the MB_ values 0
// to 6.
constexpr ButtonSet kButtons[] = {
    {{IDOK}, 1},                            // MB_OK
    {{IDOK, IDCANCEL}, 2},                  // MB_OKCANCEL
    {{IDABORT, IDRETRY, IDIGNORE}, 3},      // MB_ABORTRETRYIGNORE
    {{IDYES, IDNO, IDCANCEL}, 3},           // MB_YESNOCANCEL
    {{IDYES, IDNO}, 2},                     // MB_YESNO
    {{IDRETRY, IDCANCEL}, 2},               // MB_RETRYCANCEL
    {{IDCANCEL, IDTRYAGAIN, IDCONTINUE}, 3} // MB_CANCELTRYCONTINUE
};
constexpr UINT kButtonSets = sizeof(kButtons) / sizeof(kButtons[0]);

}  // namespace

int PLT_MessageBoxDefaultButton(UINT type) {
    const UINT set = type & MB_TYPEMASK;
    if (set >= kButtonSets) return 0;
    // MB_YESNO | MB_DEFBUTTON2 gives index 1 and so IDNO; with MB_DEFBUTTON3 index 2 is past the
    // two buttons and IDYES is answered.
    const int index = static_cast<int>((type & MB_DEFMASK) >> 8);
    const ButtonSet& b = kButtons[set];
    return b.ids[index < b.count ? index : 0];
}

int PLT_DefaultMessageBoxHandler(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    // One write per box, so boxes from several threads do not interleave.
    const std::string line = PLT_WideToUtf8(caption) + ": " + PLT_WideToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return PLT_MessageBoxDefaultButton(type);
}

PLT_MessageBoxHandler PLT_SetMessageBoxHandler(PLT_MessageBoxHandler handler) {
    // One atomic exchange, so concurrent installers each get the handler they really replaced. A
    // box already running in the old handler may outlast this call.
    return g_handler.exchange(handler ? handler : PLT_DefaultMessageBoxHandler);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Values 7 to 15 fit the mask but have no row in kButtons.
    if ((type & MB_TYPEMASK) >= kButtonSets) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    return g_handler.load()(owner, text ? text : L"", caption ? caption : L"Error", type);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    const std::wstring wideText = PLT_Utf8ToWide(text ? text : "");
    // Null is passed on so that MessageBoxW puts in "Error"; an empty caption stays empty.
    if (!caption) return MessageBoxW(owner, wideText.c_str(), nullptr, type);
    const std::wstring wideCaption = PLT_Utf8ToWide(caption);
    return MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), type);
}

namespace {
std::atomic<PLT_MessageBeepHook> g_beepHook{nullptr};
}  // namespace

PLT_MessageBeepHook PLT_SetMessageBeepHook(PLT_MessageBeepHook hook) { return g_beepHook.exchange(hook); }

BOOL MessageBeep(UINT type) {
    // Loaded once into a local, so a hook cleared by another thread cannot turn null between the
    // test and the call.
    if (PLT_MessageBeepHook hook = g_beepHook.load()) hook(type);
    return TRUE;
}
