// Where printer DCs send their PDF files, shared by the GDI layer's printer
// DCs, the print library's documents and the print dialog.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "platform/gui/gdi_internal.h"
#include "platform/gui/wingdi.h"

namespace plt_gdi {

// The PDF file every printer DC prints into just now (PLT_SetPrintToPdf,
// else VELTAR_PRINT_TO_PDF; "" = printers).
std::wstring ForcedPdf();
// Where a PDF named after a document goes when nobody named a file: the
// documents folder, else the home folder.
QString PdfFolder();
// Sets the file a printer DC's documents go to (a print dialog's choice).
void SetPrinterOutput(HDC dc, const std::wstring& path);
// The printer DC behind a handle, or null.
std::shared_ptr<Dc> PrinterDc(HDC dc);

}  // namespace plt_gdi
