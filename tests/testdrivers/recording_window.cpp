/*
 * Ties a message-only window to its C++ object through a window property, which the static window
 * procedure looks up for each message. The window class is registered once per process, on first
 * construction. If registration or creation fails, hwnd() stays null and the destructor does
 * nothing.
 */
#include "testdrivers/recording_window.h"

#include <chrono>
#include <utility>

namespace testkit {

namespace {
constexpr wchar_t kClass[] = L"VeltarTestMessageWindow";
constexpr wchar_t kSelf[] = L"VeltarTestMessageWindow.self";
}  // namespace

MessageWindow::MessageWindow(Handler handler) : handler_(std::move(handler)) {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = kClass;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return;
    hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Messages sent during CreateWindowExW arrive before the property exists, so they go to the
    // default procedure and not to the handler.
    if (hwnd_) SetPropW(hwnd_, kSelf, this);
}

MessageWindow::~MessageWindow() {
    if (!hwnd_) return;
    Pump();
    // Once the property is gone, the messages that DestroyWindow sends no longer reach the
    // handler.
    RemovePropW(hwnd_, kSelf);
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK MessageWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<MessageWindow*>(GetPropW(hwnd, kSelf));
    if (self && self->handler_) {
        if (const std::optional<LRESULT> answer = self->handler_(msg, wParam, lParam)) return *answer;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void MessageWindow::Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

bool MessageWindow::PumpUntil(const std::function<bool()>& pred, int timeoutMs, int pollMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // Returns early when a message arrives. The deadline is tested between waits, so a
        // time-out can come up to about pollMs late.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(pollMs), QS_ALLINPUT);
    }
}

}  // namespace testkit
