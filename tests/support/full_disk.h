// A disk that is full while the object lives: no file of the process can
// grow past limitBytes, and a write past it fails (EFBIG) instead of ending
// the process with SIGXFSZ. For the saves of a window, which run on the
// test's own thread between its dialog and its message box.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

namespace vtest {

class FullDisk {
public:
    explicit FullDisk(rlim_t limitBytes = 1) {
        // What the test has written so far gets out before the limit.
        std::fflush(nullptr);
        handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &was_);
        rlimit full = was_;
        full.rlim_cur = limitBytes;
        setrlimit(RLIMIT_FSIZE, &full);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &was_);
        signal(SIGXFSZ, handler_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit was_{};
    sighandler_t handler_ = SIG_DFL;
};

}  // namespace vtest
