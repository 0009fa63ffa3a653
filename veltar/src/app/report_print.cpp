// Report pages: the facts table and the graph on page 1, the marker table
// continued on further pages, headers and footers around them.
#include "app/report_print.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "app/app_globals.h"
#include "app/error_messages.h"
#include "app/print_table.h"
#include "datawin/info_tabs.h"
#include "datawin/view_services.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "platform/core/computer_names.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commdlg.h"
#include "services/user_accounts.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

// Prints a measured record as one print job: facts table and graph on the first page, marker table
// below them and on as many further pages as it needs. APP_PrintDataReport does the work in a
// fixed order: it measures the area, tables and page count first, then starts the document, draws
// the pages and cleans up. The running-analysis and data-window entry points build a request and
// pass it on, and the menu command reaches it through the running-analysis one. The shared concern
// is the printer's device context: the report deletes it except when it refuses a request with
// ERROR_INVALID_HANDLE.
const wchar_t* Tr(const wchar_t* text) { return TR_GetTextW(text); }

#define IDC_REPORT_MARKS 45001

// Selects an Arial font of height (96-dpi units) for as long as it lives.
class ReportFont {
public:
    // The previous font is kept because GDI does not free a font that is still selected; the
    // destructor selects it back before deleting this one.
    ReportFont(HDC dc, int height) : dc_(dc) {
        FontSpec spec{height, 400, 0, L"Arial"};
        font_ = VSL_MakeScaledFont(dc, &spec, nullptr);
        old_ = SelectObject(dc, font_);
    }
    ~ReportFont() {
        SelectObject(dc_, old_);
        DeleteObject(font_);
    }
    // A copy would restore and delete the same font a second time.
    ReportFont(const ReportFont&) = delete;
    ReportFont& operator=(const ReportFont&) = delete;

private:
    HDC dc_;
    HFONT font_;
    HGDIOBJ old_;
};

// The alignment stays set in the device context afterwards, so the header and footer put back left
// and top before they return. With TA_RIGHT, x is the right edge of the text, with TA_BOTTOM, y
// its lower edge.
void TextAt(HDC dc, int x, int y, UINT align, const std::wstring& text) {
    SetTextAlign(dc, align);
    TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// Text after at most keep characters, "..." when it was longer.
std::wstring Clipped(const wchar_t* text, int keep) {
    // The dots come on top of keep: with keep 800, a text of 801 characters gives 800 and "...",
    // while one of exactly 800 stays as it is. The text must not be null.
    const bool longer = std::wcslen(text) > static_cast<size_t>(keep);
    return PLT_FormatW(L"%.*s%s", keep, text, longer ? L"..." : L"");
}

}  // namespace

// Labels go into the even columns 0 and 2 and their values into 1 and 3 of the same row, so moving
// a label means moving the value set further down too. The caller owns the table.
PrintTable* APP_MakeReportTable(const MeasData* md) {
    if (md == nullptr) return nullptr;
    PrintTable* t = PTB_Create(4, 4);
    if (t == nullptr) return nullptr;
    const int32_t widths[4][2] = {{100, 100}, {150, 0}, {100, 100}, {150, 0}};
    for (uint32_t c = 0; c < 4; ++c) PTB_SetColumnWidth(t, c, widths[c][0], widths[c][1]);
    PrintTableStyle style{};
    // The six bits stand for the six fields filled in below, including those set to zero.
    style.mask = PTS_FRAME | PTS_FITWIDTH | PTS_HEADERSHOWN | PTS_CELLFONT | PTS_ROWHEIGHT | PTS_CELLMARGINS;
    style.frame = 0;
    style.fitWidth = 1;
    style.headerShown = 0;
    style.cellFont = FontSpec{14, 400, 0, L"Arial"};
    style.rowHeight = 18;
    std::fill(style.cellMargins, style.cellMargins + 4, 2);
    PTB_SetStyle(t, &style);

    const AnalysisSettings& a = md->analysis;
    const wchar_t* labels[4][2] = {{L"Method name", L"Station"},
                                   {L"Sample ID", L"Analyst"},
                                   {L"Description", L"Injection time"},
                                   {L"Status", L"Note"}};
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t side = 0; side < 2; ++side) {
            // Texts go through "%s" here and below, so that a percent sign in a translation or in
            // user input is not read as a format.
            PTB_SetCellText(t, r, side * 2, L"%s", Tr(labels[r][side]));
            PTB_SetCellSuffix(t, r, side * 2, L':');
        }
    PTB_SetCellText(t, 0, 1, L"%s", md->method.name != nullptr ? md->method.name : L"");
    // Station 3 with a name prints as 3 "name"; without one, the number stands alone and no empty
    // quotes appear.
    if (md->plotSet.stationName[0] != 0)
        PTB_SetCellText(t, 0, 3, L"%ld \"%s\"", static_cast<long>(md->plotSet.station), md->plotSet.stationName);
    else
        PTB_SetCellText(t, 0, 3, L"%ld", static_cast<long>(md->plotSet.station));
    PTB_SetCellText(t, 1, 1, L"%s", a.SampleID);
    PTB_SetCellText(t, 1, 3, L"%s", a.Analyst);
    PTB_SetCellText(t, 2, 1, L"%s", Clipped(a.Description, 800).c_str());
    const SYSTEMTIME& s = md->plotSet.inject.time;
    // Only the year, minutes and seconds are padded: 9 hours, 7 minutes and 2 seconds print as
    // 9:07:02.
    PTB_SetCellText(t, 2, 3, L"%d.%d.%04d %d:%02d:%02d", s.wDay, s.wMonth, s.wYear, s.wHour, s.wMinute, s.wSecond);
    PTB_SetCellText(t, 3, 1, L"%s", ACQ_GetStopStatusText(md->plotSet.status));
    PTB_SetCellText(t, 3, 3, L"%s", Clipped(a.Note, 500).c_str());
    return t;
}

namespace {

// A name of the Win32 name calls, empty when it does not fit the buffer.
template <typename NameCall>
std::wstring NameOf(NameCall call, DWORD room) {
    // The room includes the terminating null. The two Win32 calls used with this disagree on
    // whether the returned size counts that null, so the length is taken from the text itself.
    std::wstring name(room, L'\0');
    DWORD size = room;
    if (!call(name.data(), &size)) return std::wstring();
    name.resize(std::wcslen(name.c_str()));
    return name;
}

// Layout and texts shared by all pages of one job, in device pixels. The page count is an estimate
// made before printing, and the names stay empty when the header is off.
struct Page {
    RECT area;      // the content inside margins, header and footer bands
    RECT header;    // the bands (empty when switched off)
    RECT footer;
    int pages = 1;
    std::wstring user, computer, winUser, docName;
};

// Puts the device context into a known state. It runs at each page start and again after the facts
// table and the graph, whose drawing may leave other settings behind. MM_TEXT makes one unit one
// device pixel, which the layout relies on; the selected objects are stock ones, so nothing here
// has to be deleted.
void SetUpPage(HDC dc) {
    SetMapMode(dc, MM_TEXT);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    SetTextAlign(dc, TA_LEFT | TA_TOP);
}

void Header(HDC dc, const ProgramSettings& settings, const Page& p, int page) {
    if (!settings.HeaderOn) return;
    // The null time means now, read afresh for each page, so the printed time can advance within a
    // long job.
    APP_PrintPageHeader(dc, 11, &p.header, nullptr, p.user.c_str(), p.computer.c_str(), p.winUser.c_str(), page,
                        p.pages);
}

void Footer(HDC dc, const ProgramSettings& settings, const Page& p, const MeasData* md, const wchar_t* right) {
    if (settings.FooterOn) APP_PrintPageFooter(dc, 10, &p.footer, md, right);
}

// The hidden marker table of a record with fraction or recycle marks, sized
// for the printer; null when the record has none.
HWND MarkerTable(HDC dc, const MeasData* md, HWND graph, int width, int* height) {
    // On the early returns the height is not written; the caller sets it to 0 beforehand.
    int fraction = 0, recycle = 0;
    DW_CountMarksByKind(md->plotSet.markCount, md->plotSet.marks, nullptr, nullptr, &fraction, &recycle);
    if (fraction == 0 && recycle == 0) return nullptr;
    // A WS_CHILD window cannot be created without a parent; the graph's root window serves when
    // there is no main window. WS_VISIBLE is left out, so the table does not show on screen.
    HWND parent = g_hwndMain != nullptr ? g_hwndMain : GetAncestor(graph, GA_ROOT);
    HWND table = CreateWindowExW(0, L"VslTableClass", Tr(L"Marker table"), WS_CHILD, 0, 0, width, 100, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(IDC_REPORT_MARKS)), g_hInstance,
                                 nullptr);
    if (table == nullptr) return nullptr;
    // The rows must be in before the table is sized for the printer, and the sizing must come
    // before the height is asked for, as each step depends on the one before. The caller destroys
    // the window.
    DW_FillMarkTable(table, md, 1);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_BORDER, 0);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
    SendMessageW(table, VSLM_TABLE_AUTOSIZE, reinterpret_cast<WPARAM>(dc), 0);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_PRINTFLAGS, 1);
    SendMessageW(table, VSLM_TABLE_GETPRINTHEIGHT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(height));
    return table;
}

// The same info is passed for page after page: only the mask, rectangle and colour flag are
// rewritten, so a start row the table leaves in it carries over to the next call. A result of 1
// means that rows remain.
LRESULT PrintMarks(HWND table, HDC dc, const RECT& rect, TablePrintInfo& info) {
    info.mask = TPI_RECT | TPI_MONO | TPI_STARTROW;
    info.rect = TableRect{rect.left, rect.top, rect.right, rect.bottom};
    info.monochrome = 1;
    return SendMessageW(table, VSLM_TABLE_PRINT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(&info));
}

void PrintPages(HDC dc, ReportPrintRequest& rq, Page& p, PrintTable* facts, HWND marks) {
    const ProgramSettings& settings = *rq.settings;
    const int dy = [dc] { int y = 96; PTB_GetDpi(dc, nullptr, &y); return y; }();
    // Turns 96-dpi units into device pixels, rounded to nearest: at 600 dpi, V(5) is 31 and V(18)
    // is 113.
    const auto V = [dy](int v) { return MulDiv(v, dy, 96); };
    const RECT& a = p.area;
    const int W = a.right - a.left;
    // Giving up on a failed page just returns; the caller still ends the document and frees
    // everything.
    if (StartPage(dc) <= 0) return;
    SetUpPage(dc);
    Header(dc, settings, p, 1);
    int drawn = 0;
    PTB_Draw(facts, dc, &a, &drawn);
    SetUpPage(dc);
    const int graphTop = a.top + drawn + V(5);
    // The graph is 7/10 as high as it is wide, 2800 pixels for a width of 4000, but is cut at the
    // bottom of the content area.
    const int graphBottom = std::min<int>(a.bottom, graphTop + W * 7 / 10);
    GraphInfo gi{};
    gi.mask = VSLGI_RECT | VSLGI_MONOCHROME;
    gi.left = a.left;
    gi.top = graphTop;
    gi.width = W;
    // A facts table that fills the page puts the graph's top below its bottom; the height is then
    // 0 rather than negative.
    gi.height = std::max(0, graphBottom - graphTop);
    gi.monochrome = settings.BW ? 1 : 0;
    // SendMessageW returns after the graph has been painted, so the local structure lives long
    // enough.
    SendMessageW(rq.graph, VSLM_GRAPH_PAINTDC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(&gi));
    SetUpPage(dc);
    LRESULT more = 0;
    TablePrintInfo info{};
    // On the first page the marker table gets what is left under the graph; further pages give it
    // the whole content area.
    if (marks != nullptr) more = PrintMarks(marks, dc, RECT{a.left, graphBottom + V(10), a.right, a.bottom}, info);
    Footer(dc, settings, p, rq.md, p.docName.c_str());
    if (EndPage(dc) <= 0) return;
    // The estimate bounds the continuation pages, so a table that stops
    // making progress cannot print forever.
    for (int page = 2; more == 1 && page - 1 <= p.pages; ++page) {
        // With an estimate of 3 the loop can reach page 4, one more than estimated, in case the
        // rows break less tightly than the height suggested.
        if (StartPage(dc) <= 0) return;
        SetUpPage(dc);
        Header(dc, settings, p, page);
        more = PrintMarks(marks, dc, a, info);
        // The document name stands in the first page's footer only; null leaves the right side
        // blank here.
        Footer(dc, settings, p, rq.md, nullptr);
        if (EndPage(dc) <= 0) return;
    }
}

}  // namespace

int APP_PrintPageHeader(HDC dc, int fontHeight, const RECT* rect, const SYSTEMTIME* time, const wchar_t* user,
                        const wchar_t* computer, const wchar_t* winUser, int page, int pages) {
    if (rect == nullptr) return -1;
    // Declared outside the block below because time may point to it until the function ends.
    SYSTEMTIME now{};
    if (time == nullptr) {
        GetLocalTime(&now);
        time = &now;
    }
    ReportFont font(dc, fontHeight);
    SetTextColor(dc, RGB(0, 0, 0));
    std::wstring left = PLT_FormatW(L"%s %d.%d.%04d %d:%02d:%02d", Tr(L"Printed"), time->wDay, time->wMonth,
                                    time->wYear, time->wHour, time->wMinute, time->wSecond);
    if (user != nullptr && user[0] != 0) left += PLT_FormatW(L" %s %s", Tr(L"by"), user);
    const bool hasComputer = computer != nullptr && computer[0] != 0;
    const bool hasWinUser = winUser != nullptr && winUser[0] != 0;
    // The brackets appear when at least one name is known, and the comma only between two, so a
    // failed name lookup leaves no empty label.
    if (hasComputer || hasWinUser) {
        left += L" (";
        if (hasComputer) left += PLT_FormatW(L"%s: %s", Tr(L"computer"), computer);
        if (hasComputer && hasWinUser) left += L", ";
        if (hasWinUser) left += PLT_FormatW(L"%s: %s", Tr(L"user"), winUser);
        left += L")";
    }
    TextAt(dc, rect->left, rect->top, TA_LEFT | TA_TOP, left);
    TextAt(dc, rect->right, rect->top, TA_RIGHT | TA_TOP, PLT_FormatW(L"%s %d/%d", Tr(L"Page"), page, pages));
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    int dy = 96;
    PTB_GetDpi(dc, nullptr, &dy);
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    // The line lies 3 units under the font height, still inside the band: for height 11 that is 14
    // of the 18 units the report reserves.
    const int y = rect->top + MulDiv(fontHeight + 3, dy, 96);
    MoveToEx(dc, rect->left, y, nullptr);
    LineTo(dc, rect->right, y);
    // The pen has to be out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
    return 0;
}

int APP_PrintPageFooter(HDC dc, int fontHeight, const RECT* rect, const MeasData* md, const wchar_t* rightText) {
    if (rect == nullptr) return -1;
    ReportFont font(dc, fontHeight);
    SetTextColor(dc, RGB(0, 0, 0));
    if (md != nullptr) {
        std::wstring file = PLT_FormatW(L"%s: %s", Tr(L"File"), md->path);
        // The origin is named only when it differs from the path, ignoring case, so a file still
        // in its first place is not listed twice.
        if (md->origin[0] != 0 && wcscasecmp(md->origin, md->path) != 0)
            file += PLT_FormatW(L" (%s: %s)", Tr(L"origin"), md->origin);
        TextAt(dc, rect->left, rect->bottom, TA_LEFT | TA_BOTTOM, file);
    }
    if (rightText != nullptr && rightText[0] != 0) TextAt(dc, rect->right, rect->bottom, TA_RIGHT | TA_BOTTOM, rightText);
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    return 0;
}

int APP_PrintDataReport(ReportPrintRequest rq) {
    // The users are not tested, as the header can do without them. This return comes before
    // anything is created and leaves the device context to the caller.
    if (rq.dc == nullptr || rq.graph == nullptr || rq.md == nullptr || rq.settings == nullptr)
        return ERROR_INVALID_HANDLE;
    HDC dc = rq.dc;
    const ProgramSettings& settings = *rq.settings;
    Page p;
    RECT area{};
    PTB_GetPrintArea(dc, rq.margins, &area);
    int dy = 96;
    PTB_GetDpi(dc, nullptr, &dy);
    const auto V = [dy](int v) { return MulDiv(v, dy, 96); };
    // Both bands start with no height at the edges of the printable area. The content then shrinks
    // by 18 units for each one switched on, and the band is stretched to meet it, so a band that
    // is off stays empty.
    p.header = RECT{area.left, area.top, area.right, area.top};
    p.footer = RECT{area.left, area.bottom, area.right, area.bottom};
    if (settings.HeaderOn) area.top += V(18);
    if (settings.FooterOn) area.bottom -= V(18);
    p.header.bottom = area.top;
    p.footer.top = area.bottom;
    p.area = area;
    // At least 1, because the page count divides by it.
    const int P = std::max(1, static_cast<int>(area.bottom - area.top));
    const int W = area.right - area.left;

    PrintTable* facts = APP_MakeReportTable(rq.md);
    int factsHeight = 0;
    PTB_GetHeight(facts, dc, W, &factsHeight);
    int marksHeight = 0;
    HWND marks = MarkerTable(dc, rq.md, rq.graph, W, &marksHeight);
    // Facts and graph share the first page, so their part is capped at one page height; without
    // markers the count is therefore 1. Example: P 1000, W 700, facts 100 at 96 dpi give 5 + 100 +
    // 5 + 483 = 593; markers of 900 add 910, and (1503 + 999) / 1000 makes 2 pages.
    int content = std::min(P, V(5) + factsHeight + V(5) + (W - V(10)) * 7 / 10);
    if (marks != nullptr) content += V(10) + marksHeight;
    p.pages = (content + P - 1) / P;

    // Also printed in the first page's footer, so it is kept in the page record, which outlives
    // the print job.
    p.docName = PLT_FormatW(L"%s_%s_%s", L"VELTAR", rq.md->analysis.SampleID, Tr(L"print"));
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = p.docName.c_str();
    int result = 0;
    if (StartDocW(dc, &doc) <= 0) {
        result = static_cast<int>(GetLastError());
        // A failure without an error code must not come back as 0, which means success.
        if (result == 0) result = ERROR_GEN_FAILURE;
    } else {
        if (settings.HeaderOn) {
            wchar_t name[64] = {};
            if (rq.users != nullptr && USR_GetCurrentName(rq.users, name, 64) > 0) p.user = name;
            p.computer = NameOf(GetComputerNameW, 64);
            p.winUser = NameOf(GetUserNameW, 80);
        }
        PrintPages(dc, rq, p, facts, marks);
        // The end writes a PDF document's file: a disk that filled while it
        // was written shows only here, and such a report was not printed.
        SetLastError(0);
        // The code was cleared just before, so that one left over from painting is not reported as
        // the reason.
        if (EndDoc(dc) <= 0) {
            result = static_cast<int>(GetLastError());
            if (result == 0) result = ERROR_WRITE_FAULT;
        }
    }
    // Reached whether or not the document started. The marker window is a child of a longer-lived
    // window and would otherwise stay until that one closes.
    PTB_Free(facts);
    if (marks != nullptr) DestroyWindow(marks);
    DeleteDC(dc);
    return result;
}

int APP_PrintRunningAnalysis(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom, HWND graph,
                             ProgramSettings* settings, MethodRecord* method, AcqView* view, UserDb* users) {
    if (dc == nullptr || graph == nullptr || settings == nullptr || method == nullptr || view == nullptr)
        return ERROR_INVALID_HANDLE;
    // The snapshot starts from an empty record of its own.
    MeasData md{};
    if (const int r = CH_TakeSnapshot(settings, method, view, &md)) {
        // The snapshot is released after a failure as well. From here on the device context is
        // used up on every path, unlike after the argument check above.
        CH_FreeSnapshot(&md);
        DeleteDC(dc);
        return r;
    }
    UTL_CopyFieldW(md.methodPath, CH_PATH_LEN, method->path);
    // Path and origin get the same text, since the record has no file; being equal, they make the
    // footer print it once.
    const std::wstring marker = PLT_FormatW(L"<<<<< %s >>>>>", Tr(L"printed running analysis"));
    UTL_CopyFieldW(md.path, CH_PATH_LEN, marker.c_str());
    UTL_CopyFieldW(md.origin, CH_PATH_LEN, marker.c_str());
    ReportPrintRequest rq{dc, {left, top, right, bottom}, graph, &md, settings, users, 0};
    const int r = APP_PrintDataReport(rq);
    CH_FreeSnapshot(&md);
    return r;
}

int APP_PrintCurrentCommand(HWND owner) {
    if (!USR_HasRight(&g_users, USRA_PRINT)) {
        USR_ShowAccessDenied(owner, USRA_PRINT);
        return 0;
    }
    // One print record for the whole run, so the printer and its settings
    // chosen once are offered again.
    static PRINTDLGW shared{};
    shared.lStructSize = sizeof shared;
    shared.hwndOwner = owner;
    shared.hDC = nullptr;
    shared.Flags = PD_RETURNDC | PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIESANDCOLLATE;
    // Until a dialog has supplied a device mode there is nothing to lock, and the dialog opens
    // with the printer's own orientation. dmFields must carry the bit for the orientation to
    // count.
    if (auto* mode = static_cast<DEVMODEW*>(shared.hDevMode != nullptr ? GlobalLock(shared.hDevMode) : nullptr)) {
        mode->dmOrientation = g_settings.Landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        mode->dmFields |= DM_ORIENTATION;
        GlobalUnlock(shared.hDevMode);
    }
    // Cancelling and a dialog that failed both end here and count as nothing printed.
    if (!PrintDlgW(&shared) || shared.hDC == nullptr) return 0;
    HDC dc = shared.hDC;
    // The record is static and the handle is about to be deleted, so it must not stay in there.
    shared.hDC = nullptr;
    if (auto* mode = static_cast<DEVMODEW*>(shared.hDevMode != nullptr ? GlobalLock(shared.hDevMode) : nullptr)) {
        g_settings.Landscape = mode->dmOrientation == DMORIENT_LANDSCAPE ? 1 : 0;
        GlobalUnlock(shared.hDevMode);
    }
    const int32_t* m = g_settings.MarginsMM;
    int r = ERROR_INVALID_HANDLE;
    // The graph is the only required argument that can be null here, the others being addresses of
    // globals; the result then stays ERROR_INVALID_HANDLE and is shown below.
    if (g_acqView.graph == nullptr)
        DeleteDC(dc);  // the report would refuse it and leave the device to us
    else
        r = APP_PrintRunningAnalysis(dc, m[0], m[1], m[2], m[3], g_acqView.graph, &g_settings, &g_method,
                                     &g_acqView, &g_users);
    if (r != 0) APP_ShowErrorMessage(owner, r, nullptr, 0);
    return r;
}

int APP_PrintDataWindowReport(HWND owner, HDC printer, const int32_t margins[4], HWND graph, MeasData* md,
                              int overlay) {
    if (!printer) return ERROR_INVALID_HANDLE;
    ReportPrintRequest request{};
    request.dc = printer;
    // Without margins the zeros from the initialisation stand.
    if (margins) std::copy(margins, margins + 4, request.margins);
    request.graph = graph;
    request.md = md;
    request.settings = &g_settings;
    request.users = &g_users;
    request.reserved = static_cast<uintptr_t>(overlay);
    const int r = APP_PrintDataReport(request);
    // The report leaves the printer to its caller only when it refused the
    // request; the data window has handed it over for good.
    if (r == ERROR_INVALID_HANDLE) DeleteDC(printer);
    if (r != 0) APP_ShowErrorMessage(owner, r, nullptr, 0);
    return r;
}
