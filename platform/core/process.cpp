// Named locks on abstract Unix sockets and termination signals turned into
// window messages through a self-pipe.
#include "platform/core/plt_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/plt_files.h"

int PLT_TakeNamedLock(const wchar_t* name) {
    std::string utf8;
    if (!name || !*name || !PLT_PathToUtf8(name, utf8)) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    // Names live in one namespace for the whole machine; VELTAR_LOCK_NAMESPACE
    // gives a set of processes (tests running side by side) one of their own.
    if (const char* space = std::getenv("VELTAR_LOCK_NAMESPACE")) utf8 = space + utf8;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading NUL, no file behind it, gone with the process.
    if (utf8.size() + 1 > sizeof(address.sun_path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    std::memcpy(address.sun_path + 1, utf8.data(), utf8.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + utf8.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(fd);
        SetLastError(error == EADDRINUSE ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

void PLT_ReleaseNamedLock(int lock) {
    if (lock >= 0) close(lock);
}

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<HWND> g_target{nullptr};
std::atomic<int> g_requests{0};
std::atomic<bool> g_pending{false};
std::atomic<PLT_TerminationHook> g_hook{nullptr};
std::once_flag g_installOnce;
bool g_installed = false;

extern "C" void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // The only thing a handler may do here: wake the watcher.
    if (write(g_pipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

BOOL Deliver(HWND target) {
    const PLT_TerminationHook hook = g_hook.load();
    return hook ? hook(target) : PostMessageW(target, WM_CLOSE, 0, 0);
}

void Watch() {
    char byte;
    for (;;) {
        const ssize_t n = read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        g_requests.fetch_add(1);
        HWND target = g_target.load();
        if (!target || !Deliver(target)) g_pending.store(true);
    }
}

}  // namespace

BOOL PLT_InstallTerminationHandler() {
    std::call_once(g_installOnce, [] {
        if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
        std::thread(Watch).detach();
        struct sigaction action{};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        g_installed = sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
    });
    return g_installed ? TRUE : FALSE;
}

void PLT_SetTerminationWindow(HWND window) {
    g_target.store(window);
    if (window && g_pending.exchange(false) && !Deliver(window)) g_pending.store(true);
}

int PLT_TerminationRequests() { return g_requests.load(); }

PLT_TerminationHook PLT_SetTerminationHook(PLT_TerminationHook hook) { return g_hook.exchange(hook); }
