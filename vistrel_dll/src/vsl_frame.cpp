// The library as a deliverable: its module instance, the class registration
// export and what every class does alike (class record, notifications).
#include "platform/core/resources.h"
#include "vistrel_dll/src/vsl_internal.h"
#include "vistrel_dll/src/vsl_small.h"
#include "vistrel_res.h"

namespace {

// The classes in the order they are registered. A class whose source file
// does not exist yet has no register function: its bit is accepted and
// nothing is registered for it.
struct ClassEntry {
    uint32_t bit;
    ATOM (*registerClass)(HINSTANCE);
};

constexpr ClassEntry kClasses[] = {
    {VSLR_TABLE, TBL_RegisterClass},
    {VSLR_GRAPH, GRAPH_Register},
    {VSLR_RECTS, RECTS_Register},
    {VSLR_LOOPEDIT, LOOP_Register},
    {VSLR_STATIC, STATIC_Register},
    {VSLR_SPLITTER, SPLIT_Register},
    {VSLR_FCVIEW, FCVIEW_Register},
};

const int g_anchor = 0;

}  // namespace

HINSTANCE VSL_LibraryInstance() {
    // The module that holds this code: the library's own, so its cursors and
    // icons are found whoever registered the classes.
    // Registering here also keeps the resource tables in programs that link
    // the library's objects from a static archive.
    static const HINSTANCE instance = (PLT_RegisterResources_vistrel(), PLT_ModuleFromAddress(&g_anchor));
    return instance;
}

VSL_EXPORT int VSL_RegisterVistrelCtrls(HINSTANCE instance, uint32_t mask) {
    for (const ClassEntry& entry : kClasses) {
        if (!(mask & entry.bit) || !entry.registerClass) continue;
        if (!entry.registerClass(instance)) return 0;
    }
    return 1;
}

ATOM VSL_RegisterClass(HINSTANCE instance, LPCWSTR className, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = className;
    return RegisterClassExW(&wc);
}

BOOL VSL_CanNotify(HWND control) {
    return (GetWindowLongW(control, GWL_STYLE) & VSLS_NOTIFY) != 0;
}

LRESULT VSL_SendNotifyRecord(HWND control, int code, NMHDR* record) {
    const int id = GetWindowLongW(control, GWL_ID);
    record->hwndFrom = control;
    record->idFrom = static_cast<UINT_PTR>(id);
    record->code = static_cast<UINT>(code);
    return SendMessageW(GetParent(control), WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(record));
}

LRESULT VSL_SendNotify(HWND control, int code, int value1, int value2) {
    VslNotify n{};
    n.value1 = value1;
    n.value2 = value2;
    return VSL_SendNotifyRecord(control, code, &n.hdr);
}

int VSL_ScaleX(HDC dc, int value) { return MulDiv(value, GetDeviceCaps(dc, LOGPIXELSX), 96); }

int VSL_ScaleY(HDC dc, int value) { return MulDiv(value, GetDeviceCaps(dc, LOGPIXELSY), 96); }

int VSL_PenWidth(HDC dc, double width) {
    return static_cast<int>(GetDeviceCaps(dc, LOGPIXELSX) * width / 96 + 0.5);
}
