// Printing in the GUI library: where PDF output goes, the pages and end of
// a document, and the way into the print library (print/print_entries.h),
// which holds what needs Qt's print support and is opened at the first
// printer DC, document or print dialog.
#include <QDir>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QStandardPaths>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/core/plt_files.h"
#include "platform/core/shared_object.h"
#include "platform/gui/cdlg_internal.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/print/print_entries.h"
#include "platform/gui/print_internal.h"

using namespace plt_gdi;

namespace {

std::mutex g_pdfLock;
std::wstring g_pdfPath;  // PLT_SetPrintToPdf

// The print library, from the folder this library was loaded from, once;
// null (and a line on stderr) when it cannot be opened.
const PrintEntries* Print() {
    static const PrintEntries* const entries = []() -> const PrintEntries* {
        Dl_info self{};
        std::string path = PLT_PRINT_LIBRARY;
        if (dladdr(reinterpret_cast<void*>(&PLT_SetPrintToPdf), &self) && self.dli_fname) {
            const std::string mine = self.dli_fname;
            const size_t slash = mine.rfind('/');
            if (slash != std::string::npos) path = mine.substr(0, slash + 1) + PLT_PRINT_LIBRARY;
        }
        const PrintEntries* (*table)() = nullptr;
        void* lib = PLT_OpenSharedObject(path.c_str());
        if (!lib || !PLT_BindSymbol(lib, "PLT_PrintEntries", table)) {
            const char* why = dlerror();
            std::fprintf(stderr, "veltar: printing is not available: %s\n", why ? why : path.c_str());
            return nullptr;
        }
        return table();
    }();
    return entries;
}

// A print dialog through the print library; FALSE (CDERR_LOADSTRFAILURE)
// when it cannot be opened.
template <typename Record>
BOOL OpenDialog(BOOL (*PrintEntries::*entry)(Record*), Record* record) {
    const PrintEntries* p = Print();
    if (!p) {
        plt_cdlg::SetError(CDERR_LOADSTRFAILURE);
        return FALSE;
    }
    return (p->*entry)(record);
}

}  // namespace

namespace plt_gdi {

std::wstring ForcedPdf() {
    {
        std::lock_guard<std::mutex> g(g_pdfLock);
        if (!g_pdfPath.empty()) return g_pdfPath;
    }
    const char* env = getenv("VELTAR_PRINT_TO_PDF");
    return env && *env ? PLT_Utf8ToWide(env) : std::wstring();
}

QString PdfFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::homePath();
    return dir;
}

std::shared_ptr<Dc> PrinterDc(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc && dc->kind == DcKind::Printer ? dc : nullptr;
}

void SetPrinterOutput(HDC hdc, const std::wstring& path) {
    if (auto dc = PrinterDc(hdc)) dc->pdfPath = path;
}

}  // namespace plt_gdi

void PLT_SetPrintToPdf(LPCWSTR path) {
    std::lock_guard<std::mutex> g(g_pdfLock);
    g_pdfPath = path ? path : L"";
}

HDC PLT_CreatePrinterDC(LPCWSTR printerName, int orientation, int copies, BOOL collate) {
    const PrintEntries* p = Print();
    if (!p) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return p->createPrinterDc(printerName, orientation, copies, collate);
}

int StartDocW(HDC hdc, const DOCINFOW* info) {
    if (!PrinterDc(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return SP_ERROR;
    }
    const PrintEntries* p = Print();
    if (!p) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return SP_ERROR;
    }
    return p->startDoc(hdc, info);
}

int StartPage(HDC hdc) {
    auto dc = PrinterDc(hdc);
    if (!dc || !dc->inDoc || dc->inPage) return SP_ERROR;
    // The painter opened the first page already; later ones need a new sheet.
    if (dc->pagesDone > 0 && !dc->printer->newPage()) return SP_ERROR;
    dc->inPage = true;
    return 1;
}

int EndPage(HDC hdc) {
    auto dc = PrinterDc(hdc);
    if (!dc || !dc->inDoc || !dc->inPage) return SP_ERROR;
    dc->inPage = false;
    ++dc->pagesDone;
    return 1;
}

int EndDoc(HDC hdc) {
    auto dc = PrinterDc(hdc);
    if (!dc || !dc->inDoc) return SP_ERROR;
    // A document was started, so the print library is open; it puts a PDF
    // document's file in place.
    const PrintEntries* p = Print();
    return p ? p->endDoc(hdc) : SP_ERROR;
}

int AbortDoc(HDC hdc) {
    auto dc = PrinterDc(hdc);
    if (!dc || !dc->inDoc) return SP_ERROR;
    // A document was started, so the print library is open.
    const PrintEntries* p = Print();
    return p ? p->abortDoc(hdc) : SP_ERROR;
}

int SetAbortProc(HDC hdc, ABORTPROC) { return PrinterDc(hdc) ? 1 : SP_ERROR; }

BOOL PrintDlgW(LPPRINTDLGW pd) { return OpenDialog(&PrintEntries::printDialog, pd); }

BOOL PageSetupDlgW(LPPAGESETUPDLGW psd) { return OpenDialog(&PrintEntries::pageSetupDialog, psd); }
