// The clipboard: text formats shared with other programs through the
// desktop's clipboard (QClipboard), over the Win32 open/empty/set/close
// protocol and global memory blocks.
//
// The toolkit's clipboard lives on the GUI thread; from other threads, or
// before the GUI starts, a process-local store stands in.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/gui/dlg_internal.h"
#include "platform/gui/qt_windows.h"

namespace {

// The mutex covers a single call, while openThread marks an opening that spans several calls; 0
// means closed. Handles in blocks belong to this struct, so callers must not free them.
struct Clipboard {
    std::mutex lock;
    DWORD openThread = 0;
    HWND openWindow = nullptr;
    HWND owner = nullptr;
    bool emptied = false;        // EmptyClipboard ran during this opening
    std::wstring localText;      // without the toolkit
    bool localHasText = false;
    std::map<UINT, HGLOBAL> blocks;  // handed in or out, freed when replaced
};

Clipboard& Board() {
    // Allocated once and never destroyed, so calls made while static objects are torn down still
    // find a live mutex and map.
    static Clipboard* c = new Clipboard;
    return *c;
}

// The thread test comes first, so other threads never reach the toolkit's clipboard object.
bool UseToolkit() { return plt_gui::OnGuiThread() && QGuiApplication::clipboard(); }

bool IsOpenHere(Clipboard& c) { return c.openThread == GetCurrentThreadId(); }

void FreeBlocks(Clipboard& c) {
    for (auto& [format, h] : c.blocks) GlobalFree(h);
    c.blocks.clear();
}

// Returns false when there is no text, which differs from an empty text. Off the GUI thread the
// result is the last text written through WriteText, not what another program has copied since.
bool ReadText(std::wstring* out) {
    if (UseToolkit()) {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (!mime || !mime->hasText()) return false;
        *out = mime->text().toStdWString();
        return true;
    }
    Clipboard& c = Board();
    if (!c.localHasText) return false;
    *out = c.localText;
    return true;
}

// The local copy is written even when the toolkit is in use, so other threads can read text set on
// the GUI thread.
void WriteText(const std::wstring& text) {
    Clipboard& c = Board();
    c.localText = text;
    c.localHasText = true;
    if (UseToolkit()) QGuiApplication::clipboard()->setText(QString::fromStdWString(text));
}

// CF_TEXT carries UTF-8 here. Sizes include the terminator: "é" takes 2 + 1 = 3 bytes. Returns
// null when the allocation fails.
HGLOBAL TextBlock(const std::wstring& text, UINT format) {
    if (format == CF_UNICODETEXT) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        if (!h) return nullptr;
        auto* p = static_cast<wchar_t*>(GlobalLock(h));
        std::wmemcpy(p, text.c_str(), text.size() + 1);
        GlobalUnlock(h);
        return h;
    }
    const std::string utf8 = QString::fromStdWString(text).toStdString();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, utf8.size() + 1);
    if (!h) return nullptr;
    auto* p = static_cast<char*>(GlobalLock(h));
    std::memcpy(p, utf8.c_str(), utf8.size() + 1);
    GlobalUnlock(h);
    return h;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> lock(c.lock);
    // The thread that already holds the clipboard may open it again; this replaces the window, and
    // nothing is counted, so one close ends it.
    if (c.openThread && !IsOpenHere(c)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.openThread = GetCurrentThreadId();
    c.openWindow = owner;
    c.emptied = false;
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> lock(c.lock);
    if (!IsOpenHere(c)) {
        SetLastError(ERROR_INVALID_HANDLE);  // not open
        return FALSE;
    }
    // Owner and blocks stay, so handles already handed out outlive the closing until their block
    // is replaced or the clipboard emptied.
    c.openThread = 0;
    c.openWindow = nullptr;
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> lock(c.lock);
    if (!IsOpenHere(c)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    FreeBlocks(c);
    // Ownership passes here and not on opening, so a program that opens just to read leaves the
    // owner alone.
    c.owner = c.openWindow;
    c.emptied = true;
    c.localText.clear();
    c.localHasText = false;
    if (UseToolkit()) QGuiApplication::clipboard()->clear();
    return TRUE;
}

// Takes ownership of the block only on success; after a null return it is still the caller's.
HANDLE SetClipboardData(UINT format, HANDLE data) {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> lock(c.lock);
    if (!IsOpenHere(c)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (format != CF_UNICODETEXT && format != CF_TEXT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!data) {
        // Rendering on request is not offered.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const SIZE_T size = GlobalSize(data);
    auto* p = GlobalLock(data);
    if (!p) return nullptr;
    std::wstring text;
    if (format == CF_UNICODETEXT) {
        const auto* w = static_cast<const wchar_t*>(p);
        // Bounds the scan for text without a terminator. With a 4-byte wchar_t, a 10-byte block
        // gives 2 characters at most.
        const size_t max = size / sizeof(wchar_t);
        size_t n = 0;
        while (n < max && w[n]) ++n;
        text.assign(w, n);
    } else {
        const auto* s = static_cast<const char*>(p);
        size_t n = 0;
        while (n < size && s[n]) ++n;
        text = QString::fromUtf8(s, static_cast<qsizetype>(n)).toStdWString();
    }
    GlobalUnlock(data);
    WriteText(text);
    // The system owns the block from now on.
    for (UINT f : {static_cast<UINT>(CF_TEXT), static_cast<UINT>(CF_UNICODETEXT)}) {
        auto it = c.blocks.find(f);
        if (it != c.blocks.end()) {
            // Setting the same handle again must not free it, as it is stored anew below. Both
            // formats are dropped because either would hold the old text.
            if (it->second != data) GlobalFree(it->second);
            c.blocks.erase(it);
        }
    }
    c.blocks[format] = data;
    return data;
}

HANDLE GetClipboardData(UINT format) {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> lock(c.lock);
    if (!IsOpenHere(c)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (format != CF_UNICODETEXT && format != CF_TEXT) return nullptr;
    std::wstring text;
    if (!ReadText(&text)) return nullptr;
    // A block of ours is handed out again while it still says the same.
    auto it = c.blocks.find(format);
    if (it != c.blocks.end()) {
        // The desktop's text may have changed since the block was made, so its contents are
        // compared before reuse. A block that cannot be locked counts as different.
        HGLOBAL h = it->second;
        bool same = false;
        if (auto* p = GlobalLock(h)) {
            if (format == CF_UNICODETEXT)
                same = text == std::wstring(static_cast<const wchar_t*>(p), wcsnlen(static_cast<const wchar_t*>(p), GlobalSize(h) / sizeof(wchar_t)));
            else
                same = QString::fromStdWString(text).toStdString() == std::string(static_cast<const char*>(p), strnlen(static_cast<const char*>(p), GlobalSize(h)));
            GlobalUnlock(h);
        }
        if (same) return h;
        GlobalFree(h);
        c.blocks.erase(it);
    }
    HGLOBAL h = TextBlock(text, format);
    // Remembered so that a later replacement or emptying frees it.
    if (h) c.blocks[format] = h;
    return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    if (format != CF_UNICODETEXT && format != CF_TEXT) return FALSE;
    Clipboard& c = Board();
    std::lock_guard<std::mutex> lock(c.lock);
    std::wstring text;
    return ReadText(&text) ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
    Clipboard& c = Board();
    std::lock_guard<std::mutex> lock(c.lock);
    // The owner may have been destroyed since it emptied the clipboard.
    return IsWindow(c.owner) ? c.owner : nullptr;
}

// One stored text serves both CF_UNICODETEXT and CF_TEXT, hence 2 or nothing.
int CountClipboardFormats() { return IsClipboardFormatAvailable(CF_UNICODETEXT) ? 2 : 0; }
