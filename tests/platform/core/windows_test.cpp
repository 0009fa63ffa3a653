// Windows without a display: classes, creation and destruction, window words,
// properties, subclassing.
#include "platform/core/winuser.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// One message as the window procedure got it, except that for the two creation messages lParam
// holds lpCreateParams instead of the address of the creation record.
struct Call {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A window procedure that records every message; the record comes in
// through the creation parameter, as real windows get their state.
struct Recorder {
    std::mutex lock;
    std::vector<Call> calls;
    // Copies the message numbers in order of arrival, under the lock, so a test can compare a
    // whole sequence at once.
    std::vector<UINT> Messages() {
        std::lock_guard<std::mutex> l(lock);
        std::vector<UINT> out;
        for (auto& c : calls) out.push_back(c.msg);
        return out;
    }
};

// Puts the creation parameter into GWLP_USERDATA before looking the recorder up, so WM_NCCREATE
// itself is already recorded. A null in that word turns recording off. The lock ends with the if
// block, before DefWindowProcW runs: the default handling can send further messages to this same
// procedure, and std::mutex must not be locked twice by one thread.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    if (auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        std::lock_guard<std::mutex> l(r->lock);
        // The creation record lives only during the call: keep its parameter.
        const LPARAM kept = msg == WM_CREATE || msg == WM_NCCREATE
                                ? reinterpret_cast<LPARAM>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams)
                                : lParam;
        r->calls.push_back({hwnd, msg, wParam, kept});
    }
    // The answer shows both that this procedure ran and which wParam reached it: 1 gives 101, 2
    // gives 102.
    if (msg == WM_USER + 1) return 100 + static_cast<LRESULT>(wParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Registers the class on the first call and returns its name. The static's initializer runs once
// per process, so tests can call this in any order and number without running into
// ERROR_CLASS_ALREADY_EXISTS.
const wchar_t* RecorderClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = RecordingProc;
        // Two pointer-sized window words, at byte offsets 0 and sizeof(LONG_PTR). The window-words
        // test counts on the offset after them being out of range.
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.lpszClassName = L"TestRecorder";
        return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return L"TestRecorder";
}

// The defaults make a message-only window. For a WS_CHILD window the menu argument carries the
// child id, hence the cast of id to HMENU. The recorder travels as lpCreateParams and must outlive
// the window, since its address stays in the user data; null makes a window that records nothing.
HWND MakeWindow(Recorder* r, HWND parent = HWND_MESSAGE, DWORD style = 0, int id = 0, LPCWSTR name = L"") {
    return CreateWindowExW(0, RecorderClass(), name, style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, r);
}

TEST(Windows, CreateSendsNcCreateThenCreateWithTheCreationRecord) {
    Recorder r;
    HWND w = MakeWindow(&r, HWND_MESSAGE, 0, 0, L"title");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    // Other messages may follow the first two, so the size is checked only from below.
    auto msgs = r.Messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], UINT(WM_NCCREATE));
    EXPECT_EQ(msgs[1], UINT(WM_CREATE));
    // RecordingProc stored the creation parameter in place of the record's address, which is why
    // this compares with the recorder itself.
    EXPECT_EQ(r.calls[1].lParam, reinterpret_cast<LPARAM>(&r));
    wchar_t text[16];
    // The returned length leaves out the terminator: "title" gives 5.
    EXPECT_EQ(GetWindowTextW(w, text, 16), 5);
    EXPECT_STREQ(text, L"title");
    // HWND_MESSAGE was passed as the parent, but it does not come back as one.
    EXPECT_EQ(GetParent(w), nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());

    // Drops the creation messages, so the comparison below covers the whole destruction and would
    // also catch an extra message.
    r.calls.clear();
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

// The three windows share one recorder, so its list gives a single order across all of them. A
// parent gets WM_DESTROY while its children still exist, and WM_NCDESTROY after theirs.
TEST(Windows, DestroyRunsDestroyDownwardsAndNcDestroyUpwards) {
    Recorder r;
    HWND parent = MakeWindow(&r);
    HWND child = MakeWindow(&r, parent, WS_CHILD, 7);
    HWND grandchild = MakeWindow(&r, child, WS_CHILD, 8);
    ASSERT_TRUE(parent && child && grandchild);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetDlgCtrlID(child), 7);
    EXPECT_EQ(GetDlgItem(parent, 7), child);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
    EXPECT_TRUE(IsChild(parent, grandchild));
    EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), parent);

    r.calls.clear();
    EXPECT_TRUE(DestroyWindow(parent));
    // Pairs each message with its window, because the message numbers alone would not show which
    // window came first.
    std::vector<std::pair<HWND, UINT>> seen;
    for (auto& c : r.calls) seen.emplace_back(c.hwnd, c.msg);
    const std::vector<std::pair<HWND, UINT>> expected{
        {parent, WM_DESTROY},        {child, WM_DESTROY},     {grandchild, WM_DESTROY},
        {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(grandchild));
}

// Both calls return null, so the last error is what tells the two causes apart.
TEST(Windows, ChildStyleNeedsAParentAndClassMustExist) {
    SetLastError(0);
    EXPECT_EQ(CreateWindowExW(0, RecorderClass(), L"", WS_CHILD, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TLW_WITH_WSCHILD));
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
}

// Lets WM_NCCREATE through and fails at WM_CREATE, so creation is turned down at its second step.
LRESULT CALLBACK RefuseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) return -1;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(Classes, RegisterLookupAndUnregister) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RefuseProc;
    wc.cbClsExtra = sizeof(LONG_PTR);
    wc.lpszClassName = L"TestClassCase";
    const ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(atom, 0);
    SetLastError(0);
    // The second registration must fail without disturbing the first, which the lookups below
    // still find.
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

    WNDCLASSEXW info{};
    // Lookup ignores case, while the name handed back keeps the spelling used at registration.
    EXPECT_TRUE(GetClassInfoExW(nullptr, L"testclasscase", &info));
    EXPECT_EQ(info.lpfnWndProc, &RefuseProc);
    EXPECT_STREQ(info.lpszClassName, L"TestClassCase");
    // The atom from registration stands in for the name and finds the same class.
    EXPECT_TRUE(GetClassInfoExW(nullptr, MAKEINTATOM(atom), &info));

    // -1 from WM_CREATE undoes the window.
    EXPECT_EQ(CreateWindowExW(0, L"TESTCLASSCASE", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);

    // The structure is reused, so cbClsExtra is still sizeof(LONG_PTR) and the new class has a
    // class word at offset 0 for the test below.
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"TestClassInUse";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND w = CreateWindowExW(0, L"TestClassInUse", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    wchar_t name[32];
    EXPECT_EQ(GetClassNameW(w, name, 32), 14);
    EXPECT_STREQ(name, L"TestClassInUse");
    SetClassLongPtrW(w, 0, 0x1234);
    EXPECT_EQ(GetClassLongPtrW(w, 0), ULONG_PTR(0x1234));
    // A class cannot go while a window of it exists. The same call succeeds once the window is
    // destroyed.
    EXPECT_FALSE(UnregisterClassW(L"TestClassInUse", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassW(L"TestClassInUse", nullptr));
    // This succeeds only if the refused window above left nothing behind, as a leftover would hold
    // the class in use.
    EXPECT_TRUE(UnregisterClassW(L"TestClassCase", nullptr));
    EXPECT_FALSE(GetClassInfoExW(nullptr, L"TestClassCase", &info));
}

TEST(WindowWords, UserDataIdStyleAndExtraBytes) {
    Recorder r;
    HWND parent = MakeWindow(&r);
    HWND w = MakeWindow(&r, parent, WS_CHILD | WS_TABSTOP, 12);
    ASSERT_NE(w, nullptr);
    // A helper record that lives in user data must not lose its upper half.
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    // RecordingProc takes this word for a Recorder pointer and would follow it, so no message may
    // reach the window until the real address is put back. Until then the test just reads and
    // writes the word.
    const LONG_PTR big = static_cast<LONG_PTR>(0x123456789ABCDEF0LL);
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, big), 0);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), big);
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&r));

    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_ID), 12);
    // Setting a word returns its previous value: 12 comes back, and 13 is what GetDlgCtrlID then
    // reads.
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_ID, 13), 12);
    EXPECT_EQ(GetDlgCtrlID(w), 13);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(parent));

    // Cleared so that the list below holds just what the style change sends: one message before
    // the new style is set and one after it.
    r.calls.clear();
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)), DWORD(WS_CHILD | WS_TABSTOP));
    SetWindowLongW(w, GWL_STYLE, WS_CHILD);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)), DWORD(WS_CHILD));
    EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
    SetWindowLongW(w, GWL_EXSTYLE, WS_EX_CONTROLPARENT);
    EXPECT_EQ(GetWindowLongW(w, GWL_EXSTYLE), LONG(WS_EX_CONTROLPARENT));

    // The offsets are in bytes, not in words, so the second word is at sizeof(LONG_PTR). Different
    // values in the two show that they do not overlap.
    SetWindowLongPtrW(w, 0, 5);
    SetWindowLongPtrW(w, sizeof(LONG_PTR), big);
    EXPECT_EQ(GetWindowLongPtrW(w, 0), 5);
    EXPECT_EQ(GetWindowLongPtrW(w, sizeof(LONG_PTR)), big);
    // Zero is also a legal content of a window word, so the last error must be cleared first to
    // tell a bad index from a stored zero.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(w, 2 * sizeof(LONG_PTR)), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
    DestroyWindow(parent);
}

// Names match without regard to case, and one name holds one value: setting validStr changes what
// VALIDSTR returns. Two different addresses are used so that a mix-up between entries would show.
TEST(Properties, PointerSizedValuesByCaseInsensitiveName) {
    HWND w = MakeWindow(nullptr);
    ASSERT_NE(w, nullptr);
    int a = 0, b = 0;
    EXPECT_TRUE(SetPropW(w, L"VALIDSTR", &a));
    EXPECT_TRUE(SetPropW(w, L"ReadOnly", &b));
    EXPECT_EQ(GetPropW(w, L"validstr"), &a);
    EXPECT_EQ(GetPropW(w, L"READONLY"), &b);
    EXPECT_EQ(GetPropW(w, L"missing"), nullptr);
    EXPECT_TRUE(SetPropW(w, L"validStr", &b));  // replaces
    EXPECT_EQ(GetPropW(w, L"VALIDSTR"), &b);
    EXPECT_EQ(RemovePropW(w, L"VALIDSTR"), &b);
    EXPECT_EQ(GetPropW(w, L"VALIDSTR"), nullptr);
    // MAKEINTATOM passes a 16-bit number where the name pointer goes, and the same number finds
    // the property again.
    EXPECT_TRUE(SetPropW(w, MAKEINTATOM(0xC123), &a));
    EXPECT_EQ(GetPropW(w, MAKEINTATOM(0xC123)), &a);
    DestroyWindow(w);
    // The properties go with the window, including ReadOnly, which was not removed before.
    EXPECT_EQ(GetPropW(w, L"READONLY"), nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetPropW(w, L"X", &a));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

// A subclass keeps the previous procedure in a property and passes on what
// it does not handle, as the edit-field subclasses do.
LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Read again for every message, so the property has to be in place before the first message
    // arrives after the switch.
    auto previous = reinterpret_cast<WNDPROC>(GetPropW(hwnd, L"PREVPROC"));
    if (msg == WM_USER + 2) return 42;
    if (msg == WM_USER + 1) return CallWindowProcW(previous, hwnd, msg, wParam + 1, lParam);
    return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
}

// The result of WM_USER + 1 shows the path taken. With wParam 1, the subclass passes on 2 and the
// recorder answers 102; once the old procedure is back, the answer is 101.
TEST(Subclassing, ReplaceChainAndRestoreTheProcedure) {
    Recorder r;
    HWND w = MakeWindow(&r);
    ASSERT_NE(w, nullptr);
    // The previous procedure is known only from this return value, so the property is set after
    // the switch. The test sends no message in between.
    auto original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    EXPECT_EQ(original, &RecordingProc);
    SetPropW(w, L"PREVPROC", reinterpret_cast<HANDLE>(original));
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(SubclassProc));
    EXPECT_EQ(SendMessageW(w, WM_USER + 2, 0, 0), 42);
    EXPECT_EQ(SendMessageW(w, WM_USER + 1, 1, 0), 102);  // the subclass added one on the way
    // RemovePropW runs first, as an argument, and hands back the saved procedure, so one statement
    // both clears the property and restores the window.
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RemovePropW(w, L"PREVPROC")));
    EXPECT_EQ(SendMessageW(w, WM_USER + 1, 1, 0), 101);
    // Without the subclass, the message falls through to DefWindowProcW, which answers 0 instead
    // of 42.
    EXPECT_EQ(SendMessageW(w, WM_USER + 2, 0, 0), 0);
    DestroyWindow(w);
}

TEST(Windows, StaleHandleNeverReachesALaterWindowInTheSameSlot) {
    Recorder r;
    HWND stale = MakeWindow(&r);
    ASSERT_NE(stale, nullptr);
    DestroyWindow(stale);
    // Slots are reused only after many others were freed; churn until the
    // same slot comes back.
    HWND reused = nullptr;
    // Each round creates and destroys one window. The limit makes the test fail at the ASSERT
    // below, rather than run forever, if the slot does not come back.
    for (int i = 0; i < 5000 && !reused; ++i) {
        HWND w = MakeWindow(&r);
        ASSERT_NE(w, nullptr);
        // The low 16 bits of a handle are compared as the slot. The handles themselves must still
        // differ, so the upper bits have to change when a slot is used again.
        if ((reinterpret_cast<uintptr_t>(w) & 0xFFFF) == (reinterpret_cast<uintptr_t>(stale) & 0xFFFF)) {
            reused = w;
            break;
        }
        DestroyWindow(w);
    }
    ASSERT_NE(reused, nullptr);
    EXPECT_NE(reused, stale);
    EXPECT_FALSE(IsWindow(stale));
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(stale, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    SetLastError(0);
    // RecordingProc would answer 100 here, so 0 shows that the message did not reach the window
    // now in the slot.
    EXPECT_EQ(SendMessageW(stale, WM_USER + 1, 0, 0), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_TRUE(PostMessageW(reused, WM_USER, 0, 0));
    // Delivers the WM_USER posted above and empties the thread's queue before the window goes.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    DestroyWindow(reused);
}

// The class narrows the search and the title picks one window from it, so each search must return
// its own window and not simply the first of the class.
TEST(Windows, FindMessageOnlyWindowsByClassAndName) {
    HWND a = MakeWindow(nullptr, HWND_MESSAGE, 0, 0, L"alpha");
    HWND b = MakeWindow(nullptr, HWND_MESSAGE, 0, 0, L"beta");
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"testrecorder", L"beta"), b);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, RecorderClass(), L"alpha"), a);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, RecorderClass(), L"gamma"), nullptr);
    DestroyWindow(a);
    DestroyWindow(b);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, RecorderClass(), L"beta"), nullptr);
}

// For a WS_POPUP window the parent argument names the owner, not a parent. Destroying the owner
// takes the popup along first.
TEST(Windows, OwnedWindowsGoBeforeTheirOwner) {
    Recorder r;
    HWND owner = CreateWindowExW(0, RecorderClass(), L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, &r);
    HWND popup = CreateWindowExW(0, RecorderClass(), L"", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, &r);
    ASSERT_TRUE(owner && popup);
    EXPECT_EQ(GetParent(popup), owner);  // a popup's "parent" is its owner
    EXPECT_EQ(GetWindow(popup, GW_OWNER), owner);
    r.calls.clear();
    DestroyWindow(owner);
    // Each of the two windows gets at least WM_DESTROY and WM_NCDESTROY. If the first two calls
    // belong to the popup, it was finished before the owner's first message.
    ASSERT_GE(r.calls.size(), 4u);
    EXPECT_EQ(r.calls[0].hwnd, popup);
    EXPECT_EQ(r.calls[1].hwnd, popup);
    EXPECT_FALSE(IsWindow(popup));
}

// Handles nothing itself, so whatever WM_CLOSE does comes from DefWindowProcW.
LRESULT CALLBACK SelfClosingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(Windows, DefaultWmCloseDestroysAndTextsWork) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = SelfClosingProc;
    wc.lpszClassName = L"TestDefaults";
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(0, L"TestDefaults", L"one", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(SetWindowTextW(w, L"second"));
    EXPECT_EQ(GetWindowTextLengthW(w), 6);
    // Four characters have room for three and the terminator: "second" is cut to "sec" and the
    // call returns 3, while the length query still gives 6.
    wchar_t small[4];
    EXPECT_EQ(GetWindowTextW(w, small, 4), 3);
    EXPECT_STREQ(small, L"sec");
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w));
}

}  // namespace
