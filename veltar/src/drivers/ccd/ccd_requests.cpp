// The requests of the stream side: switching a stream and reading a status
// record on demand. Their replies have the layouts of the stream lines and go
// through the same parsers.
#include <cstdio>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_errors.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

constexpr int kStatus = 33;
constexpr int kRateCh = 91;
constexpr double kRateEveryMs = 1500;
constexpr double kDrainLimitMs = 5000;

int Send(CommLink* link, const char* text) { return CCDD_SendText(link, text); }

int HexPair(const char* p) {
    uint8_t b = 0;
    return CCDD_HexToBytes(p, &b, 1) == 0 ? b : -1;
}

}  // namespace

void CCDD_DrainLink(DeviceContext* dev, uint32_t chunk) {
    CommLink* link = &dev->link;
    const double start = DRV_NowMs();
    char scratch[256];
    chunk = chunk < sizeof scratch ? chunk : uint32_t(sizeof scratch);
    for (;;) {
        COM_Purge(link);
        DRV_Sleep(DRV_Ms(100));
        uint32_t got = 0;
        const int r = COM_Read(link, scratch, chunk, &got);
        if (got) COM_LogLine(link, r, nullptr, 0, scratch, got, "r", -1);
        if (r || got == 0 || DRV_NowMs() - start >= DRV_Ms(kDrainLimitMs)) break;
    }
}

int CCDD_SetStreamMode(DeviceContext* dev, int stream, int on) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    const char* letters = stream == CCDD_STREAM_INTENSITY ? "IX" : stream == CCDD_STREAM_SPECTRUM ? "SA" : "AX";
    char cmd[8];
    std::snprintf(cmd, sizeof cmd, "#%s%c\n", letters, on ? 's' : 'u');
    // Polled, a switch-off reads the link itself, so the stream lines the
    // detector sent before it read the command come ahead of its answer.
    // The reader, when it runs, routes them and hands over the answer alone;
    // a switch-on is answered with the stream's first line.
    const bool polled = !CCDD_LinkState(dev)->readerThread;
    if (const int r = !on && polled ? CCDD_QueryPastStream(link, cmd) : Send(link, cmd)) return r;
    const char* reply = link->rxBuf;
    int res = 0;
    if (std::strncmp(reply, cmd + 1, 3) == 0 && std::strncmp(reply + 3, "ERR", 3) == 0) {
        res = 1;
    } else if (std::strncmp(reply, letters, 2) != 0) {
        res = 2;
        if (on) return res;
    }
    if (on && res == 0) {
        CCDD_ParseAbsorbanceLine(dev, reply, uint32_t(std::strlen(reply)));
        return 0;
    }
    // While the reader runs it takes (and routes) whatever still comes; a
    // second reader on the same link would only race it for the bytes.
    if (polled) CCDD_DrainLink(dev, 128);
    return res;
}

int MOLA_CmdSXr(DeviceContext* dev, int fetch, uint32_t* state, double* time) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return ERROR_INVALID_HANDLE;
    ParamRecord* status = &dev->params[kStatus];
    int res = 0;
    if (fetch) {
        const double t0 = CLK_NowMs();
        const int r = Send(&dev->link, "#SXr\n");
        const double now = CLK_NowMs();
        DRV_PutTime(status, (t0 + now) / 2);
        if (r) return r;
        const char* rx = dev->link.rxBuf;
        if (std::strncmp(rx, "SXrERR", 6) == 0) {
            res = 1;
        } else if (std::strncmp(rx, "SXr", 3) != 0 || std::strlen(rx) < 18 || rx[13] != ':' ||
                   !CCDD_CheckLineSum(rx + 3, 10)) {
            res = 2;
        } else {
            int field[5];
            for (int i = 0; i < 5; ++i) field[i] = HexPair(rx + 3 + 2 * i);
            bool ok = true;
            for (int v : field) ok = ok && v >= 0;
            if (!ok) {
                res = 2;
            } else {
                DRV_PutWord(status, uint32_t(field[0]));
                mp->errorWord = uint32_t(field[1]) | uint32_t(field[2]) << 8 | uint32_t(field[3]) << 16 |
                                uint32_t(field[4]) << 24;
                MOLA_ReportNewErrorWord(dev, mp->errorWord, &mp->prevErrorWord, MOLA_ErrorCodeText);
                if (now - mp->rateMarkTime[1] >= kRateEveryMs) {
                    const double rate =
                        (mp->absPacketCount - mp->rateMarkCount[1]) * 1000.0 / (now - mp->rateMarkTime[1]);
                    DRV_PutReading(&dev->params[kRateCh], rate, now);
                    mp->rateMarkCount[1] = mp->absPacketCount;
                    mp->rateMarkTime[1] = now;
                }
            }
        }
        DRV_PutStatus(status, uint32_t(res));
    }
    if (state) *state = DRV_PeekWord(status);
    if (time) *time = status->time;
    return res;
}

int MOLA_ReadStatus(DeviceContext* dev, int fetch, uint32_t* value, double* time) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return ERROR_INVALID_HANDLE;
    if (mp->qozBoard) return MOLA_CmdSXr(dev, fetch, value, time);
    int res = 0;
    if (fetch) {
        const int index = ((mp->statusIndex % 8) + 8) % 8;
        char cmd[16];
        std::snprintf(cmd, sizeof cmd, "#SYr%X\n", index);
        if (const int r = Send(&dev->link, cmd)) return r;
        const char* rx = dev->link.rxBuf;
        if (std::strncmp(rx, "SYr", 3) == 0 && std::strlen(rx) >= 104) {
            res = CCDD_ParseStatusLine(dev, rx);
            if (res == 0) mp->statusIndex = index == 7 ? 0 : index + 1;
        } else {
            res = ERROR_INVALID_DATA;
        }
    }
    const ParamRecord* status = &dev->params[kStatus];
    if (value) *value = DRV_PeekWord(status);
    if (time) *time = status->time;
    return res;
}
