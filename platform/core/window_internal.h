// Shared between the window table (windows.cpp) and the thread queues
// (message_queue.cpp). Not for use outside platform/.
#pragma once

#include <cxxabi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/winuser.h"

namespace plt_wm {

struct ThreadQueue;

struct WndClass {
    ATOM atom = 0;
    std::wstring name;    // as registered
    std::wstring folded;  // upper case, for lookups
    UINT style = 0;
    WNDPROC proc = nullptr;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    LPCWSTR menuName = nullptr;  // an integer resource or points into menuText
    std::wstring menuText;
    std::vector<unsigned char> extra;
    int windows = 0;  // live windows of the class
};

struct Window {
    HWND hwnd = nullptr;
    DWORD tid = 0;
    std::shared_ptr<ThreadQueue> queue;  // of the owner thread
    std::shared_ptr<WndClass> cls;
    uint64_t serial = 0;  // creation order, for enumerations

    // Guarded by the window lock.
    WNDPROC proc = nullptr;
    HWND parent = nullptr;  // child windows only
    HWND owner = nullptr;   // top-level windows only
    bool messageOnly = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
    HMENU menu = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::wstring text;
    std::vector<unsigned char> extra;
    std::vector<std::pair<std::wstring, HANDLE>> props;
    std::vector<HWND> children;  // creation order
    bool destroying = false;
    // The window layer was told of the window (life hook). Children made in
    // their parent's WM_CREATE wait for the parent's announcement.
    bool announced = false;
    void* native = nullptr;

    // Guarded by queue->lock: set once the window is gone, so a post that
    // found the window a moment earlier cannot leave a message behind.
    bool dead = false;
};

std::mutex& WindowLock();
// The window behind a live handle, or nullptr (no last error set).
std::shared_ptr<Window> LookupWindow(HWND hwnd);
// The same, with last error ERROR_INVALID_WINDOW_HANDLE when there is none.
std::shared_ptr<Window> WindowOrFail(HWND hwnd);
// Top-level windows that are not message-only, for HWND_BROADCAST.
std::vector<HWND> BroadcastTargets();
// True when hwnd is filter or one of its descendants.
bool IsSelfOrDescendant(HWND filter, HWND hwnd);
// Calls the window's current procedure (never under a lock), through
// Dispatch.
LRESULT CallProc(const std::shared_ptr<Window>& window, UINT msg, WPARAM wParam, LPARAM lParam);

// In a handler of Guard: reports the exception on stderr as the end of
// what failed ("message 0x0010 to window 0x5 failed: its procedure"), and
// to the program's hook (PLT_SetThrownHook).
void ReportThrown(const std::string& failed);

// Tells whether a message to a window failed by a throw (FailThrown) on
// this thread while the watch lives: a dialog whose WM_INITDIALOG threw is
// half filled and must not be shown. Watches nest.
class ThrowWatch {
public:
    ThrowWatch(HWND hwnd, UINT msg);
    ~ThrowWatch();
    ThrowWatch(const ThrowWatch&) = delete;
    ThrowWatch& operator=(const ThrowWatch&) = delete;
    bool Threw() const { return threw_; }

private:
    friend LRESULT FailThrown(HWND hwnd, UINT msg);
    HWND hwnd_;
    UINT msg_;
    bool threw_ = false;
    ThrowWatch* outer_;
};

// In a handler of Dispatch: reports the exception, and answers the failure
// of the message: FALSE for WM_NCCREATE and -1 for all others (WM_CREATE's
// failure, the custom controls' non-zero error, the lists' LB_ERR).
LRESULT FailThrown(HWND hwnd, UINT msg);

// Runs a procedure of the program's that the platform calls back (a
// window's, a timer's, a dialog's callback) and answers its result. A
// library that fails by throwing inside it (libEMF, Qt) must not unwind into
// the platform's caller, nor through Qt's event loop or a thread of the
// platform's, which cannot carry an exception and end the process there:
// failed() reports it (ReportThrown) and answers in the procedure's stead.
// A thread that ends inside the procedure still unwinds.
template <typename Call, typename Failed>
decltype(auto) Guard(Call&& call, Failed&& failed) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return failed();
    }
}

// Guard for one message to a window's (or a timer's) procedure: the message
// fails (FailThrown).
template <typename Call>
LRESULT Dispatch(HWND hwnd, UINT msg, Call&& call) {
    return Guard(call, [&] { return FailThrown(hwnd, msg); });
}

// Forgets the windows of a thread that has ended, without calling their
// procedures (the thread is gone).
void DropThreadWindows(DWORD tid);

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
// Removes the window's posted messages and timers, fails sends still waiting
// for it and marks it dead (under its queue's lock).
void ForgetWindowMessages(Window& window);
// Marks the start and end of a window procedure call that is not a message
// sent from another thread, so InSendMessage/ReplyMessage see the right
// context.
void EnterOwnCall();
void LeaveOwnCall();

}  // namespace plt_wm

// For platform waits that must keep serving messages sent to the calling
// thread (a UI thread waiting for a worker or a timer callback). Waits until
// done() is true or the time has passed (false then). Whoever makes done()
// true calls PLT_WakeThreadQueue with the waiter's thread id afterwards.
bool PLT_WaitServingSent(bool (*done)(void* context), void* context, DWORD milliseconds);
// True when the calling thread has a message queue (it made windows, or
// posted, sent or looked for messages).
bool PLT_ThreadHasQueue();
void PLT_WakeThreadQueue(DWORD tid);
