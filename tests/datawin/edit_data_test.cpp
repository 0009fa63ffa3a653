// "Edit data" on a real record: texts, marks and plot names edited on copies
// that reach the record only on OK, the marks and plots tables with their row
// menu, and "Edit plot data" adding, inserting, appending, clearing, removing
// and moving plots of real files, checked against numbers worked out here.
// The data window's "Edit..." command opens it on the current record.
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <cmath>
#include <memory>

#include "datawin/data_files.h"
#include "datawin/data_window.h"
#include "datawin/edit_data.h"
#include "datawin/plot_data_edit.h"
#include "datawin_support.h"
#include "foundation/dates.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/core/winerror.h"
#include "support/reference_image.h"

namespace {

using dwtest::Click;
using dwtest::OnDialog;
using dwtest::Picture;
using dwtest::Record;
using uitest::Boxes;

const vtest::ImageTolerance kLoose{.perChannel = 40, .badFraction = 0.01};

// What the last row pop-up menu offered: (id, state) per item.
struct MenuSeen {
    std::vector<std::pair<UINT, UINT>> items;
    // The command the menu hook reports as chosen. Zero stands for a menu closed without a choice.
    UINT answer = 0;
    int shown = 0;
};
// The hook is a plain function without a context argument, so it shares its state with the tests
// through this one static object. SetUp resets it, which keeps the tests independent of each
// other.
MenuSeen& Seen() {
    static MenuSeen s;
    return s;
}
// Takes the place of the pop-up menu: it notes the items while the menu still exists and answers
// at once, so no test waits for a real menu. The item list is replaced at each call, while the
// call count goes on.
UINT AnswerMenu(HMENU menu, UINT, int, int, HWND) {
    MenuSeen& s = Seen();
    s.shown++;
    s.items.clear();
    for (int i = 0; i < GetMenuItemCount(menu); i++) {
        const UINT id = GetMenuItemID(menu, i);
        s.items.emplace_back(id, GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION));
    }
    return s.answer;
}
bool Grayed(UINT id) {
    for (const auto& [item, state] : Seen().items)
        if (item == id) return (state & MF_GRAYED) != 0;
    // A missing item is a failure of its own, so that a wrong id is not taken for a grayed or an
    // enabled one.
    ADD_FAILURE() << "no item " << id;
    return true;
}

// Positions are given as column first, then row, both counted from 0. The value returned is a
// copy, but for a text cell it holds just a pointer.
TableValue Cell(HWND table, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(table, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value;
}
// Copies the text at once, so the result can outlive the table's window. A cell without text gives
// an empty string.
std::wstring CellText(HWND table, uint32_t column, uint32_t row) {
    const auto* t = static_cast<const wchar_t*>(Cell(table, column, row).data);
    return t ? t : L"";
}
uint32_t Rows(HWND table) {
    uint32_t rows = 0, columns = 0;
    SendMessageW(table, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&columns));
    return rows;
}
// A control may hand its focus on to an inner widget, and key or mouse events sent to the outer
// one would miss it. This picks the inner widget where there is one.
QWidget* Focusable(HWND h) {
    QWidget* w = PLT_GetWindowWidget(h);
    return w && w->focusProxy() ? w->focusProxy() : w;
}
// Selects a cell and types into it through the keyboard; Enter stores it.
void TypeCell(HWND table, uint32_t column, uint32_t row, const char* text, bool enter = true) {
    TableCellPos pos{column, row};
    SendMessageW(table, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
    SetFocus(table);
    for (const char* p = text; *p; ++p) {
        // The focus is looked up again for each key, because the first key may open an edit field
        // in the cell that takes the rest.
        QTest::keyClick(Focusable(GetFocus() ? GetFocus() : table), *p);
        wtest::Settle(3);
    }
    // Leaving out Enter keeps the cell in the middle of its editing, for tests that press OK at
    // that moment.
    if (!enter) return;
    QTest::keyClick(Focusable(GetFocus() ? GetFocus() : table), Qt::Key_Return);
    wtest::Settle(5);
}
// Types into an edit control as a user would, replacing its text.
void TypeInto(HWND dialog, int id, const char* text) {
    HWND edit = GetDlgItem(dialog, id);
    SetFocus(edit);
    // With the whole text selected, the first key replaces it instead of adding to it.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    QTest::keyClicks(Focusable(edit), QString::fromUtf8(text));
    wtest::Settle(5);
}
std::wstring ItemText(HWND dialog, int id) {
    wchar_t text[1000] = {};
    GetDlgItemTextW(dialog, id, text, 1000);
    return text;
}
std::vector<std::wstring> ListLines(HWND dialog) {
    std::vector<std::wstring> lines;
    HWND list = GetDlgItem(dialog, 11);
    const auto n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
        wchar_t text[300] = {};
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        lines.push_back(text);
    }
    return lines;
}
void SelectLine(HWND dialog, int index) {
    HWND list = GetDlgItem(dialog, 11);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // Selecting a list line by message sends no notification. The dialog enables its buttons for
    // the selected plot, so it is told of the change as after a click.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(11, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}
// The order of the ids is the order of the expected rows in the tests: add, insert, append, edit,
// clear, remove, up, down.
std::vector<bool> Buttons(HWND dialog) {
    std::vector<bool> on;
    for (int id : {18, 19, 20, 21, 22, 23, 31, 32}) on.push_back(IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE);
    return on;
}
// Answers the next file dialog with the file at path, or cancels for none.
void AnswerFile(const std::wstring& path) {
    // The step below runs after this function has returned, while the file dialog is open. It
    // therefore keeps its own copy of the name and shares ownership of the counter.
    auto seen = std::make_shared<int>(0);
    const QString name = QString::fromStdWString(path);
    dtest::Drive([name, seen] {
        auto* fd = dtest::Modal<QFileDialog>();
        // Answering waits until the dialog has been seen visible three times. Returning false asks
        // to be called again.
        if (!fd || !fd->isVisible() || ++*seen < 3) return false;
        if (name.isEmpty()) {
            fd->reject();
            return true;
        }
        fd->selectFile(name);
        // The name is also put into the edit field itself, so that accepting does not depend on
        // the selection in the file list alone.
        if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(name);
        // accept is protected in QFileDialog but public in QDialog. The call through the base
        // class still reaches the file dialog's own version, since the function is virtual.
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
}

std::vector<std::wstring> Legends(const MeasData* md) {
    std::vector<std::wstring> out;
    for (uint32_t i = 0; i < md->plotSet.plotCount; i++) out.push_back(md->plotSet.plots[i].legend);
    return out;
}

// Runs the editors on a sample record with its modified flag cleared, so a flag found set later
// comes from the editor. The menu hook, the data folder and the current directory are shared by
// the whole process, so they are reset or put back after each test.
class EditDataTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        dwtest::FillSample(rec_.get());
        rec_->method.description = wcsdup(L"C18 column\r\nwater/acetonitrile");
        rec_->modified = 0;
        Seen() = MenuSeen{};
        oldHook_ = PLT_SetPopupMenuHook(AnswerMenu);
        DFL_ResetDataFolder();
        start_ = dtest::Cwd();
    }
    void TearDown() override {
        PLT_SetPopupMenuHook(oldHook_);
        // The file dialogs remember their folder and may change the current one.
        DFL_ResetDataFolder();
        SetCurrentDirectoryW(start_.c_str());
        // The list exists only if a test ran "Edit plot data" directly.
        if (state_.marks) LST_Destroy(state_.marks);
        DataWinTest::TearDown();
    }
    INT_PTR RunEditData(MeasData* md) {
        return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_EDITDATA), parent, DW_EditDataDlgProc,
                               reinterpret_cast<LPARAM>(md));
    }
    // "Edit plot data" on the record with a marks list of its own.
    INT_PTR RunPlotData() {
        // The list is made once and kept for the whole test, so marks from an earlier run stay in
        // it. It starts empty and does not take over the marks of the record.
        if (!state_.marks) state_.marks = LST_Create(DW_MarkListCallback);
        state_.md = rec_.get();
        return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_EDITPLOTDATA), parent, DW_EditPlotDataDlgProc,
                               reinterpret_cast<LPARAM>(&state_));
    }
    // Returns copies in list order, so the marks can be checked without regard to the list's
    // lifetime.
    std::vector<MarkRecord> ListMarks() {
        std::vector<MarkRecord> out;
        for (ItemNode* n = LST_Walk(state_.marks, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
            out.push_back(*static_cast<const MarkRecord*>(n->data));
        return out;
    }
    // A file with one plot per legend, each of n points from x0 in steps of dx.
    std::wstring WriteFile(const wchar_t* name, std::vector<const wchar_t*> legends, uint32_t n, double x0,
                           double dx, SYSTEMTIME inject) {
        // The values show where they came from: plot k holds 100 times (k + 1) plus its time. At
        // time 1.0 the second plot of a file is 201, so a wrong choice of plot is seen in the
        // numbers.
        return WriteSample(name, [&](MeasData* md) {
            md->plotSet.inject.time = inject;
            for (size_t k = 0; k < legends.size(); k++)
                dwtest::AddPlot(md, legends[k], L"voltage", L"mV", n, x0, dx,
                                [k](double x) { return 100.0 * (k + 1) + x; });
        });
    }
    Record rec_;
    EditDataState state_{};
    PLT_PopupMenuHook oldHook_ = nullptr;
    std::wstring start_;
};

TEST_F(EditDataTest, TextsReachTheRecordOnlyOnOk) {
    std::wstring name, description, id, sample;
    QImage shot;
    OnDialog(L"Edit data", [&](HWND d) {
        shot = Picture(d);
        name = ItemText(d, 11);
        description = ItemText(d, 12);
        id = ItemText(d, 13);
        sample = ItemText(d, 14);
        TypeInto(d, 11, "Isocratic 40");
        TypeInto(d, 13, "Batch 7");
        // Pasted texts with line breaks: kept in descriptions, blanks in names.
        SetDlgItemTextW(d, 12, L"C8 column\r\nmethanol");
        SetDlgItemTextW(d, 14, L"First line\r\nsecond line");
        // This replaces the text typed above. Carriage return and line feed each become a blank,
        // which is why two blanks are expected in the stored name.
        SetDlgItemTextW(d, 11, L"Isocratic\r\n40");
        Click(d, 51);
    });
    // The dialog returns 0 for OK as well as for Cancel, so the texts and the modified flag have
    // to show which of them took effect.
    EXPECT_EQ(RunEditData(rec_.get()), 0);
    EXPECT_EQ(name, L"Gradient 5-95");
    EXPECT_EQ(description, L"C18 column\r\nwater/acetonitrile");
    EXPECT_EQ(id, L"Sample A");
    EXPECT_EQ(sample, L"Two peaks on a slow baseline");
    EXPECT_STREQ(rec_->method.name, L"Isocratic  40");
    EXPECT_STREQ(rec_->method.description, L"C8 column\r\nmethanol");
    EXPECT_STREQ(rec_->analysis.Description, L"First line\r\nsecond line");
    EXPECT_STREQ(rec_->analysis.SampleID, L"Batch 7");
    EXPECT_EQ(rec_->modified, 1);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_edit_data", kLoose));

    // Cancel leaves everything as it was, modified flag included.
    rec_->modified = 0;
    OnDialog(L"Edit data", [&](HWND d) {
        TypeInto(d, 11, "Changed");
        TypeInto(d, 13, "Changed");
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(RunEditData(rec_.get()), 0);
    EXPECT_STREQ(rec_->method.name, L"Isocratic  40");
    EXPECT_EQ(rec_->modified, 0);

    // OK without a change still marks the record modified; the sample id keeps
    // 63 characters and turns a line break into a blank.
    OnDialog(L"Edit data", [&](HWND d) {
        SetDlgItemTextW(d, 13, (L"a\r\nb" + std::wstring(80, L'x')).c_str());
        Click(d, 51);
    });
    EXPECT_EQ(RunEditData(rec_.get()), 0);
    // The pasted text has 84 characters: a, the two line break characters, b and 80 times x. The
    // first 63 are kept, which leaves 59 of the x.
    EXPECT_EQ(std::wstring(rec_->analysis.SampleID), L"a  b" + std::wstring(59, L'x'));
    EXPECT_EQ(rec_->modified, 1);
    EXPECT_EQ(RunEditData(nullptr), -1);
}

TEST_F(EditDataTest, MarksAreEditedInTheTableAndStoredInRowOrderOnOk) {
    // A copy of the marks from before the dialogs, since the record's own array is changed when
    // they are stored.
    const std::vector<MarkRecord> before(rec_->plotSet.marks, rec_->plotSet.marks + rec_->plotSet.markCount);
    QImage shot;
    int beeps = -1;
    // Runs the same edits twice. The marks dialog is closed with OK both times and only the outer
    // dialog differs, so the run with Cancel shows that the inner OK reaches a working copy and
    // not the record.
    auto editMarks = [&](bool confirm) {
        OnDialog(L"Edit data", [&, confirm](HWND d) {
            OnDialog(L"Edit marks", [&](HWND m) {
                HWND table = GetDlgItem(m, IDC_DW_EDITTABLE);
                ASSERT_EQ(Rows(table), 7u);
                // The columns are time, colour, type, number and comment, in this order.
                EXPECT_DOUBLE_EQ(Cell(table, 0, 2).v.d, 1.5);
                EXPECT_EQ(Cell(table, 1, 2).v.u, 0x80FFFFu);
                EXPECT_EQ(Cell(table, 2, 2).v.u, static_cast<uint32_t>(MARK_FRACSTART));
                EXPECT_EQ(Cell(table, 3, 3).v.u, 2u);
                EXPECT_EQ(CellText(table, 4, 0), L"Inject");
                if (shot.isNull()) shot = Picture(m);
                // A time that no longer fits the order, a new comment, a
                // time beyond the column's range (cut to its end, with a beep).
                TypeCell(table, 0, 0, "3.25");
                TypeCell(table, 4, 1, "Shoulder");
                // Cleared just before the entry that is out of range, so beeps from earlier steps
                // are not counted.
                uitest::Beeps() = 0;
                TypeCell(table, 0, 6, "2000000");
                beeps = uitest::Beeps();
                Click(m, IDOK);
            });
            Click(d, 18);
            Click(d, confirm ? 51 : IDCANCEL);
        });
        EXPECT_EQ(RunEditData(rec_.get()), 0);
    };
    editMarks(false);
    ASSERT_EQ(rec_->plotSet.markCount, 7u);
    // The whole array is compared byte for byte, so a change in a field that has no column would
    // be noticed too.
    EXPECT_EQ(std::memcmp(rec_->plotSet.marks, before.data(), before.size() * sizeof(MarkRecord)), 0);
    EXPECT_EQ(rec_->modified, 0);

    editMarks(true);
    ASSERT_EQ(rec_->plotSet.markCount, 7u);
    const MarkRecord* m = rec_->plotSet.marks;
    EXPECT_DOUBLE_EQ(m[0].time, 3.25);  // still first: row order, not time order
    EXPECT_STREQ(m[0].comment, L"Inject");
    EXPECT_STREQ(m[1].comment, L"Shoulder");
    // The typed 2000000 was cut to the upper end of the column's range.
    EXPECT_DOUBLE_EQ(m[6].time, 1000000.0);
    EXPECT_GE(beeps, 1);
    for (int i = 1; i < 6; i++) EXPECT_DOUBLE_EQ(m[i].time, before[i].time) << i;
    EXPECT_EQ(m[5].type, 8u);
    EXPECT_EQ(rec_->modified, 1);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_edit_marks", kLoose));
}

TEST_F(EditDataTest, RowMenuAddsInsertsAndRemovesRows) {
    ItemList* list = LST_Create(DW_MarkListCallback);
    // More rows than a byte counts.
    for (uint32_t i = 0; i < 300; i++) {
        MarkRecord m = dwtest::Mark(MARK_NUMBERED, i + 1, 0.01 * i, 0xFF);
        LST_Append(list, &m);
    }
    uint32_t afterAdd = 0, afterInsert = 0, afterRemove = 0, afterAll = 0;
    double inserted = -1, removedNext = -1;
    OnDialog(L"Edit marks", [&](HWND d) {
        HWND table = GetDlgItem(d, IDC_DW_EDITTABLE);
        // A right click on a cell offers the menu for its row.
        Seen().answer = IDM_DW_ROWREMOVE;
        TableCellPos pos{0, 1};
        SendMessageW(table, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
        TableRowInfo row{};
        SendMessageW(table, VSLM_TABLE_GETROW, 0, reinterpret_cast<LPARAM>(&row));
        TableColHeaderInfo head{};
        SendMessageW(table, VSLM_TABLE_GETCOLHDR, 0, reinterpret_cast<LPARAM>(&head));
        // The middle of row 1, measured from the top of the table: the header, all of row 0 and
        // half of the next row. With a header of 20 and rows of 18 this is 20 + 18 + 9 + 2 = 49.
        const int y = static_cast<int>(head.height + row.height + row.height / 2) + 2;
        QTest::mouseClick(Focusable(table), Qt::RightButton, {}, QPoint(150, y));
        wtest::Settle(30);
        EXPECT_EQ(Seen().shown, 1);
        EXPECT_FALSE(Grayed(IDM_DW_ROWREMOVE));
        EXPECT_FALSE(Grayed(IDM_DW_ROWREMOVEALL));
        afterRemove = Rows(table);
        // After row 1 is removed, the row that was at index 2 moves up. The times are 0.01 times
        // the index, so 0.02 is expected here.
        removedNext = Cell(table, 0, 1).v.d;
        // From here on the commands are sent straight to the dialog, without the menu. They act on
        // the table's selected cell where a row is needed.
        SendMessageW(d, WM_COMMAND, IDM_DW_ROWADD, 0);
        afterAdd = Rows(table);
        pos = TableCellPos{0, 5};
        SendMessageW(table, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
        SendMessageW(d, WM_COMMAND, IDM_DW_ROWINSERT, 0);
        afterInsert = Rows(table);
        // A new row is blank, so its time 0 tells it from the neighbours, which have times above
        // zero.
        inserted = Cell(table, 0, 5).v.d;
        SendMessageW(d, WM_COMMAND, IDM_DW_ROWREMOVEALL, 0);
        afterAll = Rows(table);
        Click(d, IDOK);
    });
    EXPECT_EQ(UTL_DialogBoxTemplate(nullptr, parent, 0, L"Edit marks", 0, 0, 400, 250, DW_EditMarksDlgProc,
                                    reinterpret_cast<LPARAM>(list)),
              0);
    // The row count goes from 300 to 299 by the menu, back to 300 by adding, to 301 by inserting
    // and to 0 by removing all. OK then has to empty the list as well.
    EXPECT_EQ(afterRemove, 299u);
    EXPECT_DOUBLE_EQ(removedNext, 0.02);
    EXPECT_EQ(afterAdd, 300u);
    EXPECT_EQ(afterInsert, 301u);
    EXPECT_EQ(inserted, 0.0);
    EXPECT_EQ(afterAll, 0u);
    EXPECT_EQ(LST_Count(list), 0u);
    LST_Destroy(list);

    // The menu's own rules: no row below the click, no rows at all.
    Seen() = MenuSeen{};
    // The last two arguments are the clicked row and the number of rows. Row 3 of 3 lies below the
    // last one, index 2, so there is nothing to remove at that place, though the rows as a whole
    // can be removed.
    EXPECT_EQ(DW_TableRowMenu(parent, 10, 10, 3, 3), 1);
    EXPECT_TRUE(Grayed(IDM_DW_ROWREMOVE));
    EXPECT_FALSE(Grayed(IDM_DW_ROWREMOVEALL));
    EXPECT_FALSE(Grayed(IDM_DW_ROWADD));
    ASSERT_EQ(Seen().items.size(), 6u);
    EXPECT_EQ(Seen().items[5].first, static_cast<UINT>(IDM_DW_HIDEMENU));
    DW_TableRowMenu(parent, 10, 10, 0, 0);
    EXPECT_TRUE(Grayed(IDM_DW_ROWREMOVEALL));
    EXPECT_EQ(DW_TableRowMenu(nullptr, 0, 0, 0, 0), 0);
}

TEST_F(EditDataTest, AMarksTableOfTheWrongShapeIsNotReadBack) {
    ItemList* list = LST_Create(DW_MarkListCallback);
    MarkRecord mark = dwtest::Mark(MARK_EXTERNAL, 1, 0.5, 0xFF, L"Kept");
    LST_Append(list, &mark);
    OnDialog(L"Edit marks", [&](HWND d) {
        // Takes a column away while the dialog is open, so the table no longer matches what
        // reading back expects. OK has to report this and leave the list untouched.
        SendMessageW(GetDlgItem(d, IDC_DW_EDITTABLE), VSLM_TABLE_DELETECOLS, 5, 1);
        Click(d, IDOK);
    });
    UTL_DialogBoxTemplate(nullptr, parent, 0, L"Edit marks", 0, 0, 400, 250, DW_EditMarksDlgProc,
                          reinterpret_cast<LPARAM>(list));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Problem occured!");
    EXPECT_EQ(Boxes()[0].caption, L"Error");
    // The list still holds its one mark, so it is not emptied before the table has passed the
    // check.
    ASSERT_EQ(LST_Count(list), 1u);
    EXPECT_STREQ(static_cast<const MarkRecord*>(LST_Walk(list, LSTW_FIRST, 0)->data)->comment, L"Kept");
    EXPECT_EQ(DW_ReadMarksTable(nullptr, list), ERROR_INVALID_HANDLE);
    LST_Destroy(list);
}

TEST_F(EditDataTest, PlotNamesAreEditedInTheTableAndSuffixesKeepFourCharacters) {
    QImage shot;
    // As with the marks, the same edits run first with Cancel and then with OK in the outer
    // dialog, while the plots dialog itself is confirmed both times.
    auto editPlots = [&](bool confirm) {
        OnDialog(L"Edit data", [&, confirm](HWND d) {
            OnDialog(L"Edit plots", [&](HWND p) {
                HWND table = GetDlgItem(p, IDC_DW_EDITTABLE);
                ASSERT_EQ(Rows(table), 3u);
                EXPECT_EQ(CellText(table, 0, 1), L"Pressure");
                EXPECT_EQ(CellText(table, 3, 1), L"pressure");
                EXPECT_EQ(CellText(table, 4, 1), L"MPa");
                if (shot.isNull()) shot = Picture(p);
                TypeCell(table, 0, 1, "Column pressure");
                TypeCell(table, 2, 1, "_front");
                // Still being typed when OK is pressed.
                TypeCell(table, 4, 2, "AU", false);
                Click(p, IDOK);
            });
            Click(d, 19);
            Click(d, confirm ? 51 : IDCANCEL);
        });
        EXPECT_EQ(RunEditData(rec_.get()), 0);
    };
    editPlots(false);
    EXPECT_STREQ(rec_->plotSet.plots[1].legend, L"Pressure");
    editPlots(true);
    const PlotRecord* p = rec_->plotSet.plots;
    EXPECT_STREQ(p[1].legend, L"Column pressure");
    // A suffix has room for four characters, so "_front" is cut to "_fro".
    EXPECT_STREQ(p[1].suffix, L"_fro");
    // The unit was still being typed when OK was pressed, so the dialog has to finish the open
    // cell before it reads the table.
    EXPECT_STREQ(p[2].unit, L"AU");
    EXPECT_STREQ(p[0].legend, L"Absorbance");
    // The number of points is as before: storing the names leaves the data of the plot alone.
    EXPECT_EQ(p[1].count, 61u);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_edit_plots", kLoose));
}

TEST(EditDataLists, NamesGoBackOnlyToThePlotTheyCameFrom) {
    Record r;
    dwtest::AddPlot(r.get(), L"A", L"voltage", L"mV", 3, 0, 1, [](double x) { return x; });
    dwtest::AddPlot(r.get(), L"B", L"voltage", L"mV", 3, 0, 1, [](double x) { return x; });
    ItemList* rows = LST_Create(DW_PlotListCallback);
    ASSERT_EQ(DW_CopyPlotNamesToList(r.get(), rows), 0);
    for (ItemNode* n = LST_Walk(rows, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
        std::wcscpy(static_cast<PlotEditRow*>(n->data)->legend, L"Renamed");
    // Row 1 now carries an id that belongs to no plot. Storing passes over such a row and still
    // returns 0, so plot B keeps its name although its row was renamed.
    static_cast<PlotEditRow*>(LST_Walk(rows, LSTW_INDEX, 1)->data)->id = 99;
    EXPECT_EQ(DW_StorePlotNamesFromList(rows, r.get()), 0);
    EXPECT_STREQ(r->plotSet.plots[0].legend, L"Renamed");
    EXPECT_STREQ(r->plotSet.plots[1].legend, L"B");
    LST_Destroy(rows);

    // An empty marks list leaves the record without marks.
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_EXTERNAL, 1, 1, 0)});
    ItemList* none = LST_Create(DW_MarkListCallback);
    EXPECT_EQ(DW_StoreMarksFromList(none, r.get()), 0);
    // Count and pointer go together: with no marks left the pointer is null as well.
    EXPECT_EQ(r->plotSet.markCount, 0u);
    EXPECT_EQ(r->plotSet.marks, nullptr);
    EXPECT_EQ(DW_StoreMarksFromList(none, nullptr), ERROR_INVALID_HANDLE);
    LST_Destroy(none);
}

TEST(EditDataLists, MarksInsertedInTimeOrderAreNumberedWithinTheirKind) {
    struct Case {
        const char* what;
        std::vector<MarkRecord> marks;
        uint32_t type;
        double time;
        // 1 means that the mark was inserted, 2 that a mark of the same kind already stands at
        // this time and nothing was added. Without a list the result is 0.
        int result;
        std::vector<std::pair<double, uint32_t>> after;  // time, number
        std::vector<std::wstring> comments = {};         // when given, the comments after
    } cases[] = {
        {"empty list", {}, MARK_NUMBERED, 1.0, 1, {{1.0, 1}}},
        {"between two manual marks",
         {dwtest::Mark(MARK_NUMBERED, 1, 1.0, 0), dwtest::Mark(MARK_NUMBERED, 2, 3.0, 0)},
         MARK_NUMBERED, 2.0, 1, {{1.0, 1}, {2.0, 2}, {3.0, 3}}},
        {"other kinds are not counted",
         {dwtest::Mark(MARK_NUMBERED, 1, 1.0, 0), dwtest::Mark(MARK_EXTERNAL, 4, 2.0, 0)},
         MARK_EXTERNAL, 1.5, 1, {{1.0, 1}, {1.5, 1}, {2.0, 5}}},
        {"same kind at the same time", {dwtest::Mark(MARK_EXTERNAL, 1, 2.0, 0)}, MARK_EXTERNAL, 2.0, 2, {{2.0, 1}}},
        {"another kind at the same time goes before it",
         {dwtest::Mark(MARK_NUMBERED, 1, 2.0, 0)}, MARK_EXTERNAL, 2.0, 1, {{2.0, 1}, {2.0, 1}}},
        {"after everything", {dwtest::Mark(MARK_EXTERNAL, 3, 2.0, 0)}, MARK_EXTERNAL, 5.0, 1, {{2.0, 3}, {5.0, 4}}},
        {"a run's names follow the numbers",
         {dwtest::Mark(MARK_EXTERNAL, 1, 1.0, 0, L"External-1"), dwtest::Mark(MARK_EXTERNAL, 2, 3.0, 0, L"Inject")},
         MARK_EXTERNAL, 0.5, 1, {{0.5, 1}, {1.0, 2}, {3.0, 3}}, {L"new", L"External-2", L"Inject"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItemList* list = LST_Create(DW_MarkListCallback);
        for (MarkRecord m : c.marks) LST_Append(list, &m);
        // A new mark gets the number after the last earlier one of its kind, or 1 if there is
        // none, and later ones of that kind move up by one. In the case of other kinds, the new
        // external mark gets 1, the external 4 behind it becomes 5 and the numbered mark keeps 1.
        EXPECT_EQ(DW_InsertMarkSorted(list, c.type, c.time, 0x808080, L"new"), c.result);
        std::vector<std::pair<double, uint32_t>> got;
        std::vector<std::wstring> comments;
        for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
            const auto* m = static_cast<const MarkRecord*>(n->data);
            got.emplace_back(m->time, m->param);
            comments.emplace_back(m->comment);
        }
        EXPECT_EQ(got, c.after);
        // A comment made from the kind and number follows the new number, so External-1 becomes
        // External-2. "Inject" is a name of its own and stays, although its number rises from 2 to
        // 3.
        if (!c.comments.empty()) EXPECT_EQ(comments, c.comments);
        LST_Destroy(list);
    }
    EXPECT_EQ(DW_InsertMarkSorted(nullptr, 0, 0, 0, nullptr), 0);
}

TEST_F(EditDataTest, PlotDataRemoveClearAndMoveChangeTheRecordAtOnce) {
    std::vector<std::wstring> lines;
    std::vector<bool> none, first, last, emptied;
    QImage shot;
    // Unlike the text and marks dialogs, this one works on the record itself. Clearing, removing
    // and moving therefore hold even though the dialog is left with Cancel.
    OnDialog(L"Edit plot data", [&](HWND d) {
        lines = ListLines(d);
        none = Buttons(d);
        SelectLine(d, 0);
        first = Buttons(d);
        shot = Picture(d);
        SelectLine(d, 2);
        last = Buttons(d);
        // "No" keeps the plot; "Yes" clears its points.
        uitest::BoxAnswer() = IDNO;
        Click(d, 22);
        uitest::BoxAnswer() = IDYES;
        Click(d, 22);
        emptied = Buttons(d);
        Click(d, 31);  // the cleared plot one place up
        Click(d, 31);
        SelectLine(d, 1);
        Click(d, 23);  // removes "Absorbance"
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(RunPlotData(), 0);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"Absorbance (Absorbance; 601)", L"Pressure (Pressure; 61)",
                                                L"Signal B (Signal B; 301)"}));
    //               Add   Ins    App    Edit   Clear  Rem    Up     Down
    EXPECT_EQ(none, (std::vector<bool>{true, false, false, false, false, false, false, false}));
    // At the first plot "Up" is off and at the last one "Down" is off, as there is no place to
    // move to. Without a selection just "Add" is left.
    EXPECT_EQ(first, (std::vector<bool>{true, true, true, false, true, true, false, true}));
    EXPECT_EQ(last, (std::vector<bool>{true, true, true, false, true, true, true, false}));
    // Once the points are gone there is nothing more to clear, so this button goes off. The plot
    // itself remains and can still be removed or moved.
    EXPECT_EQ(emptied, (std::vector<bool>{true, true, true, false, false, true, true, false}));
    // Two questions for clearing, the first answered with No, and one for removing.
    ASSERT_EQ(Boxes().size(), 3u);
    EXPECT_EQ(Boxes()[0].text, L"Clearing plot data is unrevesable operation.\nDo you want to continue?");
    EXPECT_EQ(Boxes()[0].caption, L"Warning");
    EXPECT_EQ(Boxes()[2].text, L"Removing plot is unrevesable operation.\nDo you want to continue?");
    // Cancel does not bring anything back.
    EXPECT_EQ(Legends(rec_.get()), (std::vector<std::wstring>{L"Signal B", L"Pressure"}));
    EXPECT_EQ(rec_->plotSet.plots[0].count, 0u);
    EXPECT_EQ(rec_->plotSet.plots[1].count, 61u);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_edit_plot_data", kLoose));

    // OK marks the record modified even without a change.
    rec_->modified = 0;
    OnDialog(L"Edit plot data", [&](HWND d) {
        SelectLine(d, 0);
        Click(d, 32);
        // The selection goes along with the moved plot, so a second click would move the same plot
        // further.
        EXPECT_EQ(SendDlgItemMessageW(d, 11, LB_GETCURSEL, 0, 0), 1);
        Click(d, 51);
    });
    EXPECT_EQ(RunPlotData(), 0);
    EXPECT_EQ(Legends(rec_.get()), (std::vector<std::wstring>{L"Pressure", L"Signal B"}));
    EXPECT_EQ(rec_->modified, 1);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_EDITPLOTDATA), parent, DW_EditPlotDataDlgProc, 0), -1);
}

TEST_F(EditDataTest, PlotsOfOtherFilesAreAddedAndInsertedWithTheirPoints) {
    // In a SYSTEMTIME the day of the week comes before the day, so this is Saturday, 2 March 2024,
    // 05:07:08.009.
    const SYSTEMTIME t{2024, 3, 6, 2, 5, 7, 8, 9};
    const std::wstring one = WriteFile(L"one.ch", {L"Extra"}, 11, 0.0, 0.5, t);
    const std::wstring three = WriteFile(L"three.ch", {L"P1", L"P2", L"P3"}, 5, 1.0, 0.25, t);
    std::vector<std::wstring> afterAdd;
    int selectedAfterAdd = -1;
    OnDialog(L"Edit plot data", [&](HWND d) {
        // The answer is prepared before the click, because the click returns only after the file
        // dialog has closed. A file with a single plot is taken without a further question.
        AnswerFile(one);
        Click(d, 18);
        afterAdd = ListLines(d);
        selectedAfterAdd = static_cast<int>(SendDlgItemMessageW(d, 11, LB_GETCURSEL, 0, 0));
        // Insert before "Pressure" the second plot of a file of three.
        SelectLine(d, 1);
        AnswerFile(three);
        OnDialog(L"Plots selection", [](HWND c) {
            HWND list = GetDlgItem(c, 11);
            LVITEMW state{};
            state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
            // Selecting item 1 picks P2, the second of the three plots. The choice comes up here
            // because the file holds more than one.
            SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
            Click(c, IDOK);
        });
        Click(d, 19);
        // A cancelled file dialog changes nothing.
        AnswerFile(L"");
        Click(d, 18);
        Click(d, 51);
    });
    EXPECT_EQ(RunPlotData(), 0);
    ASSERT_EQ(afterAdd.size(), 4u);
    EXPECT_EQ(afterAdd[3], L"Extra (Extra; 11)");
    EXPECT_EQ(selectedAfterAdd, 3);
    // P2 was inserted in front of the selected Pressure, which pushed the later plots down by one.
    // Extra, added at the end before, is now at index 4.
    EXPECT_EQ(Legends(rec_.get()), (std::vector<std::wstring>{L"Absorbance", L"P2", L"Pressure", L"Signal B", L"Extra"}));
    const PlotRecord& p2 = rec_->plotSet.plots[1];
    ASSERT_EQ(p2.count, 5u);
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_DOUBLE_EQ(p2.x[i], 1.0 + 0.25 * i);
        EXPECT_DOUBLE_EQ(p2.y[i], 200.0 + p2.x[i]);
    }
    EXPECT_EQ(rec_->plotSet.plots[4].count, 11u);
    // The last of 11 points, 10 steps of 0.5 from 0.
    EXPECT_DOUBLE_EQ(rec_->plotSet.plots[4].x[10], 5.0);

    // Without a choice of file, or with an unreadable one, nothing is loaded.
    MeasData temp{};
    PlotRecord* plot = nullptr;
    AnswerFile(L"");
    EXPECT_EQ(DW_LoadPlotFromFile(nullptr, parent, &temp, &plot), 0);
    // The result is 0 in both cases, so the last error has to tell them apart: no data after a
    // cancelled choice, an invalid handle for a file that cannot be read.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    const std::wstring bad = dir_.wfile(L"bad.ch");
    vtest::WriteFileBytes(dir_.file("bad.ch"), "not a data file");
    AnswerFile(bad);
    EXPECT_EQ(DW_LoadPlotFromFile(nullptr, parent, &temp, &plot), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(plot, nullptr);
    EXPECT_EQ(DW_LoadPlotFromFile(nullptr, parent, nullptr, &plot), 0);
    CH_Free(&temp);
}

TEST_F(EditDataTest, AppendShiftsTheNewPointsByTheInjectionOffsetAndMarksTheJoin) {
    // The record's first plot runs 0..6 min in steps of 0.01 and was injected
    // at 05:07:08.009 on 2 March 2024.
    SYSTEMTIME later = rec_->plotSet.inject.time;
    // The injection is ten minutes later than that of the record, from 05:07 to 05:17, and this
    // difference is the offset the dialog has to propose.
    later.wMinute += 10;
    const std::wstring next = WriteFile(L"next.ch", {L"More"}, 101, 0.0, 0.01, later);
    std::wstring overview, proposed;
    OnDialog(L"Edit plot data", [&](HWND d) {
        SelectLine(d, 0);
        // Only "Yes" goes on.
        uitest::BoxAnswer() = IDNO;
        // With No the command ends before a file is asked for, so the file answer is prepared only
        // for the second click.
        Click(d, 20);
        uitest::BoxAnswer() = IDYES;
        AnswerFile(next);
        OnDialog(L"Offset data edit", [&](HWND o) {
            overview = ItemText(o, 11);
            proposed = ItemText(o, 18);
            Click(o, IDOK);
        });
        Click(d, 20);
        Click(d, 51);
    });
    EXPECT_EQ(RunPlotData(), 0);
    EXPECT_NE(overview.find(L"Origin data overview\r\n Inject: 02.03.2024 05:07:08.009\r\n Name: Absorbance (Absorbance)\r\n"
                            L" Unit: absorbance [mAU]\r\n Points: 601\r\n Time range: 0.000000 to 6.000000 min\r\n"),
              std::wstring::npos)
        << overview;
    EXPECT_NE(overview.find(L"\r\nNew data overview\r\n Inject: 02.03.2024 05:17:08.009\r\n Name: More (More)\r\n"
                            L" Unit: voltage [mV]\r\n Points: 101\r\n Time range: 0.000000 to 1.000000 min\r\n"),
              std::wstring::npos);
    EXPECT_NE(overview.find(L"\r\nCheck offset 10.000 min below.\r\nZero offset means appending of new data to "
                            L"previous one tightly."),
              std::wstring::npos);
    // Compared as a number, so the count of decimals in the edit field does not matter.
    EXPECT_DOUBLE_EQ(std::wcstod(proposed.c_str(), nullptr), 10.0);
    const PlotRecord& p = rec_->plotSet.plots[0];
    // The 601 old points and the 101 new ones. The old last point stays at index 600 and the first
    // new one follows at 601.
    ASSERT_EQ(p.count, 702u);
    EXPECT_DOUBLE_EQ(p.x[600], 6.0);
    for (uint32_t i = 0; i <= 100; i++) {
        EXPECT_NEAR(p.x[601 + i], 10.0 + 0.01 * i, 1e-9);
        // Only the times are shifted by the offset. The values keep what the file held, 100 plus
        // the time before shifting.
        EXPECT_NEAR(p.y[601 + i], 100.0 + 0.01 * i, 1e-9);
    }
    const std::vector<MarkRecord> marks = ListMarks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].type, static_cast<uint32_t>(MARK_EXTERNAL));
    EXPECT_DOUBLE_EQ(marks[0].time, 10.0);
    EXPECT_EQ(marks[0].color, 0x808080u);
    // The list had no marks, so the numbering starts at 1. The external mark in the record is not
    // in this list and does not count.
    EXPECT_EQ(marks[0].param, 1u);
    // The comment of the join is the injection time of the appended data, written the same way as
    // in the overview.
    EXPECT_STREQ(marks[0].comment, L"02.03.2024 05:17:08.009");
}

TEST_F(EditDataTest, AppendOfEarlierDataProposesZeroAndStartsOneStepAfterTheEnd) {
    SYSTEMTIME earlier = rec_->plotSet.inject.time;
    earlier.wHour -= 1;
    // The pressure plot ends at 6.0; the new points come every 0.05 min.
    const std::wstring prior = WriteFile(L"prior.ch", {L"Early"}, 21, 0.0, 0.05, earlier);
    std::wstring proposed;
    // Goes through "Edit data" this time, which gives the plot editor its marks list and stores
    // that list in the record on OK. The mark of the join can then be checked among the others.
    OnDialog(L"Edit data", [&](HWND d) {
        OnDialog(L"Edit plot data", [&](HWND e) {
            SelectLine(e, 1);
            uitest::BoxAnswer() = IDYES;
            AnswerFile(prior);
            OnDialog(L"Offset data edit", [&](HWND o) {
                proposed = ItemText(o, 18);
                Click(o, IDOK);
            });
            Click(e, 20);
            Click(e, 51);
        });
        Click(d, 20);
        Click(d, 51);
    });
    EXPECT_EQ(RunEditData(rec_.get()), 0);
    // The new data were injected an hour earlier, and their offset would be negative, so zero is
    // proposed instead.
    EXPECT_DOUBLE_EQ(std::wcstod(proposed.c_str(), nullptr), 0.0);
    const PlotRecord& p = rec_->plotSet.plots[1];
    // The 61 points of the pressure plot and the 21 appended ones.
    ASSERT_EQ(p.count, 82u);
    // Zero means joining tightly, but the first new point must not fall on the last old one. The
    // offset really used is therefore 6.05, and this is also the time of the mark.
    const double used = 6.0 + 0.05;  // one step of the new points after the last old one
    for (uint32_t i = 0; i < 21; i++) EXPECT_NEAR(p.x[61 + i], used + 0.05 * i, 1e-9) << i;
    // The join's mark went with the other marks into the record, in time order.
    ASSERT_EQ(rec_->plotSet.markCount, 8u);
    const MarkRecord& join = rec_->plotSet.marks[7];
    EXPECT_NEAR(join.time, used, 1e-9);
    EXPECT_EQ(join.type, static_cast<uint32_t>(MARK_EXTERNAL));
    EXPECT_EQ(join.param, 2u);  // after the external mark at 0.5 min
    EXPECT_STREQ(join.comment, L"02.03.2024 04:07:08.009");
}

TEST_F(EditDataTest, AFailedAppendLeavesThePlotAndAddsNoMark) {
    // A plot without points cannot be appended.
    const std::wstring empty = WriteFile(L"empty.ch", {L"Nothing"}, 0, 0.0, 0.1, rec_->plotSet.inject.time);
    OnDialog(L"Edit plot data", [&](HWND d) {
        SelectLine(d, 2);
        uitest::BoxAnswer() = IDYES;
        AnswerFile(empty);
        // The offset dialog still appears for a plot without points; the append fails only after
        // it has been confirmed.
        OnDialog(L"Offset data edit", [](HWND o) { Click(o, IDOK); });
        Click(d, 20);
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(RunPlotData(), 0);
    // The first box is the question before appending and the second the error. The mark belongs to
    // a join that did not take place, so it must not appear in the list.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, L"Operation failed. Out of memory.");
    EXPECT_EQ(Boxes()[1].caption, L"Error");
    EXPECT_EQ(rec_->plotSet.plots[2].count, 301u);
    EXPECT_TRUE(ListMarks().empty());
}

TEST_F(EditDataTest, PlotsAddedByThePlotEditorStayWhenEditDataIsCancelled) {
    const std::wstring one = WriteFile(L"one.ch", {L"Extra"}, 4, 0.0, 1.0, rec_->plotSet.inject.time);
    std::wstring seenInTable;
    OnDialog(L"Edit data", [&](HWND d) {
        OnDialog(L"Edit plot data", [&](HWND e) {
            AnswerFile(one);
            // The plot goes into the record at this point. The later Cancel in "Edit data" drops
            // just the texts, marks and names that were edited on copies.
            Click(e, 18);
            Click(e, 51);
        });
        Click(d, 20);
        OnDialog(L"Edit plots", [&](HWND p) {
            // Row 3 is the added plot, so the list of names has to be brought up to date after the
            // plot editor closes and before the plots table opens.
            seenInTable = CellText(GetDlgItem(p, IDC_DW_EDITTABLE), 0, 3);
            Click(p, IDCANCEL);
        });
        Click(d, 19);
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(RunEditData(rec_.get()), 0);
    EXPECT_EQ(seenInTable, L"Extra");
    EXPECT_EQ(Legends(rec_.get()), (std::vector<std::wstring>{L"Absorbance", L"Pressure", L"Signal B", L"Extra"}));
    // Set by OK in the plot editor; Cancel in the outer dialog does not take it back.
    EXPECT_EQ(rec_->modified, 1);
}

// The data window offers "Edit..." after "Info..." only where the settings
// allow editing, and shows what was edited.
TEST_F(EditDataTest, DataWindowEditCommandFollowsTheSetting) {
    HWND window = DW_CreateDataWindow(nullptr);
    ASSERT_NE(window, nullptr);
    Record run;
    dwtest::FillSample(run.get(), L"Run 1");
    SendMessageW(window, DWM_ADDDATA, 0x100, reinterpret_cast<LPARAM>(run.get()));
    HMENU file = GetSubMenu(GetMenu(window), 0);
    int info = -1;
    // Finds the position of "Info...", since the order of the items can be checked by position
    // only. The state of an item is asked by its command id instead.
    for (int i = 0; i < GetMenuItemCount(file); i++)
        if (GetMenuItemID(file, i) == IDM_FILE_INFO) info = i;
    ASSERT_GE(info, 0);
    EXPECT_EQ(GetMenuItemID(file, info + 1), static_cast<UINT>(IDM_FILE_EDIT));
    EXPECT_TRUE(GetMenuState(file, IDM_FILE_EDIT, MF_BYCOMMAND) & MF_GRAYED);
    // Refused while the setting is off.
    SendMessageW(window, WM_COMMAND, IDM_FILE_EDIT, 0);
    EXPECT_STREQ(g_openDataFiles.current->analysis.SampleID, L"Run 1");

    settings_.EnableDataEdit = 1;
    // The menu does not follow the setting by itself; the refresh message makes the window look at
    // it again.
    SendMessageW(window, DWM_REFRESH, 1, 0);
    EXPECT_FALSE(GetMenuState(file, IDM_FILE_EDIT, MF_BYCOMMAND) & MF_GRAYED);
    OnDialog(L"Edit data", [&](HWND d) {
        TypeInto(d, 13, "Renamed run");
        Click(d, 51);
    });
    SendMessageW(window, WM_COMMAND, IDM_FILE_EDIT, 0);
    EXPECT_STREQ(g_openDataFiles.current->analysis.SampleID, L"Renamed run");
    EXPECT_EQ(g_openDataFiles.current->modified, 1);
    wchar_t status[200] = {};
    SendMessageW(GetDlgItem(window, IDC_DW_STATUS), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(status));
    // The status line starts with the sample id, so it shows whether the window has taken up the
    // edited text. Searching backwards from position 0 tests for a prefix.
    EXPECT_EQ(std::wstring(status).rfind(L"Renamed run", 0), 0u) << status;
    g_openDataFiles.current->modified = 0;  // closes without asking
    DestroyWindow(window);
}

}  // namespace
