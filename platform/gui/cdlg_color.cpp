// The colour dialog over the toolkit's own QColorDialog. The 16 custom
// colours travel in both directions, so the shared table the program keeps
// sees what the user defined.
#include <QColorDialog>

#include "platform/gui/cdlg_internal.h"
#include "platform/gui/gdi_internal.h"

using namespace plt_cdlg;

BOOL ChooseColorW(LPCHOOSECOLORW cc) {
    SetError(0);
    if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW)) {
        SetError(CDERR_STRUCTSIZE);
        return FALSE;
    }
    if (!ReadyForDialog()) return FALSE;
    if (cc->lpCustColors)
        for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, plt_gdi::ToQColor(cc->lpCustColors[i] & 0x00FFFFFF));
    QColorDialog dialog(OwnerWidget(cc->hwndOwner));
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(QStringLiteral("Color"));
    dialog.setCurrentColor((cc->Flags & CC_RGBINIT) ? plt_gdi::ToQColor(cc->rgbResult & 0x00FFFFFF) : QColor(Qt::black));
    const bool ok = dialog.exec() == QDialog::Accepted;
    // Custom colours are kept even when the dialog is cancelled, as on Windows.
    if (cc->lpCustColors)
        for (int i = 0; i < 16; ++i) cc->lpCustColors[i] = plt_gdi::FromQRgb(QColorDialog::customColor(i).rgb());
    if (!ok) return FALSE;
    cc->rgbResult = plt_gdi::FromQRgb(dialog.selectedColor().rgb());
    return TRUE;
}
