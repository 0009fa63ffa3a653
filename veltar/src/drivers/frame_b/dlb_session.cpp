/*
 * Connects frame protocol B to the shared frame session: one constant codec carries the scan
 * check, the header reader and the sender, and both entry points pass it on, so starting the
 * session and each exchange use the same framing.
 */
#include "drivers/frame_b/dlb_session.h"

#include <algorithm>

#include "drivers/frame_b/dlb_frame.h"

long DLB_ScanCheck(const uint8_t* bytes, size_t n, void* context) {
    const uint32_t maxData = context ? *static_cast<const uint32_t*>(context) : DLB_MAX_DATA;
    const auto len = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
    // Refused as soon as the length field is in, before the scanner waits for data beyond the
    // limit. An accepted frame measures its data plus 12, so 52 data bytes give 64.
    if (len >= 4 && DLB_Get16(bytes + 2) > maxData) return DRV_FRAME_BAD;
    switch (DLB_CheckFrame(bytes, len)) {
        case 0: return static_cast<long>(DLB_Get16(bytes + 2)) + 12;
        case 1: return DRV_FRAME_MORE;
        default: return DRV_FRAME_BAD;
    }
}

namespace {

DRV_FrameHeader Header(const uint8_t* frame) {
    const FrameBHeader h = DLB_ParseHeader(frame);
    return DRV_FrameHeader{h.sequence, h.cmd, h.dataLen};
}

// 0xB3 opens the reply magic 0xB38F on the wire.
const DRV_FrameCodec kCodec = {
    0xB3, DLB_HEADER_SIZE, 12, DLB_BUF_SIZE, DLB_MAX_DATA, DLB_ScanCheck, Header, DLB_SendFrame,
};

}  // namespace

int DLB_SessionStart(DeviceContext* dev, DRV_FrameSession** session, const DRV_SessionHooks& hooks) {
    return DRV_SessionStart(dev, session, &kCodec, hooks);
}

int DLB_SessionTransact(DeviceContext* dev, DRV_FrameSession* session, uint16_t cmd, const void* data,
                        uint16_t dataLen, void* reply, uint32_t replyCap, uint16_t* replyLen) {
    return DRV_SessionExchange(dev, session, &kCodec, DLB_Transact, cmd, data, dataLen, reply, replyCap,
                               replyLen);
}
