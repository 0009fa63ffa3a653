// The window table, window classes, window words and properties, creation
// and destruction, and the default window procedure.
//
// One lock guards the table and every window's fields; it is never held
// while a window procedure runs, since procedures call back into all of this.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <deque>
#include <exception>
#include <type_traits>
#include <unordered_map>

#include "platform/core/window_internal.h"

using plt_wm::Window;
using plt_wm::WndClass;

namespace {

// Handle value = generation << 16 | slot. Values stay within 31 bits, as
// Windows keeps them, so code that stores a handle in a 32-bit field still
// works. A freed slot goes to the back of a long free list and gets a new
// generation, so a stale handle finds nothing for a very long time.
constexpr uint32_t kMaxSlots = 0xFFFF;
// The largest generation that keeps a handle within 31 bits: 0x7FFF << 16 | 0xFFFF is 0x7FFFFFFF,
// the limit Resolve checks.
constexpr uint32_t kMaxGeneration = 0x7FFF;
// A freed slot is reused only while more than this many slots are free, so at least 1024 later
// frees lie behind it. Since a slot also has 0x7FFF generations, over 33 million windows must go
// before a handle value comes round again, unless the table has grown to its full size.
constexpr size_t kReuseAfterFree = 1024;

// One entry of the table. The generation belongs to the slot and outlives the window, which is how
// a handle to the previous occupant is told from a handle to the present one.
struct Slot {
    uint32_t generation = 1;
    std::shared_ptr<Window> window;
};

// All shared state of the window layer. The lock is a plain mutex, so a function that takes it
// must not call another that does, such as LookupWindow or WindowOrFail. Helpers that expect it to
// be held already say so.
struct WindowTable {
    std::mutex lock;
    std::vector<Slot> slots{1};  // slot 0 is never used
    std::deque<uint32_t> freeSlots;
    // Windows now in the table, counted up by CreateWindowExW and down by ReleaseWindow.
    size_t live = 0;
    // Gives each window a number that grows with creation and is never reused, unlike slots.
    // Creation order is derived from it.
    uint64_t nextSerial = 1;
    std::vector<std::shared_ptr<WndClass>> classes;
    // Atoms run from 0xC000 to 0xFFFE and are not handed out again after a class is unregistered,
    // so 16383 registrations are possible in one run.
    ATOM nextAtom = 0xC000;
};

// Never destroyed: threads may still end (and drop their windows) while the
// process exits.
WindowTable& Table() {
    static WindowTable* table = new WindowTable;
    return *table;
}

// Hooks are atomic because they are read without the table lock. Callers load one into a local
// before testing it, so a hook cleared in between cannot become a null call.
std::atomic<PLT_WindowLifeHook> g_lifeHook{nullptr};
std::atomic<PLT_DefWindowProcHook> g_defProcHook{nullptr};

// Slot 5 in generation 2 gives 0x00020005.
HWND MakeHandle(uint32_t slot, uint32_t generation) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>((generation << 16) | slot));
}

// Called with the table lock held.
std::shared_ptr<Window> Resolve(HWND hwnd) {
    // Turns a handle back into its window, or null if it is stale, out of range or never existed.
    // For 0x00020005 it looks in slot 5 and accepts the window only if that slot is still in
    // generation 2.
    const uintptr_t value = reinterpret_cast<uintptr_t>(hwnd);
    // Special values such as HWND_MESSAGE, which is -3, exceed 31 bits as unsigned numbers and are
    // refused here.
    if (value == 0 || value > 0x7FFFFFFF) return nullptr;
    const uint32_t slot = value & 0xFFFF;
    const uint32_t generation = static_cast<uint32_t>(value >> 16);
    WindowTable& t = Table();
    if (slot == 0 || slot >= t.slots.size()) return nullptr;
    Slot& s = t.slots[slot];
    // Generations start at 1, so a small integer passed as a handle has generation 0 and matches
    // no slot.
    if (s.generation != generation || !s.window) return nullptr;
    return s.window;
}

// Class and property names compare without regard to case, so both the stored and the sought name
// go through this. The mapping is character by character and follows the current C locale.
std::wstring Fold(LPCWSTR text) {
    std::wstring out;
    for (; *text; ++text) out.push_back(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*text))));
    return out;
}

// Property and class names may be atoms.
std::wstring NameKey(LPCWSTR name) {
    // An atom is turned into text, for example 0xC001 into "#49153", so that atoms and strings can
    // share one key type in the property list.
    if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name));
    return Fold(name);
}

// Called with the table lock held.
std::shared_ptr<WndClass> FindClass(HINSTANCE instance, LPCWSTR name) {
    auto& classes = Table().classes;
    if (!name) return nullptr;
    if (IS_INTRESOURCE(name)) {
        // An atom is unique across all classes, so the instance plays no part in this search.
        const ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (auto& c : classes)
            if (c->atom == atom) return c;
        return nullptr;
    }
    const std::wstring folded = Fold(name);
    // A class of the caller's own instance is tried first, so it wins over a global class of the
    // same name.
    for (auto& c : classes)
        if (c->instance == instance && c->folded == folded) return c;
    // Next come classes usable from any instance: those marked CS_GLOBALCLASS and those registered
    // with a null instance.
    for (auto& c : classes)
        if ((c->style & CS_GLOBALCLASS || !c->instance) && c->folded == folded) return c;
    // One module here: a null instance finds a class of any instance.
    if (!instance)
        for (auto& c : classes)
            if (c->folded == folded) return c;
    return nullptr;
}

// Called with the table lock held. Windows in creation order: the children
// of parent, or the top-level (or message-only) windows when parent is null.
std::vector<std::shared_ptr<Window>> Siblings(const Window* parent, bool messageOnly) {
    std::vector<std::shared_ptr<Window>> out;
    if (parent) {
        // Handles are appended to children as windows are created, so this list is already in
        // creation order and needs no sort.
        for (HWND h : parent->children)
            if (auto w = Resolve(h)) out.push_back(std::move(w));
        return out;
    }
    for (auto& s : Table().slots)
        if (s.window && !s.window->parent && s.window->messageOnly == messageOnly) out.push_back(s.window);
    // Slots are reused, so the position in the table says nothing about age. A window in slot 3
    // may be younger than one in slot 900; the serial decides.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->serial < b->serial; });
    return out;
}

// Called with the table lock held.
void CollectDescendants(const Window& w, std::vector<std::shared_ptr<Window>>& out) {
    // Adds each child directly before its own children, so a parent precedes all its descendants
    // in the result. DestroyWindow relies on this to walk the list down for one message and
    // backwards for the other.
    for (HWND h : w.children) {
        if (auto c = Resolve(h)) {
            out.push_back(c);
            CollectDescendants(*c, out);
        }
    }
}

// Removes the window from the table; its handle is dead from here on.
void ReleaseWindow(const std::shared_ptr<Window>& w) {
    // Takes the table lock itself, so it must be called without it. Other holders of the shared
    // pointer keep the object alive after this, but can no longer find it by handle.
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.lock);
    const uint32_t slot = reinterpret_cast<uintptr_t>(w->hwnd) & 0xFFFF;
    // Makes a second release harmless: once the slot is empty or holds another window, the live
    // count and the class's window count must not drop again.
    if (slot >= t.slots.size() || t.slots[slot].window != w) return;
    Slot& s = t.slots[slot];
    s.window.reset();
    // Wraps from 0x7FFF to 1 and not to 0, because generation 0 would make a handle equal to the
    // bare slot number.
    s.generation = s.generation >= kMaxGeneration ? 1 : s.generation + 1;
    t.freeSlots.push_back(slot);
    --t.live;
    if (w->parent)
        if (auto p = Resolve(w->parent)) {
            // Unlinks the handle from the parent, if that still exists, so later walks over its
            // children do not meet it.
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), w->hwnd), c.end());
        }
    // Balances the increment in CreateWindowExW. UnregisterClassW refuses to remove the class
    // until this count is back to zero.
    --w->cls->windows;
    w->props.clear();
    w->children.clear();
}

void FinishWindow(const std::shared_ptr<Window>& w) {
    // The hook runs while the handle still resolves, so it can still look up the window, for
    // example through PLT_GetWindowNative. No lock is held, so it may call any function here.
    if (PLT_WindowLifeHook hook = g_lifeHook.load()) hook(w->hwnd, FALSE);
    // The handle dies first: a sender released below must already see it gone.
    ReleaseWindow(w);
    plt_wm::ForgetWindowMessages(*w);
}

LRESULT OwnCall(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Runs a creation message straight through the window's procedure instead of sending it. That
    // is possible because CreateWindowExW runs on the thread that owns the new window.
    plt_wm::EnterOwnCall();
    const LRESULT r = plt_wm::CallProc(w, msg, wParam, lParam);
    plt_wm::LeaveOwnCall();
    return r;
}

// Reads a LONG or a LONG_PTR at a byte offset of the extra bytes, with ok telling a stored 0 from
// a bad index. With 12 extra bytes and an 8-byte read, index 4 is the last that fits, since 4 + 8
// = 12; index 5 fails.
LONG_PTR ReadExtra(const std::vector<unsigned char>& extra, int index, size_t size, bool& ok) {
    ok = index >= 0 && static_cast<size_t>(index) + size <= extra.size();
    if (!ok) return 0;
    if (size == sizeof(LONG)) {
        LONG v;
        // The offset need not be aligned for the type, so the bytes are copied instead of read
        // through a cast pointer.
        std::memcpy(&v, extra.data() + index, sizeof v);
        return v;
    }
    LONG_PTR v;
    std::memcpy(&v, extra.data() + index, sizeof v);
    return v;
}

// Does no range check. Callers first run ReadExtra with the same index and size, which also gives
// them the old value to return.
void WriteExtra(std::vector<unsigned char>& extra, int index, size_t size, LONG_PTR value) {
    if (size == sizeof(LONG)) {
        const LONG v = static_cast<LONG>(value);
        std::memcpy(extra.data() + index, &v, sizeof v);
    } else {
        std::memcpy(extra.data() + index, &value, sizeof value);
    }
}

// Shared body of GetWindowLongW and GetWindowLongPtrW; size tells which one is asking. The named
// indexes are negative, so they cannot collide with offsets into the extra bytes, which start at
// 0.
LONG_PTR GetWord(HWND hwnd, int index, size_t size) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(Table().lock);
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
        case GWLP_ID: return w->id;
        // Goes through LONG, so a style with the top bit set, such as WS_POPUP, comes back as a
        // negative number even from the pointer-sized call.
        case GWL_STYLE: return static_cast<LONG>(w->style);
        case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
        case GWLP_USERDATA: return size == sizeof(LONG) ? static_cast<LONG>(w->userData) : w->userData;
        default: break;
    }
    bool ok = false;
    const LONG_PTR v = ReadExtra(w->extra, index, size, ok);
    // An unknown negative index also ends here, since ReadExtra refuses everything below 0. The
    // result is then 0, so only the last error tells this from a stored zero.
    if (!ok) SetLastError(ERROR_INVALID_INDEX);
    return v;
}

// Shared body of SetWindowLongW and SetWindowLongPtrW, returning the previous value. Style changes
// send messages and are handled apart, before the lock is taken for the rest.
LONG_PTR SetWord(HWND hwnd, int index, size_t size, LONG_PTR value) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        // The window may adjust the new style while it is changing.
        STYLESTRUCT change;
        {
            // The lock covers only the copy. It must be free again before SendMessageW, because
            // the procedure may call back into this table.
            std::lock_guard<std::mutex> lock(Table().lock);
            change.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
        }
        change.styleNew = static_cast<DWORD>(value);
        SendMessageW(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
        {
            // Stores what the WM_STYLECHANGING handler left in styleNew, which may differ from the
            // value passed in. WM_STYLECHANGED then reports the style actually stored.
            std::lock_guard<std::mutex> lock(Table().lock);
            (index == GWL_STYLE ? w->style : w->exStyle) = change.styleNew;
        }
        SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
        return static_cast<LONG>(change.styleOld);
    }
    std::lock_guard<std::mutex> lock(Table().lock);
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            // Takes effect with the next message, because CallProc reads the procedure afresh for
            // each call. The old pointer is returned so that a subclass can pass messages on
            // through CallWindowProcW.
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT:
            // Changes the owner, never the parent, as on Windows.
            old = reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
            if (!w->parent) w->owner = reinterpret_cast<HWND>(value);
            return old;
        case GWLP_ID:
            old = w->id;
            w->id = size == sizeof(LONG) ? static_cast<LONG>(value) : value;
            return old;
        case GWLP_USERDATA:
            old = size == sizeof(LONG) ? static_cast<LONG>(w->userData) : w->userData;
            // The LONG form replaces the whole field with the sign-extended 32-bit value, so the
            // upper half of a pointer stored earlier is lost.
            w->userData = size == sizeof(LONG) ? static_cast<LONG>(value) : value;
            return old;
        default: break;
    }
    bool ok = false;
    old = ReadExtra(w->extra, index, size, ok);
    if (!ok) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    WriteExtra(w->extra, index, size, value);
    return old;
}

}  // namespace

// ---- Internal interface ---------------------------------------------------------
namespace plt_wm {

// Lets the rest of the window layer guard window fields with the same mutex. It is not recursive:
// whoever holds it must not call functions here that lock it themselves.
std::mutex& WindowLock() { return Table().lock; }

// The returned pointer keeps the object alive but not the window: it may leave the table as soon
// as the lock is released. Code that runs procedures in between looks the handle up again.
std::shared_ptr<Window> LookupWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Table().lock);
    return Resolve(hwnd);
}

std::shared_ptr<Window> WindowOrFail(HWND hwnd) {
    auto w = LookupWindow(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Collects top-level windows without children or message-only windows. It returns a copy of the
// handles, so messages can be sent without the lock; a target may be gone by the time its turn
// comes.
std::vector<HWND> BroadcastTargets() {
    std::lock_guard<std::mutex> lock(Table().lock);
    std::vector<HWND> out;
    for (auto& w : Siblings(nullptr, false)) out.push_back(w->hwnd);
    return out;
}

bool IsSelfOrDescendant(HWND filter, HWND hwnd) {
    // Equal handles match before any lookup, so this holds even for a handle that no longer
    // resolves.
    if (filter == hwnd) return true;
    std::lock_guard<std::mutex> lock(Table().lock);
    auto w = Resolve(hwnd);
    // Climbs parent links only. An owned window does not count as a descendant of its owner.
    while (w && w->parent) {
        if (w->parent == filter) return true;
        w = Resolve(w->parent);
    }
    return false;
}

// The caller's shared pointer keeps the window object valid until the call returns, even if the
// procedure destroys its own window.
LRESULT CallProc(const std::shared_ptr<Window>& window, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> lock(Table().lock);
        // The procedure is copied under the lock and called without it, since it may replace
        // itself or call any window function.
        proc = window->proc;
    }
    if (!proc) return 0;
    return Dispatch(window->hwnd, msg, [&] { return proc(window->hwnd, msg, wParam, lParam); });
}

namespace {

std::atomic<PLT_ThrownHook> g_thrownHook{nullptr};
thread_local ThrowWatch* tl_throwWatch = nullptr;

}  // namespace

// Watches form a stack per thread, linked through outer_, so they must end in the reverse order of
// their creation, as local objects do. FailThrown walks this chain to mark the calls that a thrown
// exception concerns.
ThrowWatch::ThrowWatch(HWND hwnd, UINT msg) : hwnd_(hwnd), msg_(msg), outer_(tl_throwWatch) { tl_throwWatch = this; }

ThrowWatch::~ThrowWatch() { tl_throwWatch = outer_; }

// Must be called from inside a catch handler: the bare throw below raises the exception in flight
// again to learn its type, and without one the program would terminate.
void ReportThrown(const std::string& failed) {
    const auto report = [&](const char* what) {
        std::fprintf(stderr, "veltar: %s threw (%s)\n", failed.c_str(), what);
        // The program's records: stderr is read by nobody on a station
        // started from its desktop.
        if (PLT_ThrownHook hook = g_thrownHook.load()) {
            try {
                hook(failed.c_str(), what);
            } catch (abi::__forced_unwind&) {
                // The C++ runtime uses this exception to unwind a cancelled thread. It has to be
                // passed on; swallowing it would abort the process.
                throw;
            } catch (...) {
                // A throwing hook is only noted on stderr. Reporting it through the hook again
                // could repeat the same failure without end.
                std::fprintf(stderr, "veltar: the report of that failure threw too\n");
            }
        }
    };
    try {
        throw;
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("not a standard exception");
    }
}

// Turns an exception from a window procedure into a message result. Like ReportThrown, it may only
// run inside a catch handler.
LRESULT FailThrown(HWND hwnd, UINT msg) {
    char failed[96];
    std::snprintf(failed, sizeof failed, "message 0x%04x to window %p failed: its procedure", msg,
                  static_cast<void*>(hwnd));
    // Marks every watch on this thread for the same window and message, not just the innermost, so
    // that nested calls of the same message all learn of the failure.
    for (ThrowWatch* w = tl_throwWatch; w; w = w->outer_)
        if (w->hwnd_ == hwnd && w->msg_ == msg) w->threw_ = true;
    ReportThrown(failed);
    // Both values mean failure to CreateWindowExW: FALSE refuses WM_NCCREATE and -1 refuses
    // WM_CREATE. A throw during creation therefore ends in a null handle and not in a half-built
    // window.
    return msg == WM_NCCREATE ? FALSE : -1;
}

// Removes all windows of one thread without sending them WM_DESTROY or WM_NCDESTROY. The list is
// gathered under the lock and worked off without it, because FinishWindow calls the hook and locks
// again.
void DropThreadWindows(DWORD tid) {
    std::vector<std::shared_ptr<Window>> mine;
    {
        std::lock_guard<std::mutex> lock(Table().lock);
        for (auto& s : Table().slots)
            if (s.window && s.window->tid == tid) mine.push_back(s.window);
    }
    // Children first, so each parent still exists when a child unlinks itself.
    std::sort(mine.begin(), mine.end(), [](auto& a, auto& b) { return a->serial > b->serial; });
    for (auto& w : mine) FinishWindow(w);
}

}  // namespace plt_wm

// Returns the hook that was set before, so the caller can restore it or chain to it.
PLT_ThrownHook PLT_SetThrownHook(PLT_ThrownHook hook) { return plt_wm::g_thrownHook.exchange(hook); }

// ---- Classes ----------------------------------------------------------------------
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || wc->cbClsExtra < 0 ||
        wc->cbWndExtra < 0 || (!IS_INTRESOURCE(wc->lpszClassName) && !*wc->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (IS_INTRESOURCE(wc->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // atoms name registered classes only
        return 0;
    }
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.lock);
    const std::wstring folded = Fold(wc->lpszClassName);
    for (auto& c : t.classes) {
        if (c->folded != folded) continue;
        // The same name may exist once per instance, but a global class shares its name with
        // nobody. Two plain "List" classes of different instances can coexist; if either is
        // global, the second registration is refused.
        if (c->instance == wc->hInstance || (c->style & CS_GLOBALCLASS) || (wc->style & CS_GLOBALCLASS)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    // Stops before 0xFFFF is handed out, so the 16-bit counter cannot wrap to 0, which callers
    // take as failure.
    if (t.nextAtom == 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto c = std::make_shared<WndClass>();
    c->atom = t.nextAtom++;
    c->name = wc->lpszClassName;
    c->folded = folded;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->wndExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->iconSmall = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) {
        // The text is copied first and menuName then points into that copy, so the caller's string
        // may go away. The class object stays in place behind its shared pointer, which keeps the
        // pointer valid.
        c->menuText = wc->lpszMenuName;
        c->menuName = c->menuText.c_str();
    } else {
        // Here the name is null or a resource number in pointer form. Neither refers to memory, so
        // it is stored as it is.
        c->menuName = wc->lpszMenuName;
    }
    c->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
    t.classes.push_back(c);
    return c->atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Fills the extended structure in field order and leaves the small icon null, so both
    // registration calls share one set of checks.
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.lock);
    // With a null instance FindClass accepts a class of any instance, and so does the test below.
    // Given by name with an instance, a class found only because it is global is not removed for a
    // foreign instance.
    auto c = FindClass(instance, className);
    if (!c || (!IS_INTRESOURCE(className) && c->instance != instance && instance)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // The class left the search above with no windows, and the lock is still held, so none can be
    // created on it before it is erased.
    t.classes.erase(std::find(t.classes.begin(), t.classes.end(), c));
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(Table().lock);
    auto c = FindClass(instance, className);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    wc->cbSize = sizeof(WNDCLASSEXW);
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbClsExtra = static_cast<int>(c->extra.size());
    wc->cbWndExtra = c->wndExtra;
    wc->hInstance = c->instance;
    wc->hIcon = c->icon;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    wc->lpszMenuName = c->menuName;
    wc->lpszClassName = c->name.c_str();  // lives as long as the class
    wc->hIconSm = c->iconSmall;
    // The atom serves as the TRUE value; it is at least 0xC000 and so never zero.
    return c->atom;
}

int GetClassNameW(HWND hwnd, LPWSTR name, int maxCount) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    if (!name || maxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::wstring& n = w->cls->name;
    // One character is kept for the terminator: with maxCount 5, "Button" is cut to "Butt" and 4
    // is returned.
    const size_t count = std::min(n.size(), static_cast<size_t>(maxCount - 1));
    n.copy(name, count);
    name[count] = L'\0';
    return static_cast<int>(count);
}

// Named class fields have negative indexes; anything from 0 up is an offset into the class's extra
// bytes, read pointer-sized.
ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(Table().lock);
    const WndClass& c = *w->cls;
    switch (index) {
        case GCLP_MENUNAME: return reinterpret_cast<ULONG_PTR>(c.menuName);
        case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
        case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
        case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
        case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.iconSmall);
        case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(c.instance);
        case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c.wndExtra);
        case GCL_CBCLSEXTRA: return c.extra.size();
        case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
        case GCL_STYLE: return c.style;
        case GCW_ATOM: return c.atom;
        default: break;
    }
    bool ok = false;
    const LONG_PTR v = ReadExtra(c.extra, index, sizeof(LONG_PTR), ok);
    if (!ok) SetLastError(ERROR_INVALID_INDEX);
    return static_cast<ULONG_PTR>(v);
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(Table().lock);
    WndClass& c = *w->cls;
    // Exchanges a field and returns its old value. The C-style casts let one lambda serve pointer
    // fields as well as the integer style.
    auto swap = [&](auto& field) {
        const ULONG_PTR old = (ULONG_PTR)(field);
        field = (std::remove_reference_t<decltype(field)>)(value);
        return old;
    };
    switch (index) {
        case GCLP_HBRBACKGROUND: return swap(c.background);
        case GCLP_HCURSOR: return swap(c.cursor);
        case GCLP_HICON: return swap(c.icon);
        case GCLP_HICONSM: return swap(c.iconSmall);
        // Affects only windows created from now on, since CreateWindowExW copies the class
        // procedure into each window.
        case GCLP_WNDPROC: return swap(c.proc);
        case GCL_STYLE: return swap(c.style);
        default: break;
    }
    bool ok = false;
    const LONG_PTR old = ReadExtra(c.extra, index, sizeof(LONG_PTR), ok);
    if (!ok) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    WriteExtra(c.extra, index, sizeof(LONG_PTR), value);
    return static_cast<ULONG_PTR>(old);
}

// ---- Creation and destruction ---------------------------------------------------------
namespace {

// Tells the window layer of a new window once its parent is known to it, and
// then of the children that were made while it was still being created (a
// parent's WM_CREATE makes its children before the parent is announced).
void Announce(const std::shared_ptr<Window>& w) {
    // A child whose parent is not yet announced is skipped here. The parent's own Announce call
    // picks it up through the loop below, so the hook hears of parents before children.
    if (w->parent) {
        auto parent = plt_wm::LookupWindow(w->parent);
        if (parent && !parent->announced) return;
    }
    w->announced = true;
    if (PLT_WindowLifeHook hook = g_lifeHook.load()) hook(w->hwnd, TRUE);
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
        // Copied under the lock, because the hook and the recursive calls must run without it and
        // may change the list.
        children = w->children;
    }
    for (HWND h : children)
        if (auto c = plt_wm::LookupWindow(h); c && !c->announced) Announce(c);
}

}  // namespace

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    const bool messageOnly = parent == HWND_MESSAGE;
    auto queue = plt_wm::CurrentQueue();
    // Built in two stages: under the lock the window is filled in and entered in the table, then
    // WM_NCCREATE and WM_CREATE run without the lock. After each message the window is looked up
    // again, because its procedure may have destroyed it.
    auto w = std::make_shared<Window>();
    WindowTable& t = Table();
    {
        std::lock_guard<std::mutex> lock(t.lock);
        auto cls = FindClass(instance, className);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        std::shared_ptr<Window> p;
        if (parent && !messageOnly) {
            p = Resolve(parent);
            if (!p) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        // WS_CHILD needs a real parent window; only a message-only window may carry the style
        // without one.
        if ((style & WS_CHILD) && !p && !messageOnly) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        // Checked before a slot is chosen. It also keeps the table from growing past slot 0xFFFF,
        // since 65536 slots with none free would mean 65535 live windows.
        if (t.live >= kMaxSlots - 1) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        uint32_t slot;
        // Normally new slots are added until more than 1024 are free. Once the table has its full
        // size, the oldest free slot is taken however few there are.
        if (t.freeSlots.size() > kReuseAfterFree || (t.slots.size() > kMaxSlots && !t.freeSlots.empty())) {
            slot = t.freeSlots.front();
            t.freeSlots.pop_front();
        } else {
            slot = static_cast<uint32_t>(t.slots.size());
            t.slots.emplace_back();
        }
        // Uses the generation that ReleaseWindow advanced when the slot was freed, so this value
        // differs from the previous occupant's handle.
        w->hwnd = MakeHandle(slot, t.slots[slot].generation);
        w->tid = GetCurrentThreadId();
        w->queue = queue;
        w->cls = cls;
        w->serial = t.nextSerial++;
        w->proc = cls->proc;
        w->messageOnly = messageOnly;
        w->style = style;
        w->exStyle = exStyle;
        w->instance = instance;
        w->x = x;
        w->y = y;
        w->cx = width;
        w->cy = height;
        w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
        if (style & WS_CHILD && p) {
            w->parent = p->hwnd;
            // For a child the menu argument carries the control id that GetDlgItem searches for;
            // other windows keep it as a menu.
            w->id = reinterpret_cast<LONG_PTR>(menu);
            p->children.push_back(w->hwnd);
        } else {
            w->menu = menu;
            // An owner is always a top-level window.
            while (p && p->parent) p = Resolve(p->parent);
            if (p) w->owner = p->hwnd;
        }
        ++cls->windows;
        // From here the handle resolves, which the creation messages need: the procedure may use
        // it or create children under it before this function returns.
        t.slots[slot].window = w;
        ++t.live;
    }
    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    if (!OwnCall(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        // A refused WM_NCCREATE is answered with WM_NCDESTROY alone. WM_DESTROY is not sent, since
        // WM_CREATE never ran.
        OwnCall(w, WM_NCDESTROY, 0, 0);
        FinishWindow(w);
        return nullptr;
    }
    if (!plt_wm::LookupWindow(w->hwnd)) return nullptr;  // destroyed by its own WM_NCCREATE
    if (OwnCall(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        // By now the window may have children, so the full destruction path is used, which sends
        // both destroy messages and takes the children down too.
        DestroyWindow(w->hwnd);
        return nullptr;
    }
    if (!plt_wm::LookupWindow(w->hwnd)) return nullptr;
    // The life hook learns of the window only after both creation messages succeeded.
    Announce(w);
    return w->hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return FALSE;
    // Only the thread that created a window may destroy it.
    if (w->tid != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> lock(Table().lock);
        // A window already on its way out is left alone, so calling DestroyWindow from its own
        // WM_DESTROY handler does not start a second round.
        if (w->destroying) return TRUE;
        for (auto& s : Table().slots)
            if (s.window && s.window->owner == hwnd && s.window->tid == w->tid && !s.window->destroying)
                owned.push_back(s.window->hwnd);
    }
    // Owned windows go before their owner. The list was gathered under the lock, but the calls run
    // without it, as each sends messages.
    for (HWND o : owned) DestroyWindow(o);

    std::vector<std::shared_ptr<Window>> order;  // the window, then its descendants top-down
    {
        std::lock_guard<std::mutex> lock(Table().lock);
        // Checked again because the handlers of the owned windows ran without the lock and may
        // have destroyed this window meanwhile.
        if (w->destroying || !Resolve(hwnd)) return TRUE;
        order.push_back(w);
        CollectDescendants(*w, order);
        // Marks the whole tree in the same locked step that collects it, so a handler that
        // destroys one of these children cannot compete with the loops below.
        for (auto& x : order) x->destroying = true;
        // Owned windows of other threads lose their owner instead.
        for (auto& s : Table().slots)
            if (s.window && s.window->owner == hwnd) s.window->owner = nullptr;
    }
    // Sent (not called) so that a child of another thread gets them on its
    // own thread.
    for (auto& x : order)
        if (plt_wm::LookupWindow(x->hwnd)) SendMessageW(x->hwnd, WM_DESTROY, 0, 0);
    // Works backwards so that children finish before parents. For a window A with child B and
    // grandchild C, WM_DESTROY goes A, B, C and WM_NCDESTROY goes C, B, A.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // A handler may have caused a window to be removed already; such entries get no further
        // message and are not finished twice.
        if (!plt_wm::LookupWindow((*it)->hwnd)) continue;
        SendMessageW((*it)->hwnd, WM_NCDESTROY, 0, 0);
        FinishWindow(*it);
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return plt_wm::LookupWindow(hwnd) ? TRUE : FALSE; }

HWND GetParent(HWND hwnd) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> lock(Table().lock);
    // A child reports its parent and a popup its owner. A window with neither style gets null even
    // if it has an owner; GetWindow with GW_OWNER shows that one.
    if (w->style & WS_CHILD) return w->parent;
    if (w->style & WS_POPUP) return w->owner;
    return nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> lock(Table().lock);
    switch (flags) {
        case GA_PARENT: return w->parent;
        case GA_ROOT:
        case GA_ROOTOWNER: {
            // Climbs to the top-level window and, for GA_ROOTOWNER, on through the owners. For a
            // button in a dialog owned by a main window, GA_ROOT gives the dialog and GA_ROOTOWNER
            // the main window. A link that no longer resolves ends the climb at the last living
            // window.
            while (w->parent) {
                auto p = Resolve(w->parent);
                if (!p) break;
                w = p;
            }
            if (flags == GA_ROOTOWNER) {
                while (w->owner) {
                    auto o = Resolve(w->owner);
                    if (!o) break;
                    w = o;
                }
            }
            return w->hwnd;
        }
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

HWND GetWindow(HWND hwnd, UINT command) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> lock(Table().lock);
    if (command == GW_OWNER) return w->owner;
    if (command == GW_CHILD) {
        for (HWND h : w->children)
            if (Resolve(h)) return h;
        return nullptr;
    }
    // The four remaining commands have the lowest values, 0 to 3, so one comparison rejects
    // everything else.
    if (command > GW_HWNDPREV) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto parent = w->parent ? Resolve(w->parent) : nullptr;
    // Siblings are in creation order, so next means created later and previous means created
    // earlier; there is no stacking order here.
    auto list = Siblings(parent.get(), w->messageOnly);
    if (list.empty()) return nullptr;
    if (command == GW_HWNDFIRST) return list.front()->hwnd;
    if (command == GW_HWNDLAST) return list.back()->hwnd;
    auto it = std::find(list.begin(), list.end(), w);
    if (it == list.end()) return nullptr;
    if (command == GW_HWNDNEXT) return ++it == list.end() ? nullptr : (*it)->hwnd;
    return it == list.begin() ? nullptr : (*--it)->hwnd;
}

BOOL IsChild(HWND parent, HWND hwnd) {
    // The equality test is needed because IsSelfOrDescendant counts a window as its own match, and
    // a window is not its own child.
    return parent && parent != hwnd && plt_wm::IsSelfOrDescendant(parent, hwnd) ? TRUE : FALSE;
}

HWND GetDlgItem(HWND dialog, int id) {
    auto w = plt_wm::WindowOrFail(dialog);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> lock(Table().lock);
    // Looks at direct children only. If several share an id, the one created first is returned.
    for (HWND h : w->children)
        if (auto c = Resolve(h))
            if (static_cast<int>(c->id) == id) return h;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(Table().lock);
    // Windows without a parent have no control id, so 0 is returned for them without setting an
    // error.
    return w->parent ? static_cast<int>(w->id) : 0;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Works on a snapshot, because the callback runs without the lock and may create or destroy
    // windows. Windows created during the walk are not visited.
    std::vector<std::shared_ptr<Window>> all;
    {
        std::lock_guard<std::mutex> lock(Table().lock);
        if (parent) {
            auto p = Resolve(parent);
            if (!p) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            CollectDescendants(*p, all);
        } else {
            // With a null parent only the top-level windows are listed, without their descendants.
            for (auto& top : Siblings(nullptr, false)) all.push_back(top);
        }
    }
    for (auto& c : all) {
        if (!plt_wm::LookupWindow(c->hwnd)) continue;  // gone meanwhile
        // A callback that returns FALSE ends the walk early, but the result is still TRUE; FALSE
        // is returned only for a null callback or a bad parent.
        if (!proc(c->hwnd, lParam)) break;
    }
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    // The table holds only windows of this process, so the id is the same for every valid handle.
    if (processId) *processId = GetCurrentProcessId();
    return w->tid;
}

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
    std::lock_guard<std::mutex> lock(Table().lock);
    std::vector<std::shared_ptr<Window>> list;
    if (parent == HWND_MESSAGE || !parent) {
        // A null parent searches message-only windows first and then the top-level ones;
        // HWND_MESSAGE limits the search to the former.
        list = Siblings(nullptr, true);
        if (!parent)
            for (auto& w : Siblings(nullptr, false)) list.push_back(w);
    } else {
        auto p = Resolve(parent);
        if (!p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        list = Siblings(p.get(), false);
    }
    auto it = list.begin();
    if (childAfter) {
        // The search resumes behind this window, so passing the last result back in finds the next
        // match. A handle that is not in the list is an error, not a start from the beginning.
        it = std::find_if(list.begin(), list.end(), [&](auto& w) { return w->hwnd == childAfter; });
        if (it == list.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        ++it;
    }
    std::wstring classKey = className ? NameKey(className) : L"";
    for (; it != list.end(); ++it) {
        const Window& w = **it;
        if (className) {
            const bool isAtom = IS_INTRESOURCE(className);
            if (isAtom ? w.cls->atom != static_cast<ATOM>(reinterpret_cast<uintptr_t>(className))
                       : w.cls->folded != classKey)
                continue;
        }
        // Titles are compared exactly, including case, against the stored text. No message is sent
        // to the window, which would not be possible with the lock held.
        if (windowName && w.text != windowName) continue;
        return w.hwnd;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

// ---- Window words ------------------------------------------------------------------------
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return GetWord(hwnd, index, sizeof(LONG_PTR)); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    return SetWord(hwnd, index, sizeof(LONG_PTR), value);
}
LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWord(hwnd, index, sizeof(LONG))); }
// The LONG calls pass their own size down, so they touch 4 bytes of the extra area where the
// pointer-sized ones touch a whole LONG_PTR.
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(SetWord(hwnd, index, sizeof(LONG), value));
}

// ---- Texts ------------------------------------------------------------------------------------
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!plt_wm::WindowOrFail(hwnd)) return FALSE;
    // Goes through WM_SETTEXT so that a window can handle its own text. Null is sent as empty
    // text, and the procedure decides the result.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w || !text || maxCount <= 0) return 0;
    // On the window's own thread the procedure is asked and may supply its own text. From another
    // thread the stored text is read directly, so the call does not wait for that thread to handle
    // messages.
    if (w->tid == GetCurrentThreadId())
        return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                             reinterpret_cast<LPARAM>(text)));
    std::lock_guard<std::mutex> lock(Table().lock);
    const size_t count = std::min(w->text.size(), static_cast<size_t>(maxCount - 1));
    w->text.copy(text, count);
    text[count] = L'\0';
    return static_cast<int>(count);
}

int GetWindowTextLengthW(HWND hwnd) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    // Makes the same choice as GetWindowTextW, so length and text come from the same source.
    if (w->tid == GetCurrentThreadId()) return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::lock_guard<std::mutex> lock(Table().lock);
    return static_cast<int>(w->text.size());
}

// ---- Properties ---------------------------------------------------------------------------
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return FALSE;
    const std::wstring key = NameKey(name);
    std::lock_guard<std::mutex> lock(Table().lock);
    // A name occurs at most once per window: setting it again replaces the data. Names differing
    // only in case count as the same.
    for (auto& p : w->props)
        if (p.first == key) {
            p.second = data;
            return TRUE;
        }
    w->props.emplace_back(key, data);
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
    if (!name) return nullptr;
    // Unlike SetPropW and RemovePropW, this leaves the last error alone when the window does not
    // exist.
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return nullptr;
    const std::wstring key = NameKey(name);
    std::lock_guard<std::mutex> lock(Table().lock);
    for (auto& p : w->props)
        if (p.first == key) return p.second;
    return nullptr;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
    if (!name) return nullptr;
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return nullptr;
    const std::wstring key = NameKey(name);
    std::lock_guard<std::mutex> lock(Table().lock);
    for (auto it = w->props.begin(); it != w->props.end(); ++it)
        if (it->first == key) {
            // The data is handed back to the caller. The list holds only the handle value, so
            // removing the entry frees nothing behind it.
            HANDLE data = it->second;
            w->props.erase(it);
            return data;
        }
    return nullptr;
}

// ---- Window procedures ------------------------------------------------------------------------
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The GUI layer gets every message first. If its hook returns true, its result is final;
    // otherwise the defaults below apply.
    if (PLT_DefWindowProcHook hook = g_defProcHook.load()) {
        LRESULT result = 0;
        if (hook(hwnd, msg, wParam, lParam, &result)) return result;
    }
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return 0;
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
                std::lock_guard<std::mutex> lock(Table().lock);
                // This is where the title given to CreateWindowExW reaches the window. A procedure
                // that handles WM_NCCREATE without calling DefWindowProcW leaves the text unset.
                w->text = cs->lpszName;
            }
            return TRUE;
        }
        case WM_SETTEXT: {
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            std::lock_guard<std::mutex> lock(Table().lock);
            w->text = text ? text : L"";
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            if (!buffer || wParam == 0) return 0;
            std::lock_guard<std::mutex> lock(Table().lock);
            // wParam is the buffer size including the terminator. Zero was turned away above, as
            // subtracting 1 from it would wrap to a huge count.
            const size_t count = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
            w->text.copy(buffer, count);
            buffer[count] = L'\0';
            return static_cast<LRESULT>(count);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> lock(Table().lock);
            return static_cast<LRESULT>(w->text.size());
        }
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_QUERYENDSESSION: return TRUE;
        case WM_NOTIFYFORMAT: return 2;  // NFR_UNICODE
        case WM_HELP:
        case WM_CONTEXTMENU: {
            // Unhandled help and context-menu requests go up to the parent.
            HWND parent;
            {
                std::lock_guard<std::mutex> lock(Table().lock);
                parent = (w->style & WS_CHILD) ? w->parent : nullptr;
            }
            // Sent after the lock is released. If the parent does not handle the message either,
            // its own default processing passes it further up until a window without WS_CHILD is
            // reached.
            return parent ? SendMessageW(parent, msg, wParam, lParam) : 0;
        }
        default: return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Calls the given procedure directly, not the one stored in the window, so a subclass can hand
    // a message to the procedure it replaced without reaching itself again.
    return proc(hwnd, msg, wParam, lParam);
}

// ---- GUI-layer hooks --------------------------------------------------------------------------
BOOL PLT_SetWindowNative(HWND hwnd, void* native) {
    // The pointer belongs to the GUI layer. It is only stored here; ReleaseWindow does not free
    // it.
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return FALSE;
    std::lock_guard<std::mutex> lock(Table().lock);
    w->native = native;
    return TRUE;
}

void* PLT_GetWindowNative(HWND hwnd) {
    // Does not set the last error for an unknown handle, so callers can use it as a plain query.
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> lock(Table().lock);
    return w->native;
}

// Returns the previous hook. The new one is not told of windows that were announced before it was
// set.
PLT_WindowLifeHook PLT_SetWindowLifeHook(PLT_WindowLifeHook hook) { return g_lifeHook.exchange(hook); }

PLT_DefWindowProcHook PLT_SetDefWindowProcHook(PLT_DefWindowProcHook hook) {
    return g_defProcHook.exchange(hook);
}
