// What the MOLA pages need of the detector without a window: the F mode
// switched with its answer told apart (the user's text is written inside
// it), and the fields of the family's dynamic signal names.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr int kDFunction = 15;

}  // namespace

int MOLA_CmdMFwChecked(DeviceContext* dev, int on, int* state) {
    if (!dev) return ERROR_INVALID_HANDLE;
    char cmd[8];
    std::snprintf(cmd, sizeof cmd, "#MFw%c\n", on ? 'T' : 'F');
    if (const int r = CCDD_SendText(&dev->link, cmd)) return r;
    // The detector needs a moment in the new mode before the next command.
    DRV_Sleep(DRV_Ms(60));
    const char* rx = dev->link.rxBuf ? dev->link.rxBuf : "";
    if (std::strstr(rx, "MFwERR")) return 1;
    const bool isOn = std::strcmp(rx, "MFwT") == 0;
    if (!isOn && std::strcmp(rx, "MFwF") != 0) return 2;
    if (state) *state = isOn ? 1 : 0;
    return 0;
}

int MOLA_SignalNameField(DeviceContext* dev, int channel, int kind, wchar_t* buffer, int length) {
    if (!dev || !buffer || length < 1 || channel < 0 || channel > 3 || !dev->params ||
        dev->paramCount <= kDFunction)
        return 0;
    switch (kind) {
        case 0: PLT_snwprintf(buffer, size_t(length), L"%c", wchar_t(L'A' + channel)); return 1;
        case 1: {
            const uint32_t fn = DRV_PeekWord(&dev->params[kDFunction]);
            if (channel == 3 && fn != 0) {
                const wchar_t* list = dev->params[kDFunction].guid;
                if (!list) {
                    PLT_snwprintf(buffer, size_t(length), L"%s", L"???");
                    return 1;
                }
                for (uint32_t i = 0; i < fn && *list; ++i) list += std::wcslen(list) + 1;
                PLT_snwprintf(buffer, size_t(length), L"%s", list);
            } else {
                PLT_snwprintf(buffer, size_t(length), L"%.0lfnm", DRV_PeekValue(&dev->params[2 + channel]));
            }
            return 1;
        }
        case 2:
        case 3: {
            const wchar_t* text = kind == 2 ? DEV_GetLabel(dev) : DEV_GetSerial(dev);
            if (kind == 2 && (!text || !*text)) text = DEV_GetModel(dev);
            if (kind == 3 && (!text || !*text)) text = L"<sn>";
            std::wcsncpy(buffer, text, size_t(length));
            buffer[length - 1] = 0;
            return 1;
        }
        default: return 0;
    }
}
