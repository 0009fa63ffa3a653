// The thread that writes a log's queue to its file, every `period` as long
// as something is queued, and not at all while nothing is: it sleeps until a
// producer says it queued something (Notify), then until the next flush time
// (a whole number of periods after the last flush, or after its start), and
// flushes. A line queued at any moment so reaches the file within one
// period, flushes never come closer together than one period, and an idle
// log costs no wake-ups. The process log, the communication log and the
// audit trail flush through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class LogFlusher {
public:
    // flush runs on the thread, never twice at once; it returns true when
    // something is still queued afterwards (a write that failed), so that the
    // thread tries again one period later without waiting for a new line.
    using FlushProc = std::function<bool()>;

    explicit LogFlusher(std::chrono::milliseconds period);
    // Stops a running thread as Stop does, waiting up to one period.
    ~LogFlusher();
    LogFlusher(const LogFlusher&) = delete;
    LogFlusher& operator=(const LogFlusher&) = delete;

    // Starts the thread (a running one is stopped first). False when no
    // thread could be made.
    bool Start(FlushProc flush);
    // A producer queued something. Cheap when the thread already knows;
    // harmless when no thread runs.
    void Notify();
    // Stops the thread without a last flush (the owner does that under its
    // own lock). True when it ended within `wait` and was joined; false when
    // it is still inside a flush and is left to end by itself (it keeps its
    // own share of the flusher's state). True when none ran.
    bool Stop(std::chrono::milliseconds wait);
    bool Running() const { return thread_.joinable(); }

    // How often the thread woke since it started (a test's measure of an
    // idle log's cost).
    uint64_t Wakeups() const;

private:
    struct Shared;
    static void Main(std::shared_ptr<Shared> shared, uint64_t generation, FlushProc flush);

    const std::chrono::milliseconds period_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};
