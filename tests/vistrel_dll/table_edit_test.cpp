// In-cell editors with typed keys: number checking, clamping with a beep,
// move-after-edit, string limits, list editors, pasting and the colour
// dialog answered by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QTimer>

#include "platform/core/message_box.h"
#include "tests/vistrel_dll/table_test_support.h"

using namespace vtest_vsl;

namespace {

// The hook is a plain function without a context argument, so the count has to be a global. SetUp
// resets it for each test.
int g_beeps = 0;
void CountBeep(UINT) { ++g_beeps; }

class TableEditTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        g_beeps = 0;
        // The hook applies beyond this fixture, so the previous one is kept and TearDown puts it
        // back.
        oldHook_ = PLT_SetMessageBeepHook(&CountBeep);
    }
    void TearDown() override {
        PLT_SetMessageBeepHook(oldHook_);
        TableTest::TearDown();
    }
    // A focused table whose column 0 has the value limits.
    HWND Editable(const TableValueSpec& spec, uint32_t rows = 3) {
        // Two columns are made, but only column 0 gets the spec. Column 1 stays as Filled leaves
        // it and serves as a target for moves and clicks.
        HWND h = Filled(2, rows);
        SetSpec(h, 0, spec);
        Paint(h);
        SetFocus(h);
        // Lets pending events run, so that the focus change is done before the first key.
        wtest::Settle(10);
        return h;
    }
    // Types into whatever has the focus: the table first, then its editor.
    void Type(HWND h, const std::wstring& text) {
        // The target is looked up again for each character, because the first one can open the
        // editor that must receive the rest. The cast to char limits the text to plain ASCII.
        for (wchar_t c : text) {
            HWND target = TState(h)->editor ? TState(h)->editor : h;
            QTest::keyClick(W(target), static_cast<char>(c));
            wtest::Settle(10);
        }
    }
    // The editor does not have to be gone when the key returns, so the helper waits up to two
    // seconds for it. A failed ASSERT leaves only this helper, not the calling test.
    void Enter(HWND h) {
        ASSERT_NE(TState(h)->editor, nullptr);
        QTest::keyClick(W(TState(h)->editor), Qt::Key_Return);
        wtest::RunUntil([&] { return TState(h)->editor == nullptr; }, 2000);
        wtest::Settle(10);
    }
    static std::wstring EditorText(HWND h) {
        wchar_t buf[200] = {};
        GetWindowTextW(TState(h)->editor, buf, 200);
        return buf;
    }
    PLT_MessageBeepHook oldHook_ = nullptr;
};

TEST_F(TableEditTest, UnsignedCellsRefuseSignsOtherThanPlus) {
    HWND h = Editable(Spec(TCT_UINT));
    Type(h, L"-");  // opens the editor, the minus itself is dropped
    ASSERT_NE(TState(h)->editor, nullptr);
    EXPECT_EQ(EditorText(h), L"0");
    // The plus replaces the 0 instead of following it, and the trailing minus is dropped: "+5-"
    // leaves "+5".
    Type(h, L"+5-");
    EXPECT_EQ(EditorText(h), L"+5");
    Enter(h);
    EXPECT_EQ(Cell(h, 0, 0).value.v.u, 5u);
    const Notice* changed = Last(VSLN_TABLE_CELLCHANGED);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->table.column, 0u);
    EXPECT_EQ(changed->table.row, 0u);
}

TEST_F(TableEditTest, DoubleCellsTakeExponentsButOnePoint) {
    HWND h = Editable(Spec(TCT_DOUBLE, 0, 0, 0, 6));
    // A minus is fine directly after the exponent sign, although the unsigned test above sees it
    // refused.
    Type(h, L"1e-3");
    EXPECT_EQ(EditorText(h), L"1e-3");
    Type(h, L".");  // no point after the exponent
    EXPECT_EQ(EditorText(h), L"1e-3");
    Enter(h);
    EXPECT_DOUBLE_EQ(Cell(h, 0, 0).value.v.d, 0.001);
    Select(h, {0, 1});
    // The second point is refused while the first one stays, so "2.5." leaves "2.5".
    Type(h, L"2.5.");
    EXPECT_EQ(EditorText(h), L"2.5");
    Enter(h);
    EXPECT_DOUBLE_EQ(Cell(h, 0, 1).value.v.d, 2.5);
    // "N/A" is always accepted and stores 0.
    SetDouble(h, 0, 2, 9.0);
    Select(h, {0, 2});
    Type(h, L"N/A");
    EXPECT_EQ(EditorText(h), L"N/A");
    // The unsigned type would refuse these letters in a number, so this shows that the text is
    // accepted as a whole.
    EXPECT_TRUE(TBL_EditCheckText(L"N/A", TCT_UINT));
    Enter(h);
    // The cell held 9 before, so the 0 must come from this edit.
    EXPECT_EQ(Cell(h, 0, 2).value.v.d, 0.0);
}

TEST_F(TableEditTest, OutOfRangeNumbersAreClampedWithABeep) {
    HWND h = Editable(Spec(TCT_UINT, TVF_MIN | TVF_MAX, 0, 255));
    Type(h, L"300");
    auto* rec = static_cast<const void*>(GetPropW(TState(h)->editor, L"SCVALIDNUM"));
    EXPECT_NE(rec, nullptr);
    // The handle is kept for the key press, since the state's editor pointer becomes null when the
    // editor closes.
    const HWND editor = TState(h)->editor;
    // Enter() is not used here, because the beep is checked right after the key and before the
    // wait for the editor to close.
    QTest::keyClick(W(editor), Qt::Key_Return);
    wtest::Settle(5);
    EXPECT_EQ(g_beeps, 1);
    wtest::RunUntil([&] { return TState(h)->editor == nullptr; }, 2000);
    // 300 lies above the maximum of 255, so the cell gets the limit and not the typed number.
    EXPECT_EQ(Cell(h, 0, 0).value.v.u, 255u);
}

TEST_F(TableEditTest, EnterMovesAsToldAClickDoesNot) {
    HWND h = Editable(Spec(TCT_INT), 4);
    // With 2 the selection goes one row down after Enter, here from row 0 to row 1.
    Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_ENTERMOVE, 2);
    Type(h, L"7");
    Enter(h);
    wtest::Settle(20);
    EXPECT_EQ(Cell(h, 0, 0).value.v.i, 7);
    EXPECT_EQ(Selection(h).first.row, 1u);
    // Closed by a click on another cell: stored, no extra move.
    Type(h, L"8");
    Click(h, CellCentre(h, 1, 3));
    // The click itself closes the editor. The 8 goes into row 1, where it was typed, and the
    // selection ends at the clicked cell (1, 3) without the move that Enter would add.
    wtest::RunUntil([&] { return TState(h)->editor == nullptr; }, 2000);
    wtest::Settle(20);
    EXPECT_EQ(Cell(h, 0, 1).value.v.i, 8);
    EXPECT_EQ(Selection(h).first.row, 3u);
    EXPECT_EQ(Selection(h).first.column, 1u);
    // Move 1 goes on as Tab.
    Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_ENTERMOVE, 1);
    Select(h, {0, 2});
    Type(h, L"9");
    Enter(h);
    wtest::Settle(20);
    // From column 0 of row 2, Tab order leads to column 1 of the same row.
    EXPECT_EQ(Selection(h).first.column, 1u);
    EXPECT_EQ(Selection(h).first.row, 2u);
}

TEST_F(TableEditTest, StringCellsKeepTheirLimit) {
    TableValueSpec spec = Spec(TCT_STRING, 0, 0, 0, 10);
    HWND h = Editable(spec);
    Type(h, L"abcdefghijKLM");
    // The limit of 10 counts characters: "K" and everything after it is refused while typing.
    EXPECT_EQ(EditorText(h), L"abcdefghij");
    Enter(h);
    const TableCell c = Cell(h, 0, 0);
    EXPECT_STREQ(static_cast<wchar_t*>(c.value.data), L"abcdefghij");
    // For strings v.u holds the size in bytes with the terminator, so ten characters give 11 times
    // the size of wchar_t.
    EXPECT_EQ(c.value.v.u, 11 * sizeof(wchar_t));
}

TEST_F(TableEditTest, ControlCharactersDoNotOpenTheEditorEscapeDoes) {
    HWND h = Editable(Spec(TCT_INT));
    // These are the codes for Backspace, Tab, Return and Ctrl+S, none of which may start an edit.
    for (WPARAM ch : {8u, 9u, 13u, 19u}) {
        Send(h, WM_CHAR, ch, 0);
        EXPECT_EQ(TState(h)->editor, nullptr) << ch;
    }
    Send(h, WM_CHAR, 27, 0);
    EXPECT_NE(TState(h)->editor, nullptr);
    // Nor on a range, a read-only table or a check column.
    Send(h, VSLM_TABLE_ENDEDIT, 1, 0);
    wtest::Settle(10);
    // The two corners span a block of two by two cells, and a digit typed on a range must not open
    // an editor.
    TableCellPos a{0, 0}, e{1, 1};
    SendP(h, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&a), &e);
    Send(h, WM_CHAR, '5', 0);
    EXPECT_EQ(TState(h)->editor, nullptr);
}

TEST_F(TableEditTest, PastingOnlyWhatMakesANumber) {
    HWND h = Editable(Spec(TCT_INT));
    Type(h, L"12");
    HWND editor = TState(h)->editor;
    // Puts the caret behind the 2 with nothing selected, so a paste appends instead of replacing.
    SendMessageW(editor, EM_SETSEL, 2, 2);
    // "12a" would not be a number, so the whole paste is refused and "12" stays.
    QApplication::clipboard()->setText(QStringLiteral("a"));
    SendMessageW(editor, WM_PASTE, 0, 0);
    EXPECT_EQ(EditorText(h), L"12");
    QApplication::clipboard()->setText(QStringLiteral("34"));
    SendMessageW(editor, WM_PASTE, 0, 0);
    EXPECT_EQ(EditorText(h), L"1234");
    Enter(h);
    EXPECT_EQ(Cell(h, 0, 0).value.v.i, 1234);
}

TEST_F(TableEditTest, ListEditorsPickTheLastEntryWithoutAMatch) {
    // Static storage keeps the items and the list valid while the spec points at them.
    static const TableListItem items[] = {
        {{{10}, nullptr}, L"ten", nullptr}, {{{20}, nullptr}, L"twenty", nullptr}, {{{30}, nullptr}, L"thirty", nullptr}};
    static const TableValueList list{3, items};
    TableValueSpec spec = Spec(TCT_INT);
    spec.display = TDK_LIST;
    spec.list = &list;
    HWND h = Editable(spec);
    // 99 matches none of the entries, so the editor opens on the last one, index 2. Row 1 holds
    // 10, which does match.
    SetInt(h, 0, 0, 99);
    SetInt(h, 0, 1, 10);
    Paint(h);
    SavePicture(TableShown(h), "table_list_cells");
    QTest::mouseDClick(W(h), Qt::LeftButton, Qt::NoModifier, CellCentre(h, 0, 0));
    wtest::Settle(20);
    ASSERT_NE(TState(h)->editor, nullptr);
    EXPECT_EQ(SendMessageW(TState(h)->editor, CB_GETCURSEL, 0, 0), 2);
    // -1 clears the choice in the list. Ending the edit then stores the last entry's value, 30.
    SendMessageW(TState(h)->editor, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    Send(h, VSLM_TABLE_ENDEDIT, 1, 0);
    EXPECT_EQ(Cell(h, 0, 0).value.v.i, 30);
    // Typed digits pick entries by their index.
    Select(h, {0, 1});
    Send(h, WM_CHAR, '1', 0);
    ASSERT_NE(TState(h)->editor, nullptr);
    // The digit 1 is an index and not a value: it picks "twenty", so the cell changes from 10 to
    // 20.
    EXPECT_EQ(SendMessageW(TState(h)->editor, CB_GETCURSEL, 0, 0), 1);
    Send(h, VSLM_TABLE_ENDEDIT, 1, 0);
    EXPECT_EQ(Cell(h, 0, 1).value.v.i, 20);
}

TEST_F(TableEditTest, TheColourDialogAnswersAtOnce) {
    TableValueSpec spec = Spec(TCT_UINT);
    spec.display = TDK_COLOR;
    HWND h = Editable(spec);
    SetInt(h, 0, 0, 0x0000FF);
    Paint(h);
    // The dialog is modal and blocks the double click that opens it, so the answer has to come
    // from a timer started beforehand. The timer polls every 15 ms until a colour dialog is the
    // active modal window.
    auto answer = [](bool accept) {
        auto* timer = new QTimer;
        timer->setInterval(15);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, accept] {
            auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            d->setCurrentColor(QColor(0x10, 0x20, 0x30));
            if (accept)
                d->accept();
            else
                d->reject();
            // The timer is deleted later and not at once, because this code runs inside its own
            // timeout signal.
            timer->deleteLater();
        });
        timer->start();
    };
    answer(true);
    Notices().clear();
    QTest::mouseDClick(W(h), Qt::LeftButton, Qt::NoModifier, CellCentre(h, 0, 0));
    wtest::Settle(20);
    // The cell keeps red in the lowest byte, so red 0x10, green 0x20 and blue 0x30 become
    // 0x302010.
    EXPECT_EQ(Cell(h, 0, 0).value.v.u, 0x302010u);
    EXPECT_NE(Last(VSLN_TABLE_CELLCHANGED), nullptr);
    SavePicture(TableShown(h), "table_colour_cell");
    answer(false);
    Notices().clear();
    QTest::mouseDClick(W(h), Qt::LeftButton, Qt::NoModifier, CellCentre(h, 0, 0));
    wtest::Settle(20);
    EXPECT_EQ(Cell(h, 0, 0).value.v.u, 0x302010u);
    // The change notice arrives even when the dialog is rejected, although the colour is
    // unchanged. The list was cleared before, so it cannot be the notice from the first round.
    EXPECT_NE(Last(VSLN_TABLE_CELLCHANGED), nullptr);
}

}  // namespace
