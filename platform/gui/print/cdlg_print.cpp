// Print and page-setup dialogs over QPrintDialog and QPageSetupDialog.
//
// The printer choice travels as Windows keeps it, in DEVMODEW and DEVNAMES
// global blocks, so the program can store and hand it back; a printer DC is
// made from that choice by the GDI layer. Part of the print library
// (print_entries.h). A machine without any print
// system still has one "printer": PDF files (what PLT_CreatePrinterDC does
// for a name it does not know).
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/gui/cdlg_internal.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/print/print_entries.h"
#include "platform/gui/print_internal.h"

using namespace plt_cdlg;

namespace {

// The device name that stands for PDF output when there is no real printer. DefaultChoice and
// ReadBack store it as the device, and IsPdf recognises it again when it comes back in a DEVNAMES
// block.
constexpr wchar_t kPdfPrinter[] = L"PDF";
// The port written for PDF output when no file has been chosen. ReadChoice treats it as "no file",
// so it never ends up as a file name in output.
constexpr wchar_t kFilePort[] = L"FILE:";

// The working copy of the settings between the caller's blocks and Qt. ReadChoice or DefaultChoice
// fills it, MakePrinter puts it on a QPrinter for the dialog, ReadBack takes the accepted values,
// and WriteDevMode, WriteDevNames and MakeDc turn it into results.
struct Choice {
    std::wstring device;
    bool isDefault = false;
    int orientation = DMORIENT_PORTRAIT;
    int copies = 1;
    bool collate = false;
    QPageSize page{QPageSize::A4};
    std::wstring output;  // the PDF file chosen for the "PDF" printer
};

// An empty name, the PDF name and a name Qt finds no printer for all count as PDF, so a stored
// printer that has since been removed is handled as PDF output.
bool IsPdf(const std::wstring& device) {
    return device.empty() || device == kPdfPrinter ||
           QPrinterInfo::printerInfo(QString::fromStdWString(device)).isNull();
}

Choice DefaultChoice() {
    Choice c;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    c.isDefault = true;
    if (info.isNull()) {
        c.device = kPdfPrinter;
        return c;
    }
    c.device = info.printerName().toStdWString();
    // A printer that reports no valid default size gets A4, the same size a Choice starts with.
    c.page = info.defaultPageSize().isValid() ? info.defaultPageSize() : QPageSize(QPageSize::A4);
    return c;
}

// Pairs a DEVMODE paper code with Qt's page id. ReadChoice looks it up by code, WriteDevMode by
// id.
struct PaperId {
    short dm;
    QPageSize::PageSizeId qt;
};
constexpr PaperId kPapers[] = {{DMPAPER_LETTER, QPageSize::Letter},
                               {DMPAPER_LEGAL, QPageSize::Legal},
                               {DMPAPER_A3, QPageSize::A3},
                               {DMPAPER_A4, QPageSize::A4},
                               {DMPAPER_A5, QPageSize::A5}};

// The choice stored in the caller's blocks, over the default printer's.
Choice ReadChoice(HGLOBAL devMode, HGLOBAL devNames) {
    Choice c = DefaultChoice();
    // The size is checked before the block is read, so one too short for the header is ignored and
    // the default printer stays chosen.
    if (devNames && GlobalSize(devNames) >= sizeof(DEVNAMES)) {
        auto* dn = static_cast<const DEVNAMES*>(GlobalLock(devNames));
        // DEVNAMES offsets count characters from the start of the block, so its size is turned
        // into characters before they are compared.
        const size_t chars = GlobalSize(devNames) / sizeof(WCHAR);
        if (dn && dn->wDeviceOffset < chars) {
            const WCHAR* s = reinterpret_cast<const WCHAR*>(dn) + dn->wDeviceOffset;
            // The length is bounded by the end of the block, so a name without a terminator is not
            // read past it.
            c.device.assign(s, wcsnlen(s, chars - dn->wDeviceOffset));
            c.isDefault = (dn->wDefault & DN_DEFAULTPRN) != 0;
            // The PDF printer keeps the file last chosen as its port.
            if (dn->wOutputOffset < chars && IsPdf(c.device)) {
                const WCHAR* o = reinterpret_cast<const WCHAR*>(dn) + dn->wOutputOffset;
                const std::wstring port(o, wcsnlen(o, chars - dn->wOutputOffset));
                if (port != kFilePort) c.output = port;
            }
        }
        GlobalUnlock(devNames);
    }
    if (devMode && GlobalSize(devMode) >= sizeof(DEVMODEW)) {
        auto* dm = static_cast<const DEVMODEW*>(GlobalLock(devMode));
        if (dm) {
            // The name in the DEVMODE counts only when no DEVNAMES came along. It may fill its
            // array without a terminator, hence the bounded length.
            if (dm->dmDeviceName[0] && !devNames)
                c.device.assign(dm->dmDeviceName, wcsnlen(dm->dmDeviceName, CCHDEVICENAME));
            if (dm->dmFields & DM_ORIENTATION) c.orientation = dm->dmOrientation;
            if ((dm->dmFields & DM_COPIES) && dm->dmCopies > 0) c.copies = dm->dmCopies;
            if (dm->dmFields & DM_COLLATE) c.collate = dm->dmCollate == DMCOLLATE_TRUE;
            if (dm->dmFields & DM_PAPERSIZE) {
                // A paper code that is not in the table leaves the page as it was.
                for (const PaperId& p : kPapers)
                    if (p.dm == dm->dmPaperSize) c.page = QPageSize(p.qt);
            }
            // An explicit size wins over the paper code because it is applied later, but only when
            // both fields are flagged and positive. The unit is a tenth of a millimetre: 2100 by
            // 2970 gives 210 by 297 mm, which Qt matches to A4.
            if ((dm->dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) == (DM_PAPERWIDTH | DM_PAPERLENGTH) &&
                dm->dmPaperWidth > 0 && dm->dmPaperLength > 0)
                c.page = QPageSize(QSizeF(dm->dmPaperWidth / 10.0, dm->dmPaperLength / 10.0), QPageSize::Millimeter);
        }
        GlobalUnlock(devMode);
    }
    return c;
}

// Reuses the caller's block when it is large enough, else frees it and allocates another, so the
// caller must store the returned handle in place of the old one. Copies and collation are separate
// arguments because PrintDialog may hand them to the program and write 1 and false here.
HGLOBAL WriteDevMode(HGLOBAL old, const Choice& c, int copies, bool collate) {
    HGLOBAL h = old;
    if (!h || GlobalSize(h) < sizeof(DEVMODEW)) {
        if (h) GlobalFree(h);
        h = GlobalAlloc(GHND, sizeof(DEVMODEW));
    }
    auto* dm = static_cast<DEVMODEW*>(GlobalLock(h));
    if (!dm) return h;
    std::memset(dm, 0, sizeof *dm);
    // Copying one character less than the array holds keeps the last zero from the memset as
    // terminator. The form name below relies on the same.
    wcsncpy(dm->dmDeviceName, c.device.c_str(), CCHDEVICENAME - 1);
    dm->dmSpecVersion = DM_SPECVERSION;
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_COPIES | DM_COLLATE;
    dm->dmOrientation = static_cast<short>(c.orientation);
    // Stays 0 for a page outside the table; the width and length written below then carry the
    // size.
    dm->dmPaperSize = 0;
    for (const PaperId& p : kPapers)
        if (c.page.id() == p.qt) dm->dmPaperSize = p.dm;
    // The size is that of the upright sheet whatever the orientation, which has its own field.
    // Letter, 215.9 by 279.4 mm, becomes 2159 by 2794.
    const QSizeF mm = c.page.size(QPageSize::Millimeter);
    dm->dmPaperWidth = static_cast<short>(std::lround(mm.width() * 10));
    dm->dmPaperLength = static_cast<short>(std::lround(mm.height() * 10));
    dm->dmScale = 100;
    // The upper bound also keeps the count within a short.
    dm->dmCopies = static_cast<short>(std::clamp(copies, 1, 9999));
    dm->dmCollate = collate ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
    dm->dmColor = DMCOLOR_COLOR;
    dm->dmLogPixels = 0;
    wcsncpy(dm->dmFormName, c.page.name().toStdWString().c_str(), CCHFORMNAME - 1);
    GlobalUnlock(h);
    return h;
}

// The old block is always replaced, since the length depends on the names; the old handle is
// invalid afterwards.
HGLOBAL WriteDevNames(HGLOBAL old, const Choice& c) {
    if (old) GlobalFree(old);
    const std::wstring driver = L"winspool";
    // For PDF output the chosen file travels as the port, where ReadChoice finds it the next time
    // the block is passed in.
    const std::wstring port = !IsPdf(c.device) ? L"CUPS" : c.output.empty() ? kFilePort : c.output;
    const size_t head = sizeof(DEVNAMES) / sizeof(WCHAR);
    // Each string takes one more character for its terminator. For "PDF" without a file that is
    // head + 9 + 4 + 6, with the device at head + 9 and the port at head + 13.
    const size_t chars = head + driver.size() + 1 + c.device.size() + 1 + port.size() + 1;
    HGLOBAL h = GlobalAlloc(GHND, chars * sizeof(WCHAR));
    auto* dn = static_cast<DEVNAMES*>(GlobalLock(h));
    if (!dn) return h;
    WCHAR* base = reinterpret_cast<WCHAR*>(dn);
    size_t at = head;
    auto put = [&](const std::wstring& s) {
        const WORD offset = static_cast<WORD>(at);
        std::wmemcpy(base + at, s.c_str(), s.size() + 1);
        at += s.size() + 1;
        return offset;
    };
    // The strings are laid out in the order of these calls, since each put advances the shared
    // position.
    const WORD d = put(driver), v = put(c.device), o = put(port);
    dn->wDriverOffset = d;
    dn->wDeviceOffset = v;
    dn->wOutputOffset = o;
    dn->wDefault = c.isDefault ? DN_DEFAULTPRN : 0;
    GlobalUnlock(h);
    return h;
}

// whole-file: names the file the print dialog proposes; the document is written by StartDoc through a replacement
std::unique_ptr<QPrinter> MakePrinter(const Choice& c) {
    // This printer only carries settings into a dialog and back; a DC for the caller gets its own
    // printer through MakeDc.
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (IsPdf(c.device)) {
        p->setOutputFormat(QPrinter::PdfFormat);
        // The dialog proposes where every job is sent just now, else the
        // file last chosen, else one in the documents folder.
        std::wstring file = plt_gdi::ForcedPdf();
        if (file.empty()) file = c.output;
        p->setOutputFileName(file.empty() ? plt_gdi::PdfFolder() + QStringLiteral("/print.pdf")
                                          : QString::fromStdWString(file));
    } else
        p->setPrinterName(QString::fromStdWString(c.device));
    p->setPageSize(c.page);
    p->setPageOrientation(c.orientation == DMORIENT_LANDSCAPE ? QPageLayout::Landscape : QPageLayout::Portrait);
    p->setCopyCount(c.copies);
    p->setCollateCopies(c.collate);
    return p;
}

// Takes over what the user accepted. PDF output is stored under the PDF name even if the dialog
// started from a real printer.
void ReadBack(const QPrinter& p, Choice* c) {
    const QString name = p.outputFormat() == QPrinter::PdfFormat ? QString() : p.printerName();
    const std::wstring device = name.isEmpty() ? std::wstring(kPdfPrinter) : name.toStdWString();
    // The flag is worked out again only when the device changed; otherwise the value that came
    // with the choice stands.
    if (device != c->device) c->isDefault = device == DefaultChoice().device;
    c->device = device;
    c->orientation = p.pageLayout().orientation() == QPageLayout::Landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    c->copies = std::max(1, p.copyCount());
    c->collate = p.collateCopies();
    c->page = p.pageLayout().pageSize();
    // Cleared for a real printer, so a PDF file chosen earlier does not follow the job there.
    c->output = p.outputFormat() == QPrinter::PdfFormat ? p.outputFileName().toStdWString() : std::wstring();
}

HDC MakeDc(const Choice& c, int copies, bool collate) {
    HDC dc = PLT_CreatePrinterDC(c.device.c_str(), c.orientation, copies, collate);
    // The create call has no parameter for paper size, so it is set on the DC's printer
    // afterwards.
    if (QPagedPaintDevice* p = dc ? PLT_GetDCPrinter(dc) : nullptr) p->setPageSize(c.page);
    // The file chosen in the dialog wins over where jobs go by default.
    if (dc && !c.output.empty()) plt_gdi::SetPrinterOutput(dc, c.output);
    return dc;
}

}  // namespace

BOOL plt_print::PrintDialog(LPPRINTDLGW pd) {
    // Cleared first, so that a cancelled dialog returns FALSE with no error code set after it.
    SetError(0);
    if (!pd || pd->lStructSize != sizeof(PRINTDLGW)) {
        SetError(CDERR_STRUCTSIZE);
        return FALSE;
    }
    // The caller's flags as they came in. pd->Flags is rewritten with results below, while later
    // decisions still follow the request.
    const DWORD flags = pd->Flags;
    Choice c;
    if (flags & PD_RETURNDEFAULT) {
        // Asking for the defaults requires both handles to be null, as the blocks are to be
        // allocated here.
        if (pd->hDevMode || pd->hDevNames) {
            SetError(PDERR_RETDEFFAILURE);
            return FALSE;
        }
        if (!PLT_EnsureGuiApp()) {
            SetError(PDERR_INITFAILURE);
            return FALSE;
        }
        c = DefaultChoice();
        if (!(flags & PD_USEDEVMODECOPIESANDCOLLATE) && pd->nCopies > 0) c.copies = pd->nCopies;
    } else {
        if (!ReadyForDialog()) return FALSE;
        c = ReadChoice(pd->hDevMode, pd->hDevNames);
        // A DEVMODE, when given, is the source for copies and collation; nCopies and PD_COLLATE
        // count only without one.
        if (!pd->hDevMode && pd->nCopies > 0) c.copies = pd->nCopies;
        if (!pd->hDevMode && (flags & PD_COLLATE)) c.collate = true;
        // Declared before the dialog, which holds a pointer to it, so that it is destroyed after
        // the dialog.
        std::unique_ptr<QPrinter> printer = MakePrinter(c);
        QPrintDialog dialog(printer.get(), OwnerWidget(pd->hwndOwner));
        QAbstractPrintDialog::PrintDialogOptions options =
            QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintShowPageSize;
        if (!(flags & (PD_NOPAGENUMS | PD_PRINTSETUP))) options |= QAbstractPrintDialog::PrintPageRange;
        if (!(flags & (PD_NOSELECTION | PD_PRINTSETUP))) options |= QAbstractPrintDialog::PrintSelection;
        if (!(flags & (PD_DISABLEPRINTTOFILE | PD_HIDEPRINTTOFILE))) options |= QAbstractPrintDialog::PrintToFile;
        if (flags & PD_CURRENTPAGE) options |= QAbstractPrintDialog::PrintCurrentPage;
        dialog.setOptions(options);
        dialog.setWindowTitle((flags & PD_PRINTSETUP) ? QStringLiteral("Print Setup") : QStringLiteral("Print"));
        if (pd->nMaxPage >= pd->nMinPage && pd->nMaxPage > 0) dialog.setMinMax(pd->nMinPage, pd->nMaxPage);
        if ((flags & PD_PAGENUMS) && pd->nFromPage > 0) {
            // An end before the start is raised to it: from 5 to 3 becomes 5 to 5.
            dialog.setFromTo(pd->nFromPage, std::max(pd->nFromPage, pd->nToPage));
            dialog.setPrintRange(QAbstractPrintDialog::PageRange);
        } else if (flags & PD_SELECTION) {
            dialog.setPrintRange(QAbstractPrintDialog::Selection);
        }
        // Nothing in the caller's structure has been changed up to here, so cancelling leaves it
        // as it was.
        if (dialog.exec() != QDialog::Accepted) return FALSE;
        ReadBack(*printer, &c);
        // All range flags are dropped before the one chosen is set; printing all pages leaves none
        // of them.
        pd->Flags &= ~(PD_PAGENUMS | PD_SELECTION | PD_CURRENTPAGE | PD_PRINTTOFILE);
        switch (dialog.printRange()) {
            case QAbstractPrintDialog::PageRange:
                pd->Flags |= PD_PAGENUMS;
                pd->nFromPage = static_cast<WORD>(dialog.fromPage());
                pd->nToPage = static_cast<WORD>(dialog.toPage());
                break;
            case QAbstractPrintDialog::Selection: pd->Flags |= PD_SELECTION; break;
            case QAbstractPrintDialog::CurrentPage: pd->Flags |= PD_CURRENTPAGE; break;
            default: break;
        }
    }
    // Copies and collation either stay with the printer (the DEVMODE) or
    // go to the program, which then prints the copies itself.
    int dmCopies = 1;
    bool dmCollate = false;
    pd->Flags &= ~PD_COLLATE;
    if (flags & PD_USEDEVMODECOPIESANDCOLLATE) {
        // With 3 copies chosen, the DEVMODE gets 3 and nCopies 1 here; in the other branch the
        // DEVMODE keeps 1 and nCopies gets 3. Only one side holds the count, so the copies are not
        // multiplied.
        dmCopies = c.copies;
        dmCollate = c.collate;
        pd->nCopies = 1;
    } else {
        pd->nCopies = static_cast<WORD>(std::clamp(c.copies, 1, 0xFFFF));
        if (c.collate) pd->Flags |= PD_COLLATE;
    }
    pd->hDevMode = WriteDevMode(pd->hDevMode, c, dmCopies, dmCollate);
    pd->hDevNames = WriteDevNames(pd->hDevNames, c);
    pd->hDC = nullptr;
    if (flags & (PD_RETURNDC | PD_RETURNIC)) {
        // An information context is served by the same kind of printer DC. If this fails, the new
        // blocks are already stored in the structure and remain the caller's.
        pd->hDC = MakeDc(c, dmCopies, dmCollate);
        if (!pd->hDC) {
            SetError(PDERR_CREATEICFAILURE);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL plt_print::PageSetupDialog(LPPAGESETUPDLGW psd) {
    SetError(0);
    if (!psd || psd->lStructSize != sizeof(PAGESETUPDLGW)) {
        SetError(CDERR_STRUCTSIZE);
        return FALSE;
    }
    // Without the inch flag, measurements are in hundredths of a millimetre.
    const bool inches = psd->Flags & PSD_INTHOUSANDTHSOFINCHES;
    // One inch comes in as 1000 or as 2540, and both give 25.4 mm; fromMm is the inverse, rounded
    // to the nearest unit.
    auto toMm = [&](LONG v) { return inches ? v * 25.4 / 1000.0 : v / 100.0; };
    auto fromMm = [&](qreal mm) { return static_cast<LONG>(std::lround(inches ? mm / 25.4 * 1000.0 : mm * 100.0)); };
    if ((psd->Flags & PSD_RETURNDEFAULT) && (psd->hDevMode || psd->hDevNames)) {
        SetError(PDERR_RETDEFFAILURE);
        return FALSE;
    }
    if (!PLT_EnsureGuiApp()) {
        SetError(PDERR_INITFAILURE);
        return FALSE;
    }
    Choice c = (psd->Flags & PSD_RETURNDEFAULT) ? DefaultChoice() : ReadChoice(psd->hDevMode, psd->hDevNames);
    // Windows starts from one-inch margins.
    QMarginsF margins(25.4, 25.4, 25.4, 25.4);
    // The caller's margins replace the one-inch start only when this flag says they are filled in.
    if (psd->Flags & PSD_MARGINS)
        margins = QMarginsF(toMm(psd->rtMargin.left), toMm(psd->rtMargin.top), toMm(psd->rtMargin.right),
                            toMm(psd->rtMargin.bottom));
    if (!(psd->Flags & PSD_RETURNDEFAULT)) {
        if (!ReadyForDialog()) return FALSE;
        std::unique_ptr<QPrinter> printer = MakePrinter(c);
        // Must come before the margins: in full-page mode Qt accepts values below the printer's
        // minimum, which it would otherwise refuse.
        printer->setFullPage(true);
        printer->setPageMargins(margins, QPageLayout::Millimeter);
        QPageSetupDialog dialog(printer.get(), OwnerWidget(psd->hwndOwner));
        dialog.setWindowTitle(QStringLiteral("Page Setup"));
        if (dialog.exec() != QDialog::Accepted) return FALSE;
        ReadBack(*printer, &c);
        // Read while the printer still exists, as it goes at the end of this block.
        margins = printer->pageLayout().margins(QPageLayout::Millimeter);
    }
    QSizeF paper = c.page.size(QPageSize::Millimeter);
    // The page size is that of the upright sheet, so landscape swaps its sides: A4 is reported as
    // 29700 by 21000 hundredths of a millimetre.
    if (c.orientation == DMORIENT_LANDSCAPE) paper.transpose();
    psd->ptPaperSize = POINT{fromMm(paper.width()), fromMm(paper.height())};
    psd->rtMargin = RECT{fromMm(margins.left()), fromMm(margins.top()), fromMm(margins.right()), fromMm(margins.bottom())};
    // Both unit flags are cleared and one set, so the caller can tell the unit of the returned
    // values even if it named none.
    psd->Flags &= ~(PSD_INTHOUSANDTHSOFINCHES | PSD_INHUNDREDTHSOFMILLIMETERS);
    psd->Flags |= inches ? PSD_INTHOUSANDTHSOFINCHES : PSD_INHUNDREDTHSOFMILLIMETERS;
    // This structure has no copy count of its own, so copies and collation always go into the
    // DEVMODE.
    psd->hDevMode = WriteDevMode(psd->hDevMode, c, c.copies, c.collate);
    psd->hDevNames = WriteDevNames(psd->hDevNames, c);
    return TRUE;
}
