#include "drivers/frame_a/dla_session.h"

#include <algorithm>

#include "drivers/frame_a/dla_frame.h"

long DLA_ScanCheck(const uint8_t* bytes, size_t n, void* context) {
    const uint32_t maxData = context ? *static_cast<const uint32_t*>(context) : DLA_MAX_DATA;
    const auto len = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
    const auto limit = static_cast<uint16_t>(std::min<uint32_t>(maxData, DLA_MAX_DATA));
    switch (DLA_CheckFrame(bytes, len, limit)) {
        case 0: return static_cast<long>(DLA_ParseHeader(bytes).dataLen) + 12;
        case 1: return DRV_FRAME_MORE;
        default: return DRV_FRAME_BAD;
    }
}

namespace {

DRV_FrameHeader Header(const uint8_t* frame) {
    const FrameAHeader h = DLA_ParseHeader(frame);
    return DRV_FrameHeader{h.sequence, h.cmd, h.dataLen};
}

// 0xE1 opens the reply magic 0x98E1 on the wire.
const DRV_FrameCodec kCodec = {
    0xE1, DLA_HEADER_SIZE, 12, DLA_BUF_SIZE, DLA_MAX_DATA, DLA_ScanCheck, Header, DLA_SendFrame,
};

}  // namespace

int DLA_SessionStart(DeviceContext* dev, DRV_FrameSession** session, const DRV_SessionHooks& hooks) {
    return DRV_SessionStart(dev, session, &kCodec, hooks);
}

int DLA_SessionTransact(DeviceContext* dev, DRV_FrameSession* session, uint16_t cmd, const void* data,
                        uint16_t dataLen, void* reply, uint32_t replyCap, uint16_t* replyLen) {
    return DRV_SessionExchange(dev, session, &kCodec, DLA_Transact, cmd, data, dataLen, reply, replyCap,
                               replyLen);
}
