// The first-generation drivers' open, close, checked exchange and
// identification items.
#include "drivers/frame_a/dla_module.h"

#include <cstdio>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/dla_frame.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

int DLA_OpenDevice(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The link must be set up before COM_Open, which works with the settings made here.
    DLA_InitLink(&dev->link);
    return COM_Open(&dev->link);
}

int DLA_CloseDevice(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DLA_DoneLink();
    COM_Close(&dev->link);
    return 0;
}

int DLA_Exchange(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t need, double* mid) {
    if (!dev || !dev->link.rxBuf || !dev->link.txBuf) return ERROR_INVALID_HANDLE;
    const double before = CLK_NowMs();
    uint16_t got = 0;
    int r = DLA_Transact(&dev->link, cmd, dataLen, &got, dev->link.timeout);
    // The midpoint estimates when the module answered: a request begun at 1000 ms and finished at
    // 1040 gives 1020. It is also set when the exchange failed, but not when a buffer is absent.
    if (mid) *mid = (before + CLK_NowMs()) / 2;
    if (r == ERROR_INVALID_DATA) r = ERROR_INVALID_FUNCTION;
    // A short reply counts as an error, so after 0 the caller may read need bytes without checking
    // the length.
    if (r == 0 && got < need) r = ERROR_INVALID_FUNCTION;
    return r;
}

std::string DLA_ByteField(const uint8_t* p, size_t width) {
    std::string s;
    // The field ends at its first zero byte or at its full width, so a completely filled field
    // needs no terminator.
    for (size_t i = 0; i < width && p[i]; ++i) s.push_back(static_cast<char>(p[i]));
    return s;
}

void DLA_SetModuleIdentity(DeviceContext* dev, const uint8_t* reply, const char* second, wchar_t* model,
                           wchar_t* secondOut, wchar_t* firmware, wchar_t* serial) {
    const std::string name = DLA_ByteField(reply + 20, 16) + "-" + DLA_ByteField(reply + 16, 4);
    // This reads bytes 44 and 45, so the reply must hold at least 46 bytes.
    const uint16_t fw = LoadLE16(reply + 44);
    char version[16];
    // 207 becomes "2.07"; the two-digit format keeps the zero.
    std::snprintf(version, sizeof version, "%d.%02d", fw / 100, fw % 100);
    const std::string sn = DLA_ByteField(reply + 36, 8);
    const char* const fields[4] = {name.c_str(), second, version, sn.c_str()};
    DRV_SetIdentity(dev, fields, model, secondOut, firmware, serial);
}
