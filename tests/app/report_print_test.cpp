// Printed reports read back from the PDF they land in: the facts table, the
// graph, the marker table running onto a second page, headers and footers;
// the running analysis printed from a snapshot that leaves the acquisition
// as it was; "Print current..." refused without the right to print.
#include "app/report_print.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QDoubleSpinBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QRadioButton>
#include <QPrinter>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "../datawin/datawin_support.h"
#include "app/acq_view.h"
#include "app/error_messages.h"
#include "app/print_table.h"
#include "foundation/str_buf.h"
#include "datawin/data_window.h"
#include "datawin/data_window_messages.h"
#include "model/data_file.h"
#include "app_test_support.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "platform/gui/dialog_driver.h"
#include "platform/core/plt_printf.h"
#include "services/user_accounts.h"
#include "support/full_disk.h"

namespace {

// The text of a PDF as poppler's pdftotext reads it (pages split by '\f').
using vtest::PdfText;
size_t PageCount(const std::string& pdf) { return vtest::PdfPageCount(pdf); }

// The part has to stand in the text as one unbroken run, so a phrase that the layout wraps onto a
// second line would not be found.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a titled graph of its own, with header and footer switched on, and prints into
// the test's folder. The report functions take over the printer DC once they print, so a test
// calls DeleteDC itself only to learn whether the handle is still alive.
class ReportPrintTest : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The graph is a popup without a parent, so no other window destroys it and TearDown has
        // to.
        graph = CreateWindowExW(0, L"VslGraphClass", L"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                                g_hInstance, nullptr);
        ASSERT_NE(graph, nullptr);
        SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_TITLE, reinterpret_cast<LPARAM>(L"Chromatogram of S-42"));
        SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_TITLEVISIBLE, 1);
        // Both are on for every test here; a test that wants one of them missing switches it off
        // before it prints.
        g_settings.HeaderOn = 1;
        g_settings.FooterOn = 1;
    }
    void TearDown() override {
        AppTest::TearDown();  // frees the acquisition view while its graph still exists
        DestroyWindow(graph);
    }
    // A printer DC that prints into the test's folder.
    HDC Printer(const wchar_t* name) {
        // The path is set only around the creation of the DC. The DC keeps it until its document
        // starts, while a printer DC made later in the same test does not inherit it.
        PLT_SetPrintToPdf(dir_.wfile(name).c_str());
        HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
        PLT_SetPrintToPdf(nullptr);
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns an HDC.
        EXPECT_NE(dc, nullptr);
        return dc;
    }
    HWND graph = nullptr;
};

TEST_F(ReportPrintTest, DataReportRunsTheMarkerTableOntoASecondPage) {
    dwtest::Record r;
    dwtest::FillSample(r.get(), L"S-42");
    std::wcscpy(r->analysis.Note, L"Column 3 replaced");
    std::wcscpy(r->path, L"/data/S-42.ch");
    std::wcscpy(r->origin, L"/DATA/s-42.CH");  // the same file: no origin part
    std::vector<MarkRecord> marks;
    // Sixty marks are more than one page holds under the facts table and the graph. They alternate
    // between the two fraction types: i = 0 gives "Fraction 1" at 0.5 and i = 59 gives "Fraction
    // 60" at 0.5 + 5.9 = 6.4, so the first and last comments show on which page the table begins
    // and ends.
    for (uint32_t i = 0; i < 60; ++i)
        marks.push_back(dwtest::Mark(i % 2 ? MARK_FRACNEXT : MARK_FRACSTART, i + 1, 0.5 + 0.1 * i, 0x80FFFF,
                                     PLT_FormatW(L"Fraction %u", i + 1).c_str()));
    dwtest::SetMarks(r.get(), marks);

    ReportPrintRequest rq{Printer(L"report.pdf"), {1000, 1000, 1000, 1000}, graph, r.get(), &g_settings, &g_users, 0};
    ASSERT_EQ(0, APP_PrintDataReport(rq));
    const std::string pdf = dir_.file("report.pdf");
    EXPECT_EQ(2u, PageCount(pdf));
    const std::string text = PdfText(pdf);
    // Labels end in a ':' at their column's right edge, the value follows.
    ASSERT_TRUE(std::regex_search(text, std::regex("Method name +: Gradient 5-95"))) << "pdftotext (poppler-utils) is needed:\n" << text;
    // pdftotext closes each page with a form feed, so two pages read as page 1, '\f', page 2,
    // '\f'. The first part ends before the first form feed and the second starts right after it.
    const std::string first = text.substr(0, text.find('\f')), second = text.substr(text.find('\f') + 1);
    for (const char* part : {"Sample ID", "S-42", "Analyst", "Kim", "Injection time", "2.3.2024 5:07:08", "Note",
                             "Column 3 replaced", "Station", "Status", "(running)",
                             "Chromatogram of S-42", "Page 1/2", "File: /data/S-42.ch", "VELTAR_S-42_print",
                             "Fraction 1"})
        EXPECT_TRUE(Has(first, part)) << part;
    EXPECT_FALSE(Has(first, "origin"));
    for (const char* part : {"Page 2/2", "Fraction 60", "File: /data/S-42.ch"}) EXPECT_TRUE(Has(second, part)) << part;
    EXPECT_FALSE(Has(second, "VELTAR_S-42_print"));  // no right-hand text after page 1
    EXPECT_TRUE(Has(first, "Two peaks on a slow baseline"));

    // The first page as a reviewer sees it.
    const std::string png = dir_.file("report_page1");
    // With -singlefile pdftoppm adds no page number to the name, so the picture is exactly
    // report_page1.png, the name compared next. A missing tool or an unreadable PDF gives a status
    // other than 0 and ends the test here.
    ASSERT_EQ(0, std::system(("pdftoppm -r 40 -f 1 -l 1 -singlefile -png '" + pdf + "' '" + png + "'").c_str()));
    EXPECT_TRUE(vtest::PngMatchesReference(png + ".png", "app/report_page1", {.perChannel = 60, .badFraction = 0.02}));
}

TEST_F(ReportPrintTest, LongDescriptionAndNoteAreCut) {
    dwtest::Record r;
    dwtest::FillSample(r.get(), L"S-43");
    struct Case {
        size_t description, note;
        std::wstring shownDescription, shownNote;
    };
    // The limits are 800 characters for the description and 500 for the note. One character too
    // many is enough to cut: a note of 501 becomes 500 and "...", 503 in all. Texts of exactly 800
    // and 500 stay whole and get no dots.
    const Case cases[] = {
        {900, 501, std::wstring(800, L'd') + L"...", std::wstring(500, L'n') + L"..."},
        {800, 500, std::wstring(800, L'd'), std::wstring(500, L'n')},
    };
    for (const Case& c : cases) {
        std::wcscpy(r->analysis.Description, std::wstring(c.description, L'd').c_str());
        std::wcscpy(r->analysis.Note, std::wstring(c.note, L'n').c_str());
        PrintTable* t = APP_MakeReportTable(r.get());
        ASSERT_NE(nullptr, t);
        // The table has four cells to a row: label, value, label, value. The description's value
        // is row 2, column 1, so cell 9; the note's value is row 3, column 3, so cell 15.
        EXPECT_EQ(c.shownDescription, std::wstring(t->cells[2 * 4 + 1].text->text));
        EXPECT_EQ(c.shownNote, std::wstring(t->cells[3 * 4 + 3].text->text));
        EXPECT_EQ(L"Description", std::wstring(t->cells[2 * 4].text->text));
        // The colon after a label is kept beside the text as the cell's suffix, which is why the
        // label compares equal to plain "Description". Value cells have the suffix 0, so nothing
        // follows them.
        EXPECT_EQ(L':', t->cells[2 * 4].suffix);
        EXPECT_EQ(0, t->cells[2 * 4 + 1].suffix);
        // APP_MakeReportTable hands over a new table on each call, and the caller frees it. The
        // cell texts belong to it, so they are copied into strings and compared before this.
        PTB_Free(t);
    }
}

TEST_F(ReportPrintTest, HeaderOnlyAndARecordWithoutFractionsPrintOnePage) {
    // The page number and the print time must still appear with the footer off, as they belong to
    // the header. The "File:" line goes with the footer, although the record has both a path and
    // an origin.
    g_settings.FooterOn = 0;
    dwtest::Record r;
    dwtest::FillSample(r.get(), L"Plain");
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_EXTERNAL, 1, 0.5, 0xFF8000, L"Start pulse")});
    std::wcscpy(r->path, L"/data/plain.ch");
    std::wcscpy(r->origin, L"/old/plain.ch");
    // The user accounts may be null, here and in the requests below; the graph, the record, the
    // settings and the DC may not.
    ReportPrintRequest rq{Printer(L"plain.pdf"), {1000, 1000, 1000, 1000}, graph, r.get(), &g_settings, nullptr, 0};
    ASSERT_EQ(0, APP_PrintDataReport(rq));
    const std::string pdf = dir_.file("plain.pdf");
    EXPECT_EQ(1u, PageCount(pdf));
    const std::string text = PdfText(pdf);
    EXPECT_TRUE(Has(text, "Page 1/1"));
    EXPECT_TRUE(Has(text, "Printed "));
    EXPECT_FALSE(Has(text, "File:"));
    EXPECT_FALSE(Has(text, "Start pulse"));  // no marker table for other marks

    // Missing parts: nothing printed, the device left to the caller.
    HDC dc = Printer(L"never.pdf");
    // Each request lacks one part: the graph, the record, the settings, then the DC. The first
    // three share one DC, so a refusal that used it up would show in the DeleteDC below.
    for (ReportPrintRequest bad : {ReportPrintRequest{dc, {}, nullptr, r.get(), &g_settings, nullptr, 0},
                                   ReportPrintRequest{dc, {}, graph, nullptr, &g_settings, nullptr, 0},
                                   ReportPrintRequest{dc, {}, graph, r.get(), nullptr, nullptr, 0},
                                   ReportPrintRequest{nullptr, {}, graph, r.get(), &g_settings, nullptr, 0}})
        EXPECT_EQ(ERROR_INVALID_HANDLE, APP_PrintDataReport(bad));
    // TRUE means that the handle was still alive after three refusals. No document was started on
    // it, so no file may exist either.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("never.pdf")));
}

// Which marks bring the marker table: fraction and recycle marks do, and
// the table then lists every mark of the record; manual and external marks
// alone print none (no setting changes that).
TEST_F(ReportPrintTest, FractionOrRecycleMarksBringTheTableWithEveryMark) {
    // The flag table says whether the comments of all the marks must be found in the print or none
    // of them.
    struct Case {
        const char* name;
        std::vector<MarkRecord> marks;
        bool table;
    };
    const Case cases[] = {
        {"manual", {dwtest::Mark(MARK_NUMBERED, 1, 0.4, 0xFF0000, L"Hand mark")}, false},
        {"manual and external",
         {dwtest::Mark(MARK_EXTERNAL, 1, 0.3, 0xFF8000, L"Start pulse"),
          dwtest::Mark(MARK_NUMBERED, 1, 0.4, 0xFF0000, L"Hand mark")},
         false},
        {"recycle",
         {dwtest::Mark(MARK_NUMBERED, 1, 0.4, 0xFF0000, L"Hand mark"),
          dwtest::Mark(MARK_RECYCLE_FIRST, 1, 0.6, 0x00FF00, L"Cycle one")},
         true},
        {"fraction",
         {dwtest::Mark(MARK_EXTERNAL, 1, 0.3, 0xFF8000, L"Start pulse"),
          dwtest::Mark(MARK_NUMBERED, 1, 0.4, 0xFF0000, L"Hand mark"),
          dwtest::Mark(MARK_FRACSTART, 1, 0.6, 0x80FFFF, L"Tube one")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dwtest::Record r;
        dwtest::FillSample(r.get(), L"Marks");
        dwtest::SetMarks(r.get(), c.marks);
        // The position in the array numbers the files marks_0.pdf to marks_3.pdf, so no case can
        // read the print of an earlier one.
        const std::wstring file = PLT_FormatW(L"marks_%zu.pdf", static_cast<size_t>(&c - cases));
        ReportPrintRequest rq{Printer(file.c_str()), {1000, 1000, 1000, 1000}, graph, r.get(), &g_settings, nullptr, 0};
        ASSERT_EQ(0, APP_PrintDataReport(rq));
        const std::string text = PdfText(dir_.file(std::string(file.begin(), file.end())));
        // Without this check an empty text would pass the two cases that expect no comments, for
        // the wrong reason.
        ASSERT_TRUE(Has(text, "Page 1/")) << "pdftotext (poppler-utils) is needed:\n" << text;
        for (const MarkRecord& m : c.marks) {
            const std::wstring comment = m.comment;
            // Comparing the two flags tests both directions at once: a comment must be there when
            // the table is expected and must be missing when it is not. In the last case this
            // holds for the external and the manual mark too, not just for the fraction mark that
            // brings the table.
            EXPECT_EQ(Has(text, std::string(comment.begin(), comment.end())), c.table)
                << std::string(comment.begin(), comment.end());
        }
    }
}

TEST_F(ReportPrintTest, RunningAnalysisIsPrintedFromASnapshot) {
    AcqView& view = g_acqView;
    // The global view is reset first, so that the counts taken below come from this test's graph
    // and its one mark alone.
    view = AcqView{};
    view.statusTextIndex = -1;
    ACQ_SetGraph(&view, graph);
    ACQ_TakeGraphSettings(&view, &g_settings);
    ASSERT_EQ(0, ACQ_AddMark(graph, &view, 1.5, MARK_EXTERNAL, 1, L"Inject", 1, &g_settings, nullptr));
    // Printing must work on a copy: the same marks, plots and graph have to be in the live view
    // afterwards, or a print would disturb the acquisition.
    const uint32_t marksBefore = view.markCount, plotsBefore = view.plotCount;
    UTL_CopyFieldW(g_method.path, MTH_PATH_LEN, L"/methods/gradient.met");
    std::wcscpy(g_method.analysis.SampleID, L"Live-7");

    ASSERT_EQ(0, APP_PrintRunningAnalysis(Printer(L"live.pdf"), 1000, 1000, 1000, 1000, graph, &g_settings,
                                          &g_method, &view, &g_users));
    EXPECT_EQ(marksBefore, view.markCount);
    EXPECT_EQ(plotsBefore, view.plotCount);
    EXPECT_EQ(graph, view.graph);
    const std::string text = PdfText(dir_.file("live.pdf"));
    // The footer shows this fixed text in the place of a file name, even though the method has a
    // path, because a running analysis is not yet a data file.
    EXPECT_TRUE(Has(text, "File: <<<<< printed running analysis >>>>>")) << text;
    EXPECT_FALSE(Has(text, "origin"));
    EXPECT_TRUE(Has(text, "Live-7"));
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              APP_PrintRunningAnalysis(nullptr, 0, 0, 0, 0, graph, &g_settings, &g_method, &view, &g_users));
}

TEST_F(ReportPrintTest, PrintCurrentNeedsTheRightToPrint) {
    // The mask grants every right but the one to print, so the refusal can come from no other
    // missing right.
    ASSERT_EQ(USR_AddUser(L"ann", L"secret", 0xFFFFFF & ~USRA_PRINT, &g_users), 0);
    ASSERT_EQ(USR_SelectUser(L"ann", &g_users), 0);
    HWND main = MakeMain();
    // The menu command makes its own DC, so the path stays set until SendMessageW returns. Were
    // the print let through, it would land in the test's folder, where the last check looks for
    // it.
    PLT_SetPrintToPdf(dir_.wfile(L"refused.pdf").c_str());
    SendMessageW(main, WM_COMMAND, IDM_PRINT, 0);
    PLT_SetPrintToPdf(nullptr);
    // An assertion, because back() on an empty list of boxes is undefined.
    ASSERT_FALSE(apptest::Boxes().empty());
    wchar_t denied[256] = {};
    USR_FormatAccessDenied(USRA_PRINT, denied, 256);
    EXPECT_EQ(std::wstring(denied), apptest::Boxes().back().text);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.pdf")));
}

TEST_F(ReportPrintTest, PrintCurrentPrintsWhatTheDialogChose) {
    HWND main = MakeMain();
    ASSERT_NE(g_acqView.graph, nullptr);
    g_settings.Landscape = 0;
    struct Case {
        bool accept;
        int landscape;  // the setting afterwards
    };
    // The dialog is turned to landscape both times. The cancelled round comes first and must leave
    // the setting at 0, so the 1 after the second round can only come from accepting.
    for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.accept);
        const std::string pdf = dir_.file(c.accept ? "current.pdf" : "cancelled.pdf");
        PLT_SetPrintToPdf(PLT_Utf8ToWide(pdf.c_str()).c_str());
        bool asked = false;
        // The driver has to be in place before the command is sent, because SendMessageW does not
        // return while the modal dialog is open. The callback answers false until the dialog is
        // there and true once it has done its work.
        dtest::Drive([&] {
            auto* d = dtest::Modal<QPrintDialog>();
            if (!d) return false;
            asked = true;
            d->printer()->setPageOrientation(QPageLayout::Landscape);
            if (c.accept)
                d->accept();
            else
                d->reject();
            return true;
        });
        SendMessageW(main, WM_COMMAND, IDM_PRINT, 0);
        PLT_SetPrintToPdf(nullptr);
        EXPECT_TRUE(asked);
        EXPECT_EQ(c.landscape, g_settings.Landscape);
        EXPECT_EQ(c.accept, std::filesystem::exists(pdf));
        if (c.accept) {
            EXPECT_TRUE(Has(PdfText(pdf), "printed running analysis"));
        }
    }
    EXPECT_TRUE(apptest::Boxes().empty());
}

// The report goes where the print dialog's file field says, typed there by
// the user; printed again, the dialog proposes that file. A document that
// nobody named a file for asks for one, as a PDF printer does, and an
// existing file is only replaced when the user says so.
TEST_F(ReportPrintTest, PrintGoesToTheFileTheDialogChose) {
    HWND main = MakeMain();
    ASSERT_NE(g_acqView.graph, nullptr);
    vtest::ScopedEnv home("HOME", dir_.file("home"));
    std::filesystem::create_directories(dir_.file("home"));
    vtest::ScopedEnv noForced("VELTAR_PRINT_TO_PDF", "");
    // With no path set from the program, the file field of the dialog decides where the report
    // goes.
    PLT_SetPrintToPdf(nullptr);
    const std::string chosen = dir_.file("chosen report.pdf");
    QString proposedAgain;
    for (int round = 0; round < 2; ++round) {
        // The round is captured by value. In round 1 the field is read before anything is typed,
        // so proposedAgain holds what the dialog offered by itself.
        dtest::Drive([&, round] {
            auto* d = dtest::Modal<QPrintDialog>();
            if (!d || !d->isVisible()) return false;
            auto* file = d->findChild<QLineEdit*>(QStringLiteral("filename"));
            if (!file) return false;
            if (round == 1) proposedAgain = file->text();
            file->setFocus();
            // Ctrl+A selects the proposed name, so that the typed path replaces it instead of
            // being added to it.
            QTest::keyClick(file, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(file, QString::fromStdString(chosen));
            d->accept();
            return true;
        });
        SendMessageW(main, WM_COMMAND, IDM_PRINT, 0);
        ASSERT_TRUE(std::filesystem::exists(chosen)) << round;
        EXPECT_TRUE(Has(PdfText(chosen), "printed running analysis"));
        // With the file gone, the check in the next round proves a new print, and no question
        // about replacing it comes up.
        std::filesystem::remove(chosen);
    }
    EXPECT_EQ(proposedAgain.toStdString(), chosen);
    // HOME points to a folder made empty for this test, so whatever is found in it was written
    // there by a print that ignored the chosen path.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("home")))
        ADD_FAILURE() << "printed into the home folder: " << e.path();

    // A printer DC without a file: StartDocW asks, proposing the document's
    // name in the documents folder; the answer names an existing file, which
    // is replaced only after the question is answered yes.
    vtest::WriteFileBytes(dir_.file("kept.pdf"), "an earlier report");
    HDC dc = PLT_CreatePrinterDC(L"no such printer", DMORIENT_PORTRAIT, 1, FALSE);
    ASSERT_NE(dc, nullptr);
    QString proposed;
    bool askedToReplace = false;
    // Two drivers are set up before StartDocW, which returns only after both dialogs are answered:
    // this one types the name of the existing file, the next one says yes to replacing it.
    dtest::Drive([&] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        proposed = fd->selectedFiles().value(0);
        dtest::TypeFileName(fd, QString::fromStdString(dir_.file("kept.pdf")));
        // accept() is protected in QFileDialog but public in QDialog, so the call goes through the
        // base class; being virtual, it still runs the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();
        return true;
    });
    dtest::Drive([&] {
        auto* box = dtest::Modal<QMessageBox>();
        if (!box || !box->isVisible()) return false;
        askedToReplace = true;
        box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
        return true;
    });
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = L"VELTAR_S-42_print";
    ASSERT_GT(StartDocW(dc, &doc), 0);
    StartPage(dc);
    TextOutW(dc, 100, 100, L"asked", 5);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    // The proposal is the document's name with ".pdf" added.
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("/VELTAR_S-42_print.pdf"))) << proposed.toStdString();
    EXPECT_TRUE(askedToReplace);
    EXPECT_TRUE(Has(PdfText(dir_.file("kept.pdf")), "asked"));
    EXPECT_TRUE(apptest::Boxes().empty());
}

// "Print setup..." of the station window: the dialog opens on the stored
// margins and orientation; OK keeps what the user set there, Cancel nothing.
TEST_F(ReportPrintTest, PrintSetupStoresMarginsAndOrientation) {
    HWND main = MakeMain();
    g_settings.Landscape = 1;
    // Margins are stored in hundredths of a millimetre: 1500 is the 15.0 mm that the dialog must
    // show on the left. Index 0 is the left margin and index 1 the top one. Left, top and the last
    // value differ, so a mix-up between them would be seen.
    g_settings.MarginsMM[0] = 1500;
    g_settings.MarginsMM[1] = 1000;
    g_settings.MarginsMM[2] = 1000;
    g_settings.MarginsMM[3] = 2500;
    double shownLeft = 0.0;
    bool landscapeShown = false;
    std::string unit;
    dtest::Drive([&] {
        auto* d = dtest::Modal<QPageSetupDialog>();
        if (!d) return false;
        landscapeShown = d->printer()->pageLayout().orientation() == QPageLayout::Landscape;
        shownLeft = d->printer()->pageLayout().margins(QPageLayout::Millimeter).left();
        auto* portrait = d->findChild<QRadioButton*>(QStringLiteral("portrait"));
        auto* top = d->findChild<QDoubleSpinBox*>(QStringLiteral("topMargin"));
        auto* units = d->findChild<QComboBox*>(QStringLiteral("unitCombo"));
        EXPECT_NE(portrait, nullptr);
        EXPECT_NE(top, nullptr);
        if (units) unit = units->currentText().toStdString();
        if (portrait) portrait->click();
        // 20 mm typed as the user types it, in the unit the dialog shows.
        if (top) {
            top->setFocus();
            top->selectAll();
            // The unit's name is searched for "mm" or "illim", which finds "Millimeters" in either
            // case. Otherwise the value is typed in points: 20 mm / 25.4 * 72 = 56.69.
            const bool mm = unit.find("mm") != std::string::npos || unit.find("illim") != std::string::npos;
            QTest::keyClicks(top, mm ? QStringLiteral("20") : QStringLiteral("56.69"));
            // Leaving the field makes the spin box take over the typed text before the dialog is
            // accepted.
            QTest::keyClick(top, Qt::Key_Tab);
        }
        static_cast<QDialog*>(d)->accept();
        return true;
    });
    SendMessageW(main, WM_COMMAND, IDM_PAGESETUP, 0);
    apptest::Pump(10);
    EXPECT_TRUE(landscapeShown);
    EXPECT_NEAR(shownLeft, 15.0, 0.01);
    EXPECT_EQ(g_settings.Landscape, 0);
    EXPECT_EQ(g_settings.MarginsMM[0], 1500);
    // The tolerance of 1 is for the way through points: 56.69 pt are 19.999 mm, stored as 1999 or
    // 2000 depending on the rounding.
    EXPECT_NEAR(g_settings.MarginsMM[1], 2000, 1) << unit;
    // The change from landscape to portrait must not turn the margins along with the page; each
    // stays with its own side.
    EXPECT_EQ(g_settings.MarginsMM[2], 1000);
    EXPECT_EQ(g_settings.MarginsMM[3], 2500);

    // Cancel leaves both as they were, whatever the dialog showed.
    const ProgramSettings before = g_settings;
    dtest::Drive([&] {
        auto* d = dtest::Modal<QPageSetupDialog>();
        if (!d) return false;
        d->printer()->setPageOrientation(QPageLayout::Landscape);
        // These 5 mm would be stored as 500, a value that none of the four margins has, so a
        // cancelled dialog that still stored something would be noticed.
        d->printer()->setPageMargins(QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter);
        static_cast<QDialog*>(d)->reject();
        return true;
    });
    SendMessageW(main, WM_COMMAND, IDM_PAGESETUP, 0);
    apptest::Pump(10);
    EXPECT_EQ(g_settings.Landscape, before.Landscape);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_settings.MarginsMM[i], before.MarginsMM[i]) << i;
    EXPECT_TRUE(apptest::Boxes().empty());
}

TEST_F(ReportPrintTest, APrinterThatCannotStartIsReported) {
    HWND main = MakeMain();
    // The folder does not exist, so the file cannot be created and the print fails when its
    // document is opened.
    const std::wstring blocked = dir_.wfile(L"no-such-folder/out.pdf");
    dtest::Drive([] {
        auto* d = dtest::Modal<QPrintDialog>();
        if (!d) return false;
        d->accept();
        return true;
    });
    PLT_SetPrintToPdf(blocked.c_str());
    SendMessageW(main, WM_COMMAND, IDM_PRINT, 0);
    PLT_SetPrintToPdf(nullptr);
    ASSERT_EQ(1u, apptest::Boxes().size());
    wchar_t expected[128] = {};
    APP_FormatErrorMessage(ERROR_OPEN_FAILED, nullptr, 0, 0, expected, nullptr);
    EXPECT_EQ(std::wstring(expected), apptest::Boxes().back().text);

    // The report itself gives the error back and still deletes the device.
    dwtest::Record r;
    dwtest::FillSample(r.get());
    PLT_SetPrintToPdf(blocked.c_str());
    HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
    PLT_SetPrintToPdf(nullptr);
    ReportPrintRequest rq{dc, {1000, 1000, 1000, 1000}, graph, r.get(), &g_settings, nullptr, 0};
    EXPECT_EQ(ERROR_OPEN_FAILED, APP_PrintDataReport(rq));
    // FALSE means that the handle is already gone: once the request is complete, the report
    // deletes the DC even when it fails.
    EXPECT_FALSE(DeleteDC(dc));
}

// A report whose PDF file cannot be written whole (the disk fills while the
// document is written) was not printed: the report answers the write's error,
// the data window's print shows it, and the older file keeps its bytes.
TEST_F(ReportPrintTest, AReportOntoAFullDiskIsAnErrorAndShownSo) {
    dwtest::Record r;
    dwtest::FillSample(r.get(), L"S-44");
    const std::string older = dir_.file("full.pdf");
    vtest::WriteFileBytes(older, "the older report");
    const int32_t margins[4] = {1000, 1000, 1000, 1000};
    // The same failure is taken by two routes: APP_PrintDataReport just returns the error, while
    // APP_PrintDataWindowReport also shows it in a box. The older file must survive both, so the
    // second round still starts from its first content.
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "the data window's print" : "the report");
        apptest::Boxes().clear();
        HDC dc = Printer(L"full.pdf");
        int result = 0;
        {
            // The disk is full only inside this block. The DC is made before it, and the checks
            // after it run with room on the disk again.
            vtest::FullDisk full;
            ReportPrintRequest rq{dc, {1000, 1000, 1000, 1000}, graph, r.get(), &g_settings, nullptr, 0};
            result = window ? APP_PrintDataWindowReport(nullptr, dc, margins, graph, r.get(), 0)
                            : APP_PrintDataReport(rq);
        }
        EXPECT_TRUE(result == ERROR_WRITE_FAULT || result == ERROR_DISK_FULL) << result;
        EXPECT_FALSE(DeleteDC(dc));  // the report used it up
        EXPECT_EQ(vtest::ReadFileBytes(older), "the older report");
        if (!window) {
            EXPECT_TRUE(apptest::Boxes().empty());
            continue;
        }
        ASSERT_EQ(apptest::Boxes().size(), 1u);
        wchar_t expected[128] = {};
        // The expected text is made from the code that was returned, so the box must name the same
        // error, whichever of the two it was.
        APP_FormatErrorMessage(result, nullptr, 0, 0, expected, nullptr);
        EXPECT_EQ(std::wstring(expected), apptest::Boxes().back().text);
    }
    // A name with ".~" is that of a partly written file; a failed print has to clear it away.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "left behind: " << e.path();
}

// The data window's "Print..." in the running program: the station hands the
// window its report, which prints the current file on the printer chosen.
TEST_F(ReportPrintTest, TheDataWindowPrintsItsFileThroughTheReport) {
    MakeMain();
    ASSERT_NE(g_hwndDataWnd, nullptr);
    {
        // The record lives just long enough to be written. The window then loads the file from
        // disk, so the print shows what was saved.
        dwtest::Record r;
        dwtest::FillSample(r.get(), L"S-77");
        ASSERT_EQ(0, CH_WriteFile(dir_.wfile(L"s77.ch").c_str(), r.get()));
    }
    const std::wstring file = dir_.wfile(L"s77.ch");
    SendMessageW(g_hwndDataWnd, DWM_ADDDATA, 1, reinterpret_cast<LPARAM>(file.c_str()));
    ASSERT_NE(g_openDataFiles.current, nullptr);
    HMENU menu = GetMenu(g_hwndDataWnd);
    // With a current file loaded, the print item must be open to the user; WM_COMMAND sent
    // directly would not show whether the menu offers it.
    EXPECT_FALSE(GetMenuState(menu, IDM_DW_PRINT, MF_BYCOMMAND) & MF_GRAYED);
    const std::string pdf = dir_.file("window.pdf");
    dtest::Drive([] {
        auto* d = dtest::Modal<QPrintDialog>();
        if (!d) return false;
        d->accept();
        return true;
    });
    PLT_SetPrintToPdf(PLT_Utf8ToWide(pdf.c_str()).c_str());
    SendMessageW(g_hwndDataWnd, WM_COMMAND, IDM_DW_PRINT, 0);
    PLT_SetPrintToPdf(nullptr);
    EXPECT_TRUE(apptest::Boxes().empty());
    const std::string text = PdfText(pdf);
    EXPECT_TRUE(Has(text, "S-77")) << text;
    EXPECT_TRUE(Has(text, "Page 1/")) << text;

    // A report the printer cannot take is shown, and the printer is used up.
    PLT_SetPrintToPdf(dir_.wfile(L"unused.pdf").c_str());
    HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
    PLT_SetPrintToPdf(nullptr);
    const int32_t margins[4] = {1000, 1000, 1000, 1000};
    // The missing graph is refused as in APP_PrintDataReport, but the DC fares differently: that
    // function leaves it to its caller on ERROR_INVALID_HANDLE, whereas this one has deleted it by
    // the time it returns.
    EXPECT_EQ(ERROR_INVALID_HANDLE, APP_PrintDataWindowReport(g_hwndDataWnd, dc, margins, nullptr,
                                                              g_openDataFiles.current, 0));
    EXPECT_FALSE(DeleteDC(dc));
    // The good print before showed no box, so the one counted here belongs to the refused report.
    EXPECT_EQ(1u, apptest::Boxes().size());
}

}  // namespace
