/*
 * Runs single exchanges with a module, timing them on the program clock, and stamps parameter
 * records with a time and a result. DLB_Exchange is DLB_TimedTransact with the result mapped and
 * the reply length checked. Both take only the length of the request data, so the caller puts the
 * bytes into the link's buffer first. The rest moves narrow texts in and out of fixed-width fields
 * and holds constant list texts.
 */
#include "drivers/frame_b/dlb_driver.h"

#include <cstring>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_b/dlb_frame.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

int DLB_TimedTransact(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* got, double* mid) {
    if (!dev || !dev->link.rxBuf || !dev->link.txBuf) return ERROR_INVALID_HANDLE;
    const double before = CLK_NowMs();
    uint16_t n = 0;
    const int r = DLB_Transact(&dev->link, cmd, dataLen, &n, dev->link.timeout);
    // Set for a failed exchange too. A start at 1000 ms and an end at 1040 ms give 1020.
    if (mid) *mid = (before + CLK_NowMs()) / 2;
    if (got) *got = n;
    return r;
}

int DLB_Exchange(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t need, double* mid, uint16_t* got) {
    uint16_t n = 0;
    int r = DLB_CommandResult(DLB_TimedTransact(dev, cmd, dataLen, &n, mid));
    if (r == 0 && n < need) r = ERROR_INVALID_FUNCTION;
    if (got) *got = n;
    return r;
}

void DLB_StampRecords(DeviceContext* dev, std::initializer_list<int> records, double time, int result) {
    if (!dev || !dev->params) return;
    for (int i : records) {
        // An index outside the table is skipped and the remaining records are still stamped.
        if (i < 0 || i >= dev->paramCount) continue;
        DRV_PutTime(&dev->params[i], time);
        DRV_PutStatus(&dev->params[i], static_cast<uint32_t>(result));
    }
}

std::string DLB_TextField(const uint8_t* p, size_t width) {
    std::string s;
    // The width is tested before the byte, so a field filled to its end is never read past.
    for (size_t i = 0; i < width && p[i]; ++i) s.push_back(static_cast<char>(p[i]));
    return s;
}

void DLB_PutTextField(uint8_t* block, uint32_t at, uint32_t width, const std::string& text) {
    if (!block || width == 0) return;
    // A field of the block is fixed-width and needs no terminator: a text as
    // long as its field (a 28-character unique number) is kept whole.
    std::memset(block + at, 0, width);
    // The block's size is not known here: the caller must see that at + width lies inside it.
    std::memcpy(block + at, text.data(), text.size() < width ? text.size() : width);
}

const wchar_t DLB_DigOutTexts[] = L"ACO open\0ACO close\0";
const wchar_t DLB_BeepTexts[] = L"Keyboard\0Errors\0Warnings\0Operations\0";
// The literal is split after each \0 because an octal escape takes up to three digits: \0 directly
// followed by 2 would become the single character 2.
const wchar_t DLB_BrightnessTexts[] =
    L"1 (12.5%)\0" L"2 (25%)\0" L"3 (37.5%)\0" L"4 (50%)\0" L"5 (62.5%)\0" L"6 (75%)\0" L"7 (87.5%)\0" L"8 (100%)\0";
const wchar_t DLB_LeakageTexts[] = L"Off\0As warning\0As error\0";
const wchar_t DLB_EthernetDescriptor[] =
    L"|Link;0;0;1;off,on|Conn;0;1;1;static,dhcp,autoip|TCPConn;0;2;1;off,established|IP;2;4;1;;3|"
    L"Netmask;2;8;1;;3|Gateway;2;12;1;;3|MAC;x120008;16;1" L"\0";
const wchar_t DLB_BoardsDescriptor[] =
    L"|MainBoardHW;x080008;0;1|MainBoardFW;x080008;8;1|MainBoardUN;x1C0008;16;1|DispBoardHW;x080008;44;1|"
    L"DispBoardFW;x080008;52;1|DispBoardUN;x1C0008;60;1|EthModuleFW;x080008;88;1" L"\0";
