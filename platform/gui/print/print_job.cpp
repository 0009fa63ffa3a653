// The printing work that needs Qt's print support: printer DCs over
// QPrinter (a named or the default printer, or a PDF file when the machine
// has no print system: CI, a station without CUPS), the start, end and
// abandon of a document, and the print dialogs (cdlg_print.cpp). The GUI
// library opens this library when a program first prints (gdi_print.cpp).
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/plt_files.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/print/print_entries.h"
#include "platform/gui/print_internal.h"
#include "platform/gui/qt_windows.h"

using namespace plt_gdi;

namespace {

std::atomic<int> g_jobs{0};

// A PDF document is written into the temporary file of a replacement of
// the file named for it, which takes the name at the document's end only
// when whole: a disk that fills while the document is written, or an
// abandoned document, leaves the older file as it was, and a link at the
// name is never written through. By printer DC, from StartDoc to its end.
std::mutex g_outputsLock;
std::map<HDC, std::unique_ptr<PltReplaceFile>> g_outputs;

std::unique_ptr<PltReplaceFile> TakeOutput(HDC dc) {
    std::lock_guard<std::mutex> lock(g_outputsLock);
    auto it = g_outputs.find(dc);
    if (it == g_outputs.end()) return nullptr;
    std::unique_ptr<PltReplaceFile> output = std::move(it->second);
    g_outputs.erase(it);
    return output;
}

// The file a descriptor's name leads to, whole; "" when it cannot be read.
std::string ReadAll(const std::string& name) {
    std::string bytes;
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

// Qt's PDF engine does not report a write that failed (a full disk): its
// end succeeds all the same. A lost write moves everything after it or cuts
// off the end, so the document is whole when its cross-reference table
// stands where the trailer says and finds every object where it says, and
// the file ends with the end mark.
bool WholePdf(const std::string& b) {
    const size_t mark = b.rfind("%%EOF");
    if (b.compare(0, 5, "%PDF-") != 0 || mark == std::string::npos || b.size() - mark > 7) return false;
    const size_t start = b.rfind("startxref", mark);
    if (start == std::string::npos) return false;
    char* end = nullptr;
    const unsigned long long table = std::strtoull(b.c_str() + start + 9, &end, 10);
    if (end == b.c_str() + start + 9 || table >= start || b.compare(table, 4, "xref") != 0) return false;
    const char* at = b.c_str() + table + 4;
    const char* const limit = b.c_str() + start;
    bool any = false;
    // Sections "<first object> <count>", each with count entries of 20
    // bytes "<offset:10> <generation:5> <n|f> \n", up to the trailer.
    for (;;) {
        while (at < limit && (*at == '\n' || *at == '\r' || *at == ' ')) ++at;
        if (at >= limit) return false;
        if (std::strncmp(at, "trailer", 7) == 0) return any;
        const unsigned long first = std::strtoul(at, &end, 10);
        if (end == at) return false;
        at = end;
        const unsigned long count = std::strtoul(at, &end, 10);
        if (end == at) return false;
        at = end;
        while (at < limit && (*at == '\n' || *at == '\r' || *at == ' ')) ++at;
        if (static_cast<unsigned long>(limit - at) / 20 < count) return false;
        for (unsigned long k = 0; k < count; ++k, at += 20) {
            if (at[17] != 'n') continue;
            const unsigned long long offset = std::strtoull(at, nullptr, 10);
            const unsigned long generation = std::strtoul(at + 11, nullptr, 10);
            const std::string object = std::to_string(first + k) + " " + std::to_string(generation) + " obj";
            if (offset >= table || b.compare(offset, object.size(), object) != 0) return false;
            any = true;
        }
    }
}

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

// whole-file test: platform/gui/print_files_test.cpp PrintFiles.APdfReplacesALinkAndIsNeverWrittenThroughOne
//     through StartDocW
// whole-file: the open temporary of its own replacement, by its descriptor's name
int StartDoc(HDC hdc, const DOCINFOW* info) {
    auto dc = PrinterDc(hdc);
    if (!dc || dc->inDoc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return SP_ERROR;
    }
    QPrinter* p = PrinterOf(*dc);
    if (info && info->lpszDocName) p->setDocName(QString::fromWCharArray(info->lpszDocName));
    std::unique_ptr<PltReplaceFile> target;
    if (p->outputFormat() == QPrinter::PdfFormat || (info && info->lpszOutput && *info->lpszOutput)) {
        QString output = PdfOutput(info, dc->pdfPath);
        if (output.isEmpty()) output = AskPdfOutput(info);
        if (output.isEmpty()) {
            SetLastError(ERROR_CANCELLED);
            return SP_ERROR;
        }
        // The engine opens the temporary file by its descriptor's name.
        target = std::make_unique<PltReplaceFile>();
        if (target->Begin(output.toStdString().c_str()) != 0) {
            SetLastError(ERROR_OPEN_FAILED);
            return SP_ERROR;
        }
        if (p->outputFormat() != QPrinter::PdfFormat) p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromStdString(target->work()));
    }
    dc->painter = std::make_unique<QPainter>();
    if (!dc->painter->begin(p)) {
        dc->painter.reset();
        SetLastError(ERROR_OPEN_FAILED);
        return SP_ERROR;
    }
    if (target) {
        std::lock_guard<std::mutex> lock(g_outputsLock);
        g_outputs[hdc] = std::move(target);
    }
    dc->inDoc = true;
    dc->inPage = false;
    dc->pagesDone = 0;
    return ++g_jobs;
}

int EndJob(HDC hdc) {
    auto dc = PrinterDc(hdc);
    if (!dc || !dc->inDoc) return SP_ERROR;
    if (dc->inPage) EndPage(hdc);
    const bool ended = dc->painter->end();
    dc->painter.reset();
    dc->inDoc = false;
    std::unique_ptr<PltReplaceFile> target = TakeOutput(hdc);
    int rc = ended ? 0 : ERROR_WRITE_FAULT;
    if (rc == 0 && target) rc = WholePdf(ReadAll(target->work())) ? target->Commit() : ERROR_WRITE_FAULT;
    if (rc != 0) {
        SetLastError(static_cast<DWORD>(rc));
        return SP_ERROR;
    }
    return 1;
}

int AbortJob(HDC hdc) {
    auto dc = PrinterDc(hdc);
    if (!dc || !dc->inDoc) return SP_ERROR;
    PrinterOf(*dc)->abort();
    if (dc->painter && dc->painter->isActive()) dc->painter->end();
    dc->painter.reset();
    dc->inDoc = dc->inPage = false;
    // What the engine wrote goes with the temporary file.
    TakeOutput(hdc);
    return 1;
}

}  // namespace

extern "C" const PrintEntries* PLT_PrintEntries() {
    static const PrintEntries entries{CreatePrinterDc, StartDoc, EndJob, AbortJob, plt_print::PrintDialog,
                                      plt_print::PageSetupDialog};
    return &entries;
}
