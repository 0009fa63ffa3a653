/*
 * Runs request/reply exchanges over a link that a receive thread reads all the time. The thread
 * cuts the incoming bytes into frames and hands each one either to the single waiting request or
 * to the unasked hook. DRV_SessionTransact marks its request pending, sends it and sleeps until
 * the thread delivers the reply or the time runs out. The two meet in the session's fields under
 * the state lock, while the transaction lock keeps requests apart. DRV_SessionExchange takes this
 * way while a session runs and otherwise calls the family's library directly.
 */
#include "drivers/common/drv_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_reply.h"
#include "devices/device_context.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

// Belongs to the caller's pointer from DRV_SessionStart until DRV_SessionStop deletes it. The
// transaction lock is taken before state and held for a whole exchange; state is held only briefly
// and let go while the request sleeps, or the thread could not deliver. The codec is kept by
// pointer and must outlive the session; the hooks are copied.
struct DRV_FrameSession {
    DeviceContext* dev = nullptr;
    const DRV_FrameCodec* codec = nullptr;
    DRV_SessionHooks hooks;
    uint32_t maxReplyData = 0;
    DRV_Stream thread{};
    std::unique_ptr<uint8_t[]> scanBuf;
    std::unique_ptr<uint8_t[]> readBuf;
    std::unique_ptr<uint8_t[]> replyFrame;  // the awaited reply, under `state`

    // One request at a time, whoever sends it.
    std::mutex transaction;
    // What the receive thread and the waiting request share.
    std::mutex state;
    std::condition_variable replied;
    bool pending = false;  // a reply is awaited
    bool out = false;      // its request went out whole
    bool quiet = false;    // a test's unit is known to send nothing more
    double deadline = 0;   // of the wait (CLK_NowMs)
    bool answered = false;
    uint16_t awaited = 0;  // the command of the pending request
    DRV_FrameHeader reply{};
};

namespace {

// The thread is started with its device only; it finds its session here.
std::mutex g_registryLock;
std::vector<std::pair<const DeviceContext*, DRV_FrameSession*>> g_registry;

void Register(DRV_FrameSession* s) {
    std::lock_guard<std::mutex> lock(g_registryLock);
    g_registry.emplace_back(s->dev, s);
}
void Unregister(const DRV_FrameSession* s) {
    std::lock_guard<std::mutex> lock(g_registryLock);
    std::erase_if(g_registry, [s](const auto& e) { return e.second == s; });
}
DRV_FrameSession* Find(const DeviceContext* dev) {
    std::lock_guard<std::mutex> lock(g_registryLock);
    // Searched from the back, so the newest session of a device wins if an older entry is still
    // listed.
    for (auto it = g_registry.rbegin(); it != g_registry.rend(); ++it)
        if (it->first == dev) return it->second;
    return nullptr;
}

// The worker counts and clears while the thread marks the link failed.
void AddLinkError(CommLink* link) {
    std::atomic_ref<uint32_t> errors(link->errors);
    const uint32_t n = errors.load(std::memory_order_relaxed);
    // Stops at the largest value, so a long run of failures does not wrap round to 0 and look like
    // success.
    if (n < UINT32_MAX) errors.store(n + 1, std::memory_order_relaxed);
}
void ClearLinkErrors(CommLink* link) { std::atomic_ref<uint32_t>(link->errors).store(0, std::memory_order_relaxed); }

// A status reply (the command word read as a signed number is negative)
// answers whatever was asked.
bool Answers(const DRV_FrameSession* s, const DRV_FrameHeader& h) {
    // With 0x0010 awaited, both 0x0010 and 0x8001 answer. The sequence is not compared here:
    // DRV_SessionTransact does that, so a late reply to an earlier request with the same command
    // ends the present one with an error.
    return s->pending && (h.cmd == s->awaited || (h.cmd & 0x8000u));
}

void Deliver(DRV_FrameSession* s, const uint8_t* frame, uint32_t length) {
    DeviceContext* dev = s->dev;
    CommLink* link = &dev->link;
    const DRV_FrameHeader h = s->codec->header(frame);
    {
        std::lock_guard<std::mutex> lock(s->state);
        // A reply that comes after its request timed out finds pending false and goes to the
        // unasked hook.
        if (Answers(s, h) && length <= s->codec->bufSize) {
            std::memcpy(s->replyFrame.get(), frame, length);
            // Logged before the request goes on, so the log keeps the order.
            COM_LogLine(link, 0, nullptr, 0, frame, length, "r", COMLOG_HEX);
            s->reply = h;
            s->pending = false;
            s->answered = true;
            s->replied.notify_all();
            return;
        }
    }
    // Called without the state lock, on the receive thread. The frame still lies in the scanner's
    // buffer and is consumed after the return, so a hook that needs it later must copy it.
    if (s->hooks.unasked) s->hooks.unasked(dev, frame, length, CLK_NowMs());
    COM_LogLine(link, 0, nullptr, 0, frame, length, "ra", COMLOG_HEX);
}

// Under a test's silence probe: once the thread has taken in everything a
// unit that will say nothing more sent, the request waiting for a reply ends
// as its time-out would. Never in the program.
void EndKnownSilence(DRV_FrameSession* s, CommLink* link) {
    double left = 0;
    {
        std::lock_guard<std::mutex> lock(s->state);
        if (!s->pending || !s->out || s->quiet) return;
        left = s->deadline - CLK_NowMs();
    }
    if (!COM_LinkKnownSilent(link, left)) return;
    // The lock was let go during the probe, and the request may have timed out meanwhile, so its
    // flags are looked at again.
    std::lock_guard<std::mutex> lock(s->state);
    if (!s->pending || !s->out) return;
    s->quiet = true;
    s->replied.notify_all();
}

DWORD ReceiveThread(void* arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    DRV_FrameSession* s = Find(dev);
    if (!s) return 0;
    CommLink* link = &dev->link;
    const DRV_FrameCodec& codec = *s->codec;
    DRV_FrameScanner scan;
    DRV_ScanInit(&scan, s->scanBuf.get(), codec.bufSize, &codec.replyStart, 1, codec.check, &s->maxReplyData);
    uint32_t packets = 0;
    COM_Purge(link);
    double lastByte = DRV_NowMs();
    double lastKeep = CLK_NowMs();
    for (;;) {
        if (DRV_WaitStop(1)) break;  // the 1 ms pass of the receive loop
        uint32_t got = 0;
        // Asks for no more than the scanner has room for, as a partial frame may still lie in it.
        const int r = COM_Read(link, s->readBuf.get(), static_cast<uint32_t>(scan.cap - scan.len), &got);
        // An aborted read leaves without reporting a failure; the other ways out of the loop fall
        // through to the report.
        if (r == ERROR_PROCESS_ABORTED) return 0;
        if (r) break;
        if (got) lastByte = DRV_NowMs();
        else if (s->hooks.silenceMs > 0 && DRV_NowMs() - lastByte > DRV_Ms(s->hooks.silenceMs)) break;
        DRV_ScanFeed(&scan, s->readBuf.get(), got);
        // One read may complete several frames, or none; each is delivered before its bytes are
        // consumed.
        while (const size_t n = DRV_ScanNext(&scan)) {
            ++packets;
            Deliver(s, scan.buf, static_cast<uint32_t>(n));
            DRV_ScanConsume(&scan, n);
        }
        if (!got) EndKnownSilence(s, link);
        if (s->hooks.counted) s->hooks.counted(dev, packets, static_cast<uint32_t>(scan.skipped));
        const double now = CLK_NowMs();
        if (s->hooks.keepAlive && s->hooks.keepAliveMs > 0 && now - lastKeep >= s->hooks.keepAliveMs) {
            // Runs on the thread that reads the replies, so a hook that waited for one through
            // DRV_SessionTransact would only time out.
            s->hooks.keepAlive(dev);
            lastKeep = now;
        }
    }
    // Stopped, silent or failed alike: the framework reports the device.
    DRV_StreamFailed(dev, nullptr, 0, 0);
    return 0;
}

}  // namespace

int DRV_SessionStart(DeviceContext* dev, DRV_FrameSession** session, const DRV_FrameCodec* codec,
                     const DRV_SessionHooks& hooks) {
    if (!dev || !session || !codec || !codec->check || !codec->header || !codec->send || !codec->bufSize)
        return ERROR_INVALID_HANDLE;
    if (!dev->link.txBuf) return ERROR_INVALID_HANDLE;
    auto s = std::make_unique<DRV_FrameSession>();
    s->dev = dev;
    s->codec = codec;
    s->hooks = hooks;
    // A hook limit of 0 means the codec's own; a larger one is cut to it.
    s->maxReplyData = hooks.maxReplyData ? std::min(hooks.maxReplyData, codec->maxData) : codec->maxData;
    s->scanBuf = std::make_unique<uint8_t[]>(codec->bufSize);
    s->readBuf = std::make_unique<uint8_t[]>(codec->bufSize);
    s->replyFrame = std::make_unique<uint8_t[]>(codec->bufSize);
    // Must come before the thread starts, which looks its session up at once and ends if it finds
    // none.
    Register(s.get());
    if (DRV_StreamStart(dev, &s->thread, ReceiveThread) != 0) {
        Unregister(s.get());
        return ERROR_INVALID_HANDLE;
    }
    *session = s.release();
    return 0;
}

int DRV_SessionStop(DeviceContext* dev, DRV_FrameSession** session, uint32_t waitMs) {
    if (!session || !*session) return 0;
    DRV_FrameSession* s = *session;
    const int r = DRV_StreamStop(dev, &s->thread, waitMs);
    // If the thread did not stop, it may still use the session, so everything stays in place and
    // the caller can try again. No request may be in flight once the stop succeeds, as the session
    // is deleted.
    if (r) return r;
    Unregister(s);
    delete s;
    *session = nullptr;
    return 0;
}

bool DRV_SessionRunning(const DRV_FrameSession* session) {
    return session && DRV_StreamRunning(&session->thread);
}

int DRV_SessionTransact(DeviceContext* dev, DRV_FrameSession* s, uint16_t cmd, const void* data, uint16_t dataLen,
                        void* reply, uint32_t replyCap, uint16_t* replyLen) {
    if (!dev || !s) return ERROR_INVALID_HANDLE;
    if (dataLen && !data) return ERROR_INVALID_PARAMETER;
    CommLink* link = &dev->link;
    const DRV_FrameCodec& codec = *s->codec;
    if (!link->txBuf || dataLen > codec.maxData || dataLen + codec.overhead > link->txSize)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> one(s->transaction);
    // The request carries the number as it stood before the step; without the flag, successive
    // requests share one number.
    const auto seq = static_cast<uint16_t>(dev->frameSeq);
    if (dev->frameFlags & 1u) ++dev->frameSeq;
    {
        std::lock_guard<std::mutex> lock(s->state);
        // Moved rather than copied, as data may already lie in the send buffer. pending is set
        // before the send because the reply can arrive before send returns.
        if (dataLen) std::memmove(link->txBuf + codec.headerSize, data, dataLen);
        s->awaited = cmd;
        s->answered = false;
        s->out = false;
        s->quiet = false;
        s->pending = true;
    }
    int r = codec.send(link, link->txBuf, seq, cmd, dataLen);
    std::unique_lock<std::mutex> lock(s->state);
    if (r) {
        s->pending = false;
        lock.unlock();
        AddLinkError(link);
        return r;
    }
    const uint32_t waitMs = COM_ReplyTimeout(link->timeout);
    s->deadline = CLK_NowMs() + waitMs;
    s->out = true;
    // The condition is tested before sleeping, so a reply that came during the send is not missed.
    s->replied.wait_for(lock, std::chrono::milliseconds(waitMs), [s] { return s->answered || s->quiet; });
    if (!s->answered) {
        s->pending = false;
        lock.unlock();
        COM_LogLine(link, ERROR_TIMEOUT, nullptr, 0, nullptr, 0, "wra", -1);
        AddLinkError(link);
        return ERROR_TIMEOUT;
    }
    // A status reply to a request fails here by its differing command. The reply length is passed
    // on even then, and uncut: 100 bytes into a replyCap of 64 copy 64 but report 100.
    const DRV_FrameHeader h = s->reply;
    if (h.sequence != seq) r = ERROR_INVALID_BLOCK;
    else if (h.cmd != cmd) r = ERROR_INVALID_OPERATION;
    // Still under the transaction: no other reply can replace this one yet.
    if (r == 0 && reply) std::memcpy(reply, s->replyFrame.get() + codec.headerSize, std::min<uint32_t>(h.dataLen, replyCap));
    lock.unlock();
    if (replyLen) *replyLen = h.dataLen;
    // Cleared even when the reply was a mismatch: the count follows whether the unit answers, not
    // what it says.
    ClearLinkErrors(link);
    return r;
}

int DRV_SessionExchange(DeviceContext* dev, DRV_FrameSession* session, const DRV_FrameCodec* codec,
                        DRV_LibraryTransact library, uint16_t cmd, const void* data, uint16_t dataLen,
                        void* reply, uint32_t replyCap, uint16_t* replyLen) {
    if (!dev || !codec || !library) return ERROR_INVALID_HANDLE;
    if (DRV_SessionRunning(session))
        return DRV_SessionTransact(dev, session, cmd, data, dataLen, reply, replyCap, replyLen);
    CommLink* link = &dev->link;
    // The room as the libraries measure it: the link's inline text or its block.
    const uint32_t room = link->txBuf == link->txText ? static_cast<uint32_t>(sizeof link->txText) - 4 : link->txSize;
    if (!link->txBuf || dataLen > codec->maxData || dataLen + codec->overhead > room) return ERROR_INVALID_HANDLE;
    if (dataLen && !data) return ERROR_INVALID_PARAMETER;
    // The library is given only the length, so the data must already stand behind the header's
    // place in the send buffer.
    if (dataLen) std::memmove(link->txBuf + codec->headerSize, data, dataLen);
    uint16_t got = 0;
    const int r = library(link, cmd, dataLen, &got, link->timeout);
    if (replyLen) *replyLen = got;
    if (r == 0 && reply && link->rxBuf)
        std::memcpy(reply, link->rxBuf + codec->headerSize, std::min<uint32_t>({got, replyCap, codec->maxData}));
    return r;
}
