/*
 * Asks the user for a path through the common dialogs and feeds status bars, dropped files and
 * window texts. Both dialogs fill one Prepared, whose OPENFILENAMEW points into its own buffers,
 * run the dialog on it and copy the result out only after success. Filter indexes count from 0
 * outside and from 1 inside the dialog, so they are converted on the way in and again on the way
 * out. The status functions end in messages to the control: widths are computed from a text spec,
 * and formatted text goes through GUI_SetStatusText.
 */
#include "foundation/ui/file_dialogs.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "platform/core/plt_printf.h"

namespace {

constexpr int kPathChars = MAX_PATH;
constexpr int kFilterChars = 2048;
constexpr int kStatusChars = 260;

// The later of the last '/' and the last '\\', so mixed paths work; null when the text has
// neither.
const wchar_t* LastSeparator(const wchar_t* s) {
    const wchar_t* slash = std::wcsrchr(s, L'/');
    const wchar_t* back = std::wcsrchr(s, L'\\');
    return slash > back ? slash : back;
}

// Cuts a short extension, so that the dialog proposes the bare name and
// adds the chosen filter's own.
void CutShortExtension(wchar_t* file) {
    wchar_t* dot = std::wcsrchr(file, L'.');
    // A dot before the last separator belongs to a folder name: "/v1.2/report" stays whole.
    if (!dot || dot < LastSeparator(file)) return;
    // The length counts the dot, so extensions of up to four characters go: "a.html" becomes "a",
    // while "a.backup" is kept.
    if (std::wcslen(dot) < 6) *dot = L'\0';
}

// Everything one dialog call needs to keep alive. After Prepare, ofn holds pointers into the other
// members, so the object must not be copied or moved, nor its strings changed, until the dialog
// has returned.
struct Prepared {
    wchar_t file[kPathChars] = L"";
    wchar_t filter[kFilterChars] = L"";
    std::wstring folder;
    std::wstring defExt;
    OPENFILENAMEW ofn{};
};

// Expects p.file to be filled already, since it trims the proposed name in place. Flags are left
// to the caller.
void Prepare(Prepared& p, HINSTANCE instance, HWND owner, const wchar_t* initialFolder, UINT filterId,
             const int* filterIndex) {
    CutShortExtension(p.file);
    UTL_LoadFileFilter(instance, filterId, p.filter, TR_GetTextW);
    // The dialog counts filters from 1; a missing or negative index selects the first.
    const DWORD index = filterIndex && *filterIndex >= 0 ? static_cast<DWORD>(*filterIndex) + 1 : 1;
    // The list alternates names and patterns, so the pattern of filter i is item 2 * (i - 1) + 1:
    // a caller's index of 1 gives filter 2 and item 3. From "*.txt" the loop leaves "txt"; "*.*"
    // leaves nothing, and then no default extension is set.
    if (const wchar_t* pattern = UTL_MultiStrItemW(p.filter, static_cast<int>(2 * (index - 1) + 1))) {
        while (*pattern == L'*' || *pattern == L'.') ++pattern;
        p.defExt = pattern;
    }
    if (initialFolder) p.folder = initialFolder;
    OPENFILENAMEW& o = p.ofn;
    o.lStructSize = sizeof o;
    o.hwndOwner = owner;
    o.hInstance = instance;
    o.lpstrFilter = p.filter;
    o.nFilterIndex = index;
    o.lpstrFile = p.file;
    o.nMaxFile = kPathChars;
    o.lpstrInitialDir = p.folder.empty() ? nullptr : p.folder.c_str();
    o.lpstrDefExt = p.defExt.empty() ? nullptr : p.defExt.c_str();
}

void GiveBackIndex(const Prepared& p, int* filterIndex) {
    // nFilterIndex is 0 when no listed filter applies; that is reported as the first one rather
    // than as -1.
    if (filterIndex) *filterIndex = p.ofn.nFilterIndex > 0 ? static_cast<int>(p.ofn.nFilterIndex) - 1 : 0;
}

}  // namespace

int FDLG_ShowSaveDialog(HINSTANCE instance, HWND owner, void*, const wchar_t* initialFolder, const wchar_t* proposed,
                        UINT filterId, int* filterIndex, wchar_t** path) {
    if (!path) return 0;
    Prepared p;
    if (proposed) UTL_CopyFieldW(p.file, kPathChars, proposed);
    Prepare(p, instance, owner, initialFolder, filterId, filterIndex);
    p.ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN | OFN_LONGNAMES;
    if (!GetSaveFileNameW(&p.ofn)) return 0;
    wchar_t* copy = static_cast<wchar_t*>(std::malloc((std::wcslen(p.file) + 1) * sizeof(wchar_t)));
    // Leaving before GiveBackIndex keeps the caller's index unchanged when memory runs out.
    if (!copy) return 0;
    std::wcscpy(copy, p.file);
    GiveBackIndex(p, filterIndex);
    *path = copy;
    return 1;
}

int FDLG_ShowOpenDialog(HINSTANCE instance, HWND owner, void*, const wchar_t* initialFolder, const wchar_t* proposed,
                        UINT filterId, int* filterIndex, wchar_t* path) {
    if (!path) return 0;
    Prepared p;
    // Declared out here because initialFolder may point into it until Prepare has copied the
    // folder.
    std::wstring folderOfProposed;
    if (proposed && UTL_CheckPath(proposed, 1)) UTL_CopyFieldW(p.file, kPathChars, proposed);
    // A folder given by the caller wins; only without one is it taken from the proposed path:
    // "/data/a.txt" gives "/data".
    if (!initialFolder && proposed && UTL_CheckPath(proposed, 0)) {
        if (const wchar_t* sep = LastSeparator(proposed)) {
            folderOfProposed.assign(proposed, static_cast<size_t>(sep - proposed));
            // For "/a.txt" the part before the separator is empty, which means the root.
            if (folderOfProposed.empty()) folderOfProposed = L"/";
            initialFolder = folderOfProposed.c_str();
        }
    }
    Prepare(p, instance, owner, initialFolder, filterId, filterIndex);
    p.ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_LONGNAMES | OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&p.ofn)) return 0;
    GiveBackIndex(p, filterIndex);
    // On cancel neither path nor the index is touched. The caller's buffer must hold MAX_PATH
    // characters.
    UTL_CopyTextW(path, kPathChars, p.file);
    return 1;
}

int FDLG_ForEachDroppedFile(HDROP drop, FDLG_DropProc proc, LPARAM value, LPARAM user) {
    int accepted = 0;
    if (proc) {
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The buffer lives for one round only, so proc must copy a path it wants to keep.
            wchar_t path[kPathChars] = L"";
            const UINT n = DragQueryFileW(drop, i, path, kPathChars);
            if (proc(path, static_cast<int>(std::wcslen(path) < n ? std::wcslen(path) : n), value, user)) ++accepted;
        }
    }
    // Done even without a proc, so the handle is released on every call and must not be used
    // afterwards.
    DragFinish(drop);
    return accepted;
}

// Two passes: the first sorts the fields into fixed widths and weights, the second adds them up to
// right edges. With "100:*:2*", a 700 pixel window and scale 1, 600 pixels are left for weights 1
// and 2, giving widths 100, 200 and 400 and the edges 100, 300, -1.
void GUI_SetStatusParts(HWND dialog, int statusId, int parts, const char* spec) {
    if (parts <= 0) parts = 1;
    if (parts > 255) parts = 255;
    RECT r{};
    GetWindowRect(dialog, &r);
    const int width = r.right - r.left;
    double scale = 1.0;
    UTL_GetScreenScale(&scale, nullptr);
    std::vector<int> fixed(static_cast<size_t>(parts), 0), weight(static_cast<size_t>(parts), 0);
    const char* field = spec ? spec : "";
    int totalFixed = 0, totalWeight = 0;
    for (int i = 0; i < parts; ++i) {
        const char* end = field ? std::strchr(field, ':') : nullptr;
        const std::string text = field ? std::string(field, end ? static_cast<size_t>(end - field) : std::strlen(field))
                                       : std::string();
        if (!text.empty()) {
            const int n = static_cast<int>(std::atoi(text.c_str()) * scale);
            int w = 0;
            // atoi reads a lone '*' as 0, which is raised to weight 1. A negative number without a
            // star is a weight too: "-3" acts like "3*".
            if (text.find('*') != std::string::npos) w = n < 1 ? 1 : n;
            else if (n < 0) w = -n;
            if (w) {
                weight[static_cast<size_t>(i)] = w;
                totalWeight += w;
            } else {
                fixed[static_cast<size_t>(i)] = n;
                totalFixed += n;
            }
        }
        // Once the spec runs out, field stays null and the remaining parts get width 0.
        field = end ? end + 1 : nullptr;
    }
    const int room = width - totalFixed;
    std::vector<int> edges(static_cast<size_t>(parts));
    int x = 0;
    for (int i = 0; i < parts; ++i) {
        const size_t k = static_cast<size_t>(i);
        // totalWeight cannot be 0 here, as a part with a weight has added to it.
        x += weight[k] ? MulDiv(room, weight[k], totalWeight) : fixed[k];
        edges[k] = x;
    }
    // An edge of -1 tells the control to extend the part to its right border, which also absorbs
    // rounding.
    edges[static_cast<size_t>(parts - 1)] = -1;
    SendDlgItemMessageW(dialog, statusId, SB_SETPARTS, static_cast<WPARAM>(parts),
                        reinterpret_cast<LPARAM>(edges.data()));
}

LRESULT GUI_SetStatusText(HWND dialog, int statusId, int part, const wchar_t* text) {
    return SendDlgItemMessageW(dialog, statusId, SB_SETTEXTW, static_cast<WPARAM>(part),
                               reinterpret_cast<LPARAM>(text));
}

LRESULT GUI_StatusPrintf(HWND dialog, int statusId, int part, const wchar_t* format, ...) {
    wchar_t text[kStatusChars] = L"";
    if (format) {
        va_list args;
        va_start(args, format);
        PLT_vsnwprintf(text, kStatusChars - 1, format, args);
        va_end(args);
        // Ends the text even if the formatter filled its whole range. A null format clears the
        // part.
        text[kStatusChars - 1] = L'\0';
    }
    return GUI_SetStatusText(dialog, statusId, part, text);
}

int GUI_AppendWindowText(HWND window, const wchar_t* text) {
    if (!window || !text) return 0;
    const int len = GetWindowTextLengthW(window);
    const size_t add = std::wcslen(text);
    auto* buf = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(len) + add + 1) * sizeof(wchar_t)));
    if (!buf) return 0;
    // The count includes the terminator, hence len + 1.
    GetWindowTextW(window, buf, len + 1);
    buf[len] = L'\0';
    std::wcscat(buf, text);
    SetWindowTextW(window, buf);
    std::free(buf);
    return 1;
}

int GUI_AppendColon(HWND window) { return GUI_AppendWindowText(window, L":"); }
