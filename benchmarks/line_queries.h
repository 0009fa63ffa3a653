// What the line benchmarks share: one read after another through a device's
// request worker (the job path), and a command written and its reply read
// on a raw port up to the line's end byte (the bare baseline). Each
// iteration is one query.
#pragma once

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "platform/core/winuser.h"
#include "testdrivers/recording_window.h"

namespace benchline {

// Opens dev (its worker starts), posts read `index` and waits for its answer
// at every iteration, then closes and frees dev.
inline void JobPathQueries(benchmark::State& state, DeviceContext* dev, int index) {
    constexpr UINT kDone = WM_USER + 100;
    int done = 0, result = -1;
    testkit::MessageWindow window([&](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg != kDone) return std::nullopt;
        ++done;
        result = static_cast<int>(l);
        return 0;
    });
    if (DEV_Open(dev) != 0) {
        state.SkipWithError("port did not open");
        DEV_Free(dev);
        return;
    }
    for (auto _ : state) {
        const int before = done;
        DEV_PostRead(dev, dev->ops.OpRead, index, window.hwnd(), kDone);
        if (!testkit::MessageWindow::PumpUntil([&] { return done > before; }, 5000) || result != 0) {
            state.SkipWithError("query failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    DEV_Close(dev);
    DEV_Free(dev);
}

// The command written on fd and the reply read up to `end`, every
// iteration; closes fd.
inline void BareQueries(benchmark::State& state, int fd, const std::string& command, char end) {
    for (auto _ : state) {
        if (write(fd, command.data(), command.size()) != ssize_t(command.size())) {
            state.SkipWithError("write failed");
            break;
        }
        char buf[64];
        size_t got = 0;
        bool line = false;
        while (!line && got < sizeof buf) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            const ssize_t n = read(fd, buf + got, sizeof buf - got);
            if (n <= 0) break;
            got += size_t(n);
            line = std::memchr(buf, end, got) != nullptr;
        }
        if (!line) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

}  // namespace benchline
