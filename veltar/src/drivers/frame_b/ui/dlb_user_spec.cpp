/*
 * Runs the shared user-text dialog and set-up with this generation's read and write functions
 * plugged in, and turns a non-zero result into an error box.
 */
#include "drivers/frame_b/ui/dlb_user_spec.h"

#include "devices/device_context.h"
#include "devices/device_messages.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_b/dlb_module.h"
#include "foundation/translate.h"
#include "platform/core/message_box.h"

INT_PTR DLB_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return DLA_UserSpecDialogFor(dialog, message, wParam, lParam, false);
}

int DLB_SetupUserSpec(HWND page, DeviceContext* dev, uint16_t paramIndex) {
    return DLA_SetupUserSpecWith(page, dev, paramIndex, DLB_ReadUserSpec, DLB_PutUserSpec, DLB_UserSpecDlgProc);
}

// "Cancel" returns 0 just as success does, so neither shows a box; the error code itself is not
// displayed.
void BLOG_UserSpecButton(HWND page, DeviceContext* dev, int record, const wchar_t* source) {
    if (DLB_SetupUserSpec(page, dev, static_cast<uint16_t>(record)))
        DEV_MessageBox(page, TR_TranslateDevText(L"Communication error!"), TR_TranslateDevText(L"Error"), source,
                       MB_OK | MB_ICONERROR);
}
