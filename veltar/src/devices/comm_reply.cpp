// The reply rules shared by every transaction path.
#include "devices/comm_reply.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/serial_port.h"
#include "devices/sockets.h"
#include "foundation/clock.h"
#include "platform/core/serial.h"
#include "platform/core/win32.h"
#include "platform/core/winsock.h"

namespace {

// A line whose last transaction failed: when it ended, and whether the
// instrument may still owe the end of a reply line. Kept by handle: the port
// API's transactions, the link API's queries and a bare port query all reach
// the same line through it.
struct Suspect {
    double since = 0;
    bool owed = false;
    uint32_t timeoutMs = 0;  // of the failed transaction
};
std::mutex g_lock;
std::unordered_map<uintptr_t, Suspect> g_suspect;
// Lines whose instrument talks unasked by its protocol (COM_LinkTalksUnasked).
std::unordered_set<uintptr_t> g_talking;
// Per line, how often the rules listened for it to fall quiet (COM_ReplyQuietWaits).
std::unordered_map<uintptr_t, uint32_t> g_quietWaits;
// Lines that talked unasked: how many more good transactions each stays
// suspect for.
std::unordered_map<uintptr_t, int> g_wary;

// How many good transactions in a row a line that talked unasked stays
// suspect. A count of transactions rather than a span of time: the stray
// line is a danger to the next exchanges whenever they come (a unit asked
// once a minute would outlive any span of time between two questions and
// meet its next stray line in good standing), and a count bounds what one
// stray line costs a polled instrument (this many quiet spans before and
// behind, a few seconds at the longest span) whatever its pace.
constexpr int kWaryTransactions = 8;

bool Talks(uintptr_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_talking.count(handle) != 0;
}

bool FindSuspect(uintptr_t handle, Suspect* out) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_suspect.find(handle);
    if (it == g_suspect.end()) return false;
    *out = it->second;
    return true;
}

void SetSuspect(const ReplyLine& line, bool owed) {
    const double now = COM_LineNowMs(line.handle);  // takes the lock itself
    std::lock_guard<std::mutex> hold(g_lock);
    g_suspect[line.handle] = Suspect{now, owed, line.timeoutMs};
}

void ClearSuspect(uintptr_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_suspect.erase(handle);
}

// The line talked unasked: suspect for the next kWaryTransactions good
// transactions, counted afresh.
void MarkTalked(uintptr_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_wary[handle] = kWaryTransactions;
}

// A good transaction went by: true while the line is to stay suspect.
bool StaysWary(uintptr_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_wary.find(handle);
    if (it == g_wary.end()) return false;
    if (--it->second > 0) return true;
    g_wary.erase(it);
    return false;
}

void PayOwed(uintptr_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_suspect.find(handle);
    if (it != g_suspect.end()) it->second.owed = false;
}

// Never settle or listen behind a reply longer than this many quiet spans
// (owed lines aside), so a device that talks without end cannot hold the
// line for ever.
constexpr double kSpansAtMost = 4;
// How many time-outs beyond its own a late line may still come.
constexpr double kOwedTimeOuts = 2;
// What is kept of dropped bytes for the log.
constexpr size_t kLogAtMost = 4096;

// Reads what waits now, without waiting for a first byte.
int ReadNow(const ReplyLine& line, char* buffer, uint32_t size, uint32_t* got) {
    *got = 0;
    if (line.tcp) {
        const SOCKET s = static_cast<SOCKET>(line.handle);
        if (COM_TcpReadable(s) <= 0) return 0;
        const int r = COM_TcpReceive(s, buffer, size, got);
        // Readable with nothing to read: the peer has closed, and nothing
        // more will come.
        return r == 0 && *got == 0 ? ERROR_BROKEN_PIPE : r;
    }
    HANDLE h = reinterpret_cast<HANDLE>(line.handle);
    DWORD waiting = 0;
    const int q = COM_SerialQueued(h, &waiting);
    if (q && q != ERROR_INVALID_DATA) return q;  // a line error is cleared by asking; the bytes still count
    if (waiting == 0) return 0;
    DWORD n = 0;
    const int r = COM_SerialRead(h, buffer, std::min<DWORD>(waiting, size), &n);
    *got = n;
    return r;
}

// What one stretch of listening brought.
struct Heard {
    std::string kept;   // the first kLogAtMost bytes (and a terminator when one came only later)
    bool line = false;  // a terminator among them
};

// Reads until the line has been quiet for `quiet` ms since `since` (or since
// the last byte after it), until `until` (COM_LineNowMs) at the latest, or, with
// untilLine, as soon as a terminator came.
Heard Listen(const ReplyLine& line, double since, double quiet, double until, unsigned char terminator,
             bool untilLine) {
    Heard heard;
    char chunk[1024];
    double last = since;
    for (;;) {
        uint32_t n = 0;
        if (ReadNow(line, chunk, sizeof chunk, &n) != 0) return heard;
        const double now = COM_LineNowMs(line.handle);
        if (n) {
            const bool line = std::memchr(chunk, terminator, n) != nullptr;
            const size_t take = std::min<size_t>(n, kLogAtMost - std::min(kLogAtMost, heard.kept.size()));
            heard.kept.append(chunk, take);
            // The judgement sees only what was kept: a line beyond it still counts.
            if (line && !heard.line && !std::memchr(chunk, terminator, take)) heard.kept.push_back(char(terminator));
            heard.line = heard.line || line;
            last = now;
            if (untilLine && heard.line) return heard;
        }
        if (now - last >= quiet || now >= until) return heard;
        if (n == 0 && COM_ReplyWaitInput(line, std::min(last + quiet, until))) return heard;
    }
}

// Listen for the line to fall quiet, counted for COM_ReplyQuietWaits.
Heard ListenQuiet(const ReplyLine& line, double since, double quiet, double until, unsigned char terminator,
                  bool untilLine) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ++g_quietWaits[line.handle];
    }
    return Listen(line, since, quiet, until, terminator, untilLine);
}

void LogDropped(CommLink* log, const std::string& bytes) {
    if (log && !bytes.empty())
        COM_LogLine(log, 0, nullptr, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), "drop", -1);
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

uint32_t COM_ReplyQuietMs(uint32_t timeoutMs) {
    const uint32_t half = std::clamp<uint32_t>(timeoutMs / 2, 50, 500);
    return std::min(half, timeoutMs);
}

namespace {

// A serial port's peer and a TCP socket's peer are told apart by different
// probes: a test names the one by its pty, the other by its address.
std::atomic<const CommSilenceProbe*> g_silence{nullptr};
std::atomic<const CommSilenceProbe*> g_socketSilence{nullptr};

void NoteSentTo(const std::atomic<const CommSilenceProbe*>& slot, uintptr_t handle, uint32_t bytes) {
    if (const CommSilenceProbe* probe = slot.load(std::memory_order_acquire); probe && bytes)
        probe->sent(handle, bytes);
}

// Whether the slot's probe says the peer stays quiet for the rest of the wait.
bool PeerQuietFor(const std::atomic<const CommSilenceProbe*>& slot, uintptr_t handle, double leftMs) {
    const CommSilenceProbe* probe = slot.load(std::memory_order_acquire);
    return probe && leftMs > 0 && probe->quietMs(handle) >= leftMs;
}

// What the waits of a serial line skipped with its peer (COM_LineNowMs); only
// a test's probe ever adds to it. Under g_lock.
std::unordered_map<uintptr_t, double> g_skipped;

// The peer moves up to ms ahead; the line's clock follows as far as it went.
void SkipWithPeer(const CommSilenceProbe* probe, uintptr_t handle, double ms) {
    if (!probe->skip || ms <= 0) return;
    const double went = probe->skip(handle, ms);
    if (went <= 0) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_skipped[handle] += went;
}

}  // namespace

void COM_SetSilenceProbe(const CommSilenceProbe* probe) { g_silence.store(probe, std::memory_order_release); }

void COM_SetSocketSilenceProbe(const CommSilenceProbe* probe) {
    g_socketSilence.store(probe, std::memory_order_release);
}

bool COM_SilenceProbed() {
    return g_silence.load(std::memory_order_acquire) != nullptr ||
           g_socketSilence.load(std::memory_order_acquire) != nullptr;
}

void COM_NoteSent(uintptr_t handle, uint32_t bytes) { NoteSentTo(g_silence, handle, bytes); }

void COM_NoteSocketSent(uintptr_t socket, uint32_t bytes) { NoteSentTo(g_socketSilence, socket, bytes); }

bool COM_SocketKnownSilent(uintptr_t socket, double leftMs) {
    if (!PeerQuietFor(g_socketSilence, socket, leftMs)) return false;
    // The peer counts as quiet only once the connection has delivered all it
    // wrote, so what has not been read yet is waiting on the socket.
    WSAPOLLFD p{static_cast<SOCKET>(socket), POLLIN, 0};
    if (WSAPoll(&p, 1, 0) != 0) return false;
    Sleep(1);  // as for a port: a caller reading again at once leaves the peer its core
    return true;
}

double COM_LineNowMs(uintptr_t handle) {
    const double now = CLK_NowMs();
    if (!g_silence.load(std::memory_order_acquire)) return now;
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_skipped.find(handle);
    return it == g_skipped.end() ? now : now + it->second;
}

bool COM_ReplyKnownSilent(uintptr_t handle, double leftMs) {
    const CommSilenceProbe* probe = g_silence.load(std::memory_order_acquire);
    if (!probe || leftMs <= 0) return false;
    const double quiet = probe->quietMs(handle);
    if (quiet <= 0 || (quiet < leftMs && !probe->skip)) return false;
    // The port is looked at after the peer: a line it wrote before it fell
    // quiet may still be on its way through the pty, and the look (a poll)
    // brings it in.
    if (PLT_WaitCommInput(reinterpret_cast<HANDLE>(handle), 0)) return false;
    if (quiet < leftMs) {
        // Output held back for a known time (a late reply): the wait goes on
        // from the moment it is due, so the program meets it where the real
        // line would have brought it.
        SkipWithPeer(probe, handle, quiet);
        return false;
    }
    SkipWithPeer(probe, handle, leftMs);
    // A caller that reads again at once (a reader thread's loop) must not
    // take the core from the instrument it waits on.
    Sleep(1);
    return true;
}

bool COM_LinkKnownSilent(const CommLink* link, double leftMs) {
    if (!link || !link->handle) return false;
    if (link->type == COML_TCP) return COM_SocketKnownSilent(link->handle, leftMs);
    if (link->type == COML_SERIAL) return COM_ReplyKnownSilent(link->handle, leftMs);
    return false;
}

bool COM_ReplyWaitInput(const ReplyLine& line, double deadlineMs) {
    const double left = deadlineMs - COM_LineNowMs(line.handle);
    if (line.tcp) {
        if (COM_SocketKnownSilent(line.handle, left)) return true;
        // The socket poll is capped so the callers' own time checks stay in charge.
        const int waitMs = left <= 0 ? 0 : (left > 5 ? 5 : static_cast<int>(left + 0.999));
        WSAPOLLFD p{static_cast<SOCKET>(line.handle), POLLIN, 0};
        WSAPoll(&p, 1, waitMs);
        return false;
    }
    HANDLE port = reinterpret_cast<HANDLE>(line.handle);
    // A port wakes the wait itself when bytes arrive, so it may wait out the
    // whole time left; under a silence probe in slices, so that a silence
    // that begins during the wait ends it.
    DWORD portMs = left <= 0 ? 0 : static_cast<DWORD>(left + 0.999);
    if (g_silence.load(std::memory_order_acquire) && left > 0) {
        if (COM_ReplyKnownSilent(line.handle, left)) return true;
        portMs = std::min<DWORD>(portMs, 2);
    }
    if (!PLT_WaitCommInput(port, portMs)) Sleep(0);
    return false;
}

ReplyJudgement COM_JudgeReply(const ReplyRead& read, const char* behind, uint32_t behindCount,
                              unsigned char terminator, bool strict) {
    if (read.result) return {read.result, true};
    if (!read.ended) return {ERROR_MORE_DATA, true};  // the buffer filled before the line ended
    // A counted reply may end with its terminator; one before that ends an
    // earlier line.
    uint32_t body = read.count;
    if (body && static_cast<unsigned char>(read.bytes[body - 1]) == terminator) --body;
    if (read.text && body && std::memchr(read.bytes, 0, body)) return {ERROR_INVALID_DATA, true};
    if (read.listening) return {0, false};
    if (body && std::memchr(read.bytes, terminator, body)) return {ERROR_INVALID_DATA, true, true};
    // A further line that came with the reply (in the same read, or waiting
    // right behind it) makes two lines where one was asked for: either may
    // be the answer and the other a line sent unasked just before it, so
    // neither is taken. The link API, which counts every line of a chunk
    // into its reply, judges the same bytes the same way. Only on a line
    // whose instrument talks unasked by its protocol is the first line the
    // answer and the one behind it the instrument's own.
    bool stray = false;
    bool text = false;  // since the reply's end or the last terminator
    for (const auto& [bytes, n] : {std::pair{read.after, read.afterCount}, std::pair{behind, behindCount}}) {
        for (uint32_t i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(bytes[i]) == terminator) {
                if (strict || (text && !read.talks)) return {ERROR_INVALID_DATA, true, true};
                continue;
            }
            if (!IsLineEnd(bytes[i])) stray = text = true;
        }
    }
    return {0, stray, stray};
}

namespace {

// Bytes no command asked for, other than the rest of a line end.
bool Talked(const std::string& bytes) { return !std::all_of(bytes.begin(), bytes.end(), IsLineEnd); }

// A line in good standing before a command: what came unasked since its last
// reply (an instrument that adds a line of its own a little after a reply)
// goes, so it is never taken for the command's answer. Nothing is waited
// for: a wait behind every reply held back every polled instrument. True
// when the instrument talked unasked, not by its protocol.
bool DropUnasked(const ReplyLine& line, unsigned char terminator, CommLink* log) {
    const double now = COM_LineNowMs(line.handle);
    const Heard heard = Listen(line, now, COM_ReplyQuietMs(line.timeoutMs), now, terminator, false);
    if (!Talked(heard.kept)) return false;
    LogDropped(log, heard.kept);
    return !Talks(line.handle);
}

}  // namespace

void COM_ReplySettle(const ReplyLine& line, unsigned char terminator, CommLink* log) {
    Suspect st;
    if (!line.handle) return;
    if (!FindSuspect(line.handle, &st)) {
        if (!DropUnasked(line, terminator, log)) return;
        // The instrument may slip its next line in after this command went
        // out: the line is suspect from now on, and this command already
        // waits for it to fall quiet.
        MarkTalked(line.handle);
        SetSuspect(line, false);
        if (!FindSuspect(line.handle, &st)) return;
    }
    const double quiet = COM_ReplyQuietMs(line.timeoutMs);
    const Heard heard =
        ListenQuiet(line, st.since, quiet, COM_LineNowMs(line.handle) + kSpansAtMost * quiet, terminator, false);
    // A line still owed is paid when it came, and forgiven once it had two
    // further time-outs: whatever it sent by then went with this drain or
    // goes with the purge behind it.
    if (st.owed && (heard.line || COM_LineNowMs(line.handle) >= st.since + kOwedTimeOuts * st.timeoutMs))
        PayOwed(line.handle);
    // Where no late line was owed, what came was sent unasked.
    if (!st.owed && Talked(heard.kept) && !Talks(line.handle)) MarkTalked(line.handle);
    LogDropped(log, heard.kept);
}

int COM_ReplyVerdict(const ReplyLine& line, const ReplyRead& given, unsigned char terminator, CommLink* log) {
    Suspect st;
    const bool wasSuspect = line.handle && FindSuspect(line.handle, &st);
    ReplyRead read = given;
    read.talks = read.talks || (line.handle && Talks(line.handle));
    Heard behind;
    ReplyJudgement j = COM_JudgeReply(read, nullptr, 0, terminator, wasSuspect);
    if (line.handle && j.result == 0 && !read.listening) {
        const double now = COM_LineNowMs(line.handle);
        const double quiet = COM_ReplyQuietMs(line.timeoutMs);
        if (wasSuspect && st.owed) {
            // The first line may be the late one still owed: it counts only
            // when no second line (this command's own answer, as late as
            // the owed one may be) follows it.
            behind = ListenQuiet(line, now, 1e300, read.sentAt + kOwedTimeOuts * line.timeoutMs + quiet, terminator,
                                 true);
        } else if (wasSuspect) {
            // After a failure the line must stay quiet a while behind the
            // reply, or the reply may be a stale one with the real one on
            // its heels.
            behind = ListenQuiet(line, now, quiet, now + kSpansAtMost * quiet, terminator, false);
        } else {
            behind = Listen(line, now, 0, now, terminator, false);  // what came right behind it
        }
        j = COM_JudgeReply(read, behind.kept.data(), static_cast<uint32_t>(behind.kept.size()), terminator,
                           wasSuspect);
        // Without a terminator every burst is a reply of its own.
        if (line.unended && wasSuspect && j.result == 0 && !behind.kept.empty())
            j = {ERROR_INVALID_DATA, true, true};
    }
    if (line.handle) {
        // More than the reply came: the instrument talked unasked, unless
        // it talks by its protocol or the first line may be a late one owed.
        if (j.unasked && !read.talks && !(wasSuspect && st.owed)) MarkTalked(line.handle);
        if (j.result != 0) {
            // A time-out or a cut reply: its line end may still come.
            const bool owed =
                !line.unended && read.sent && (j.result == ERROR_TIMEOUT || j.result == ERROR_MORE_DATA);
            SetSuspect(line, owed);
        } else if (j.suspect) {
            SetSuspect(line, false);
        } else if (!read.listening) {
            if (StaysWary(line.handle))
                SetSuspect(line, false);
            else
                ClearSuspect(line.handle);
        }
    }
    if (Talked(behind.kept)) LogDropped(log, behind.kept);
    return j.result;
}

void COM_ReplyForget(uintptr_t handle) {
    ClearSuspect(handle);
    std::lock_guard<std::mutex> hold(g_lock);
    g_skipped.erase(handle);
    g_talking.erase(handle);
    g_quietWaits.erase(handle);
    g_wary.erase(handle);
}

uint32_t COM_ReplyQuietWaits(uintptr_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_quietWaits.find(handle);
    return it == g_quietWaits.end() ? 0 : it->second;
}

void COM_LinkTalksUnasked(const CommLink* link) {
    if (!link || !link->handle) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_talking.insert(link->handle);
}

void COM_CountFailure(CommLink* link) {
    std::atomic_ref<uint32_t> errors(link->errors);
    const uint32_t n = errors.load(std::memory_order_relaxed);
    if (n != UINT32_MAX) errors.store(n + 1, std::memory_order_relaxed);
}

void COM_CountResult(CommLink* link, int result) {
    if (result == 0)
        std::atomic_ref<uint32_t>(link->errors).store(0, std::memory_order_relaxed);
    else
        COM_CountFailure(link);
}
