/*
 * Keeps a process-wide list of the threads that run on device contexts, so that a context can
 * outlive them. Attaching stores duplicated handles, and detaching drops one entry without
 * waiting. For teardown, DEV_SignalThreads sets the stop events and DEV_JoinThreads then waits and
 * closes the copies. One mutex guards the list.
 */
#include "devices/device_threads.h"

#include <mutex>
#include <vector>

#include "platform/core/winerror.h"

namespace {

struct Attached {
    DeviceContext* dev;
    HANDLE thread;  // our own copies: the driver closes its handles when it likes
    HANDLE stop;
    HANDLE original;  // the driver's handle value, the key of DEV_DetachThread
};

std::mutex g_lock;
std::vector<Attached> g_threads;

// Null for a null handle as well as for a failed duplication, so callers test one result.
HANDLE Copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!h || !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void CloseAll(const Attached& a) {
    CloseHandle(a.thread);
    if (a.stop) CloseHandle(a.stop);
}

}  // namespace

int DEV_AttachThread(DeviceContext* dev, HANDLE thread, HANDLE stopEvent) {
    if (!dev || !thread) return ERROR_INVALID_HANDLE;
    Attached a{dev, Copy(thread), stopEvent ? Copy(stopEvent) : nullptr, thread};
    // Both copies or none: when one duplication fails, the other handle is closed and nothing is
    // listed.
    if (!a.thread || (stopEvent && !a.stop)) {
        if (a.thread) CloseHandle(a.thread);
        if (a.stop) CloseHandle(a.stop);
        return ERROR_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_threads.push_back(a);
    return 0;
}

int DEV_DetachThread(DeviceContext* dev, HANDLE thread) {
    Attached found{};
    {
        // The entry leaves the list under the lock, so only the caller that removed it closes its
        // handles.
        std::lock_guard<std::mutex> lock(g_lock);
        for (auto it = g_threads.begin(); it != g_threads.end(); ++it) {
            if (it->dev == dev && it->original == thread) {
                found = *it;
                g_threads.erase(it);
                break;
            }
        }
    }
    if (!found.dev) return 0;
    CloseAll(found);
    return 1;
}

int DEV_SignalThreads(DeviceContext* dev) {
    std::lock_guard<std::mutex> lock(g_lock);
    int n = 0;
    for (const Attached& a : g_threads) {
        if (a.dev != dev) continue;
        if (a.stop) SetEvent(a.stop);
        ++n;
    }
    return n;
}

int DEV_JoinThreads(DeviceContext* dev) {
    std::vector<Attached> mine;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (auto it = g_threads.begin(); it != g_threads.end();) {
            if (it->dev == dev) {
                mine.push_back(*it);
                it = g_threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The wait has no time limit, so it runs outside the lock: an ending thread may itself need
    // the lock to detach, and other devices must not be held up.
    for (const Attached& a : mine) {
        WaitForSingleObject(a.thread, INFINITE);
        CloseAll(a);
    }
    return static_cast<int>(mine.size());
}
