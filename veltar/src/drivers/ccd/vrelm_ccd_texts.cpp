// The texts VRELM-CCD shows of its detector. Its sensor board reports the
// states and error registers of the QOZ boards, so their texts are those of
// the QOZ report services; only the last error bit reads differently here,
// and state 8 tells the F mode by the lamp.
#include <cstdint>
#include <cwchar>
#include <string>

#include "drivers/ccd/dunok_qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/common/drv_describe.h"
#include "platform/core/plt_printf.h"

namespace {

// The one buffer of the F-mode state text; its callers run on the
// user-interface thread.
wchar_t g_state[64];

}  // namespace

const wchar_t* VRELMCCD_ErrorBitText(int number) {
    if (number < 1 || number > 32) return nullptr;
    return number == 32 ? L"ERR3 bit7: Unknown error." : QOZ_ErrorBitText(number);
}

const wchar_t* VRELMCCD_ErrorText(int number) { return number == 0 ? L"No error." : VRELMCCD_ErrorBitText(number); }

const wchar_t* VRELMCCD_StateText(uint32_t state, const uint32_t* lamp) {
    if (state == 8 && lamp) {
        PLT_swprintf(g_state, 64, L"%ls (F)", QOZ_StateText(*lamp ? 2 : 0));
        return g_state;
    }
    return QOZ_StateText(state);
}

int VRELMCCD_FormatErrorBits(uint32_t word, std::wstring* out, int n) {
    std::wstring text;
    int set = 0;
    for (int b = 0; b < 32; ++b) {
        if (!(word & (1u << b))) continue;
        ++set;
        if (set > n) continue;
        if (!text.empty()) text += L',';
        text += std::to_wstring(b + 1);
    }
    if (set == 0) text = DRV_Text(L"None");
    else if (set >= n) text += L",...";
    if (out) *out = text;
    return set;
}

// ---- The register list and its report ---------------------------------------------------------------
// The board answers "ZIv" with the items of the DUNOK-QOZ report, so the
// list, its entries and the document are that report's; only the error
// history reads with this driver's state and bit texts.

namespace {

const wchar_t* HistoryState(uint32_t code) { return VRELMCCD_StateText(code, nullptr); }
const QozReportTexts kTexts = {HistoryState, VRELMCCD_ErrorBitText};

}  // namespace

int VRELMCCD_RegisterItemProc(void** slot, int op, void* arg) { return DUNOKQOZ_ReportEntryProc(slot, op, arg); }
int VRELMCCD_ParseRegisters(const char* text, ItemList* list) { return DUNOKQOZ_ParseReportText(text, list); }
int VRELMCCD_ReportHeader(StrBufW* buf, DeviceContext* device, const wchar_t* title, int total, int changed) {
    return QOZ_WriteReportHeader(buf, device, title, total, changed);
}
int VRELMCCD_ReportSection(StrBufW* buf, ItemList* list, uint32_t bits) { return QOZ_WriteReportSection(buf, list, bits); }
int VRELMCCD_CountItems(ItemList* list, uint32_t bits) { return QOZ_CountReportEntries(list, bits); }
int VRELMCCD_ReportErrorHistory(StrBufW* buf, ItemList* list) { return QOZ_WriteErrorHistoryWith(buf, list, &kTexts); }
int VRELMCCD_BuildReport(DeviceContext* dev, StrBufW* buf, ItemList* list) {
    return QOZ_BuildDeviceReportWith(dev, buf, list, &kTexts);
}
