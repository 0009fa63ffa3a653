// The printed report of a measured-data record: page header, the record's
// facts, the graph, the marker table over as many pages as it needs, and
// the page footer; and the same report of the analysis that is running.
// User-interface thread only.
#pragma once

#include <cstdint>

#include "platform/gui/wingdi.h"

struct AcqView;
struct PrintTable;
struct MeasData;
struct MethodRecord;
struct ProgramSettings;
struct UserDb;

// What APP_PrintDataReport prints, and where.
struct ReportPrintRequest {
    HDC dc;               // the printer; deleted by APP_PrintDataReport
    int32_t margins[4];   // left, top, right, bottom in 0.01 mm
    HWND graph;           // painted into the page
    MeasData* md;
    ProgramSettings* settings;
    UserDb* users;        // the logged-in user's name in the header; may be null
    uintptr_t reserved;   // not used by the report
};

// 0; ERROR_INVALID_HANDLE when the device, graph, record or settings are
// missing (the device context is then left to the caller); otherwise the
// error of StartDocW, or of EndDoc when the document could not be written
// (a PDF file onto a full disk). Every other return has deleted the device
// context.
int APP_PrintDataReport(ReportPrintRequest request);
// The report's table of the record's facts (labels with ':' and values,
// four by four), styled for printing; null when memory runs out. Free it
// with PTB_Free.
PrintTable* APP_MakeReportTable(const MeasData* md);
// A temporary record of the running analysis printed as above. 0;
// ERROR_INVALID_HANDLE for a missing argument; the snapshot's error (the
// device context deleted); APP_PrintDataReport's result.
int APP_PrintRunningAnalysis(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom, HWND graph,
                             ProgramSettings* settings, MethodRecord* method, AcqView* view, UserDb* users);
// The band above a page's content: "Printed <time> by <user> (computer:
// <name>, user: <name>)" on the left, "Page n/m" on the right, a line under
// them. time null: now. 0; -1 without a rectangle.
int APP_PrintPageHeader(HDC dc, int fontHeight, const RECT* rect, const SYSTEMTIME* time, const wchar_t* user,
                        const wchar_t* computer, const wchar_t* winUser, int page, int pages);
// The band below: "File: <path> (origin: <path>)" at the bottom left, the
// right-hand text at the bottom right. 0; -1 without a rectangle.
int APP_PrintPageFooter(HDC dc, int fontHeight, const RECT* rect, const MeasData* md, const wchar_t* rightText);
// "Print current...": the user's right, the print dialog (its orientation
// kept in the settings), the running analysis printed with the page
// margins; errors shown in a box. 0 when nothing was printed for want of a
// right or a choice, else the print's result.
int APP_PrintCurrentCommand(HWND owner);
// The data window's "Print..." (its DW_ReportPrinter): the record's report
// with the program's settings and user; the printer is always used up, and
// a failure is shown in a box. 0 or the report's error.
int APP_PrintDataWindowReport(HWND owner, HDC printer, const int32_t margins[4], HWND graph, MeasData* md,
                              int overlay);
