// A message-only window of the creating thread for the test instruments'
// station windows: each message goes to the owner's handler, which records
// what it wants and answers it; what the handler declines goes to the
// default procedure. Pumped by the creating thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/core/winuser.h"

namespace testkit {

class MessageWindow {
public:
    // Answers a message, or declines it with nullopt.
    using Handler = std::function<std::optional<LRESULT>(UINT msg, WPARAM wParam, LPARAM lParam)>;

    explicit MessageWindow(Handler handler);
    // Serves what is still queued first, so nothing posted to the window is
    // lost (or leaks what it carries); an owner declares its window after
    // what the handler writes to, so that it is still there.
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Serves the thread's queued messages.
    static void Pump();
    // Serves the thread's messages until pred holds; false after timeoutMs.
    // pred is asked at least every pollMs: what ends a wait outside the
    // queue (a flag, a simulator's state) wakes no message wait.
    static bool PumpUntil(const std::function<bool()>& pred, int timeoutMs, int pollMs = 5);

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    Handler handler_;
    HWND hwnd_ = nullptr;
};

// How many of the received records (each with a msg member) carry msg.
template <class Record>
int CountMessages(const std::vector<Record>& received, UINT msg) {
    int n = 0;
    for (const Record& r : received)
        if (r.msg == msg) ++n;
    return n;
}

}  // namespace testkit
