// The printing work that needs Qt's print support: printer DCs over
// QPrinter (a named or the default printer, or a PDF file when the machine
// has no print system: CI, a station without CUPS), the start and abandon
// of a document, and the print dialogs (cdlg_print.cpp). The GUI library
// opens this library when a program first prints (gdi_print.cpp).
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <atomic>

#include "platform/core/plt_files.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/print/print_entries.h"
#include "platform/gui/print_internal.h"
#include "platform/gui/qt_windows.h"

using namespace plt_gdi;

namespace {

std::atomic<int> g_jobs{0};

// The PDF file for a job: the document's own output, then the file the DC
// was given (a print dialog's choice, or where every job is sent just now);
// empty when nobody named one.
QString PdfOutput(const DOCINFOW* info, const std::wstring& dcPath) {
    if (info && info->lpszOutput && *info->lpszOutput)
        return QString::fromStdString(PLT_WideToUtf8(info->lpszOutput));
    if (!dcPath.empty()) return QString::fromStdString(PLT_WideToUtf8(dcPath.c_str()));
    return {};
}

QString DocumentFileName(const DOCINFOW* info) {
    QString name = info && info->lpszDocName ? QString::fromWCharArray(info->lpszDocName) : QStringLiteral("document");
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c == u':') c = u'_';
    return name + QStringLiteral(".pdf");
}

// A file nobody named: asked for as a PDF printer asks for it at the start
// of a document (the proposal in the documents folder, an existing file
// only replaced when the user says so). Off the GUI thread nobody can be
// asked: the first free name there. Empty when the user cancels.
QString AskPdfOutput(const DOCINFOW* info) {
    const QString proposal = PdfFolder() + u'/' + DocumentFileName(info);
    if (!plt_gui::OnGuiThread()) {
        QString path = proposal;
        for (int n = 2; QFileInfo::exists(path); ++n)
            path = proposal.left(proposal.size() - 4) + QStringLiteral(" (%1).pdf").arg(n);
        return path;
    }
    std::wstring file = proposal.toStdWString();
    file.resize(MAX_PATH, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = L"PDF file\0*.pdf\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = L"pdf";
    ofn.lpstrTitle = L"Save Print Output As";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (!GetSaveFileNameW(&ofn)) return {};
    return QString::fromWCharArray(file.c_str());
}

// Every printer DC holds a QPrinter (PLT_CreateDCForPrinter's callers).
QPrinter* PrinterOf(Dc& dc) { return static_cast<QPrinter*>(dc.printer); }

HDC CreatePrinterDc(LPCWSTR printerName, int orientation, int copies, BOOL collate) {
    if (!PLT_EnsureGuiApp()) return nullptr;
    auto* printer = new QPrinter(QPrinter::HighResolution);
    QPrinterInfo info;
    std::wstring forced = ForcedPdf();
    if (forced.empty()) {
        info = printerName && *printerName ? QPrinterInfo::printerInfo(QString::fromWCharArray(printerName))
                                           : QPrinterInfo::defaultPrinter();
    }
    if (!info.isNull()) {
        printer->setPrinterName(info.printerName());
    } else {
        // No print system, no such printer, or PDF output asked for.
        printer->setOutputFormat(QPrinter::PdfFormat);
    }
    printer->setFullPage(false);  // the origin is the printable area's corner, as in GDI
    if (orientation == DMORIENT_LANDSCAPE) printer->setPageOrientation(QPageLayout::Landscape);
    if (orientation == DMORIENT_PORTRAIT) printer->setPageOrientation(QPageLayout::Portrait);
    printer->setCopyCount(copies < 1 ? 1 : copies);
    printer->setCollateCopies(collate != FALSE);
    HDC dc = PLT_CreateDCForPrinter(printer, true);
    if (auto d = FindDc(dc)) d->pdfPath = forced;
    return dc;
}

int StartDoc(HDC hdc, const DOCINFOW* info) {
    auto dc = PrinterDc(hdc);
    if (!dc || dc->inDoc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return SP_ERROR;
    }
    QPrinter* p = PrinterOf(*dc);
    if (info && info->lpszDocName) p->setDocName(QString::fromWCharArray(info->lpszDocName));
    if (p->outputFormat() == QPrinter::PdfFormat || (info && info->lpszOutput && *info->lpszOutput)) {
        QString output = PdfOutput(info, dc->pdfPath);
        if (output.isEmpty()) output = AskPdfOutput(info);
        if (output.isEmpty()) {
            SetLastError(ERROR_CANCELLED);
            return SP_ERROR;
        }
        if (p->outputFormat() != QPrinter::PdfFormat) p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(output);
    }
    dc->painter = std::make_unique<QPainter>();
    if (!dc->painter->begin(p)) {
        dc->painter.reset();
        SetLastError(ERROR_OPEN_FAILED);
        return SP_ERROR;
    }
    dc->inDoc = true;
    dc->inPage = false;
    dc->pagesDone = 0;
    return ++g_jobs;
}

int AbortJob(HDC hdc) {
    auto dc = PrinterDc(hdc);
    if (!dc || !dc->inDoc) return SP_ERROR;
    PrinterOf(*dc)->abort();
    if (dc->painter && dc->painter->isActive()) dc->painter->end();
    dc->painter.reset();
    dc->inDoc = dc->inPage = false;
    return 1;
}

}  // namespace

extern "C" const PrintEntries* PLT_PrintEntries() {
    static const PrintEntries entries{CreatePrinterDc, StartDoc, AbortJob, plt_print::PrintDialog,
                                      plt_print::PageSetupDialog};
    return &entries;
}
