// "Insert mark" and the mark table window on a real record: the proposed
// mark, the inserted mark reaching the record in time order, the table's
// rows, colours and copied text.
#include <QTest>

#include <string>

#include "datawin/mark_dialogs.h"
#include "datawin_support.h"
#include "foundation/str_buf.h"
#include "platform/gui/dialog_driver.h"
#include "platform/core/winerror.h"
#include "support/reference_image.h"
#include "veltar/resources/datatools_res.h"

namespace {

using dwtest::Record;

// Each dialog test queues its handler first and then makes the SVT call, because that call does
// not return until the dialog is closed. The handler runs while the dialog is open, copies what
// the controls show into locals and presses the closing button. The expectations after the call
// then compare those locals and the changed record. Pictures taken inside the handler are matched
// against stored references at the end. The custom draw test at the bottom opens no window and
// hands the drawing function a filled notification structure directly.
class MarkDialogsTest : public dwtest::DataWinTest {};

// The buffer starts zeroed, so a control that gives no text yields an empty string. Text beyond
// 299 characters is cut.
std::wstring ItemText(HWND dialog, int id) {
    wchar_t text[300] = {};
    GetDlgItemTextW(dialog, id, text, 300);
    return text;
}

// The new mark at 2.5 lands between those at 1.0 and 3.0, so it becomes index 1 and takes number
// 2, and the mark at 3.0 moves from number 2 to 3.
TEST_F(MarkDialogsTest, InsertedMarkReachesTheRecord) {
    Record r;
    dwtest::AddPlot(r.get(), L"A", L"voltage", L"V", 11, 0, 0.5, [](double x) { return x; });
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_NUMBERED, 1, 1.0, 0xFF), dwtest::Mark(MARK_NUMBERED, 2, 3.0, 0xFF)});
    // RGB keeps red in the lowest byte, so this colour is 0x1E140A. The three different parts
    // would show a swapped byte order in the stored mark.
    LOGPEN pen{PS_SOLID, {1, 1}, RGB(10, 20, 30)};
    std::wstring label, time, comment;
    QImage shot;
    // The picture and the three texts are taken before the fields are overwritten, so they hold
    // the dialog's own proposal and not the values typed below.
    dwtest::OnDialog(L"Insert mark", [&](HWND d) {
        shot = dwtest::Picture(d);
        label = ItemText(d, IDC_IM_TIMELABEL);
        time = ItemText(d, IDC_IM_TIME);
        comment = ItemText(d, IDC_IM_COMMENT);
        SetDlgItemTextW(d, IDC_IM_TIME, L"2.5");
        SetDlgItemTextW(d, IDC_IM_COMMENT, L"Shoulder");
        dwtest::Click(d, IDOK);
    });
    EXPECT_EQ(SVT_InsertMark(nullptr, nullptr, r.get(), &pen), 1);
    EXPECT_EQ(label, L"Time [min]:");
    EXPECT_EQ(time, L"0.1");
    EXPECT_EQ(comment, L"Mark 2");
    ASSERT_EQ(r->plotSet.markCount, 3u);
    const MarkRecord& m = r->plotSet.marks[1];
    EXPECT_EQ(m.time, 2.5);
    EXPECT_STREQ(m.comment, L"Shoulder");
    EXPECT_EQ(m.color, RGB(10, 20, 30));
    EXPECT_EQ(m.param, 2u);
    EXPECT_EQ(r->plotSet.marks[2].param, 3u);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/insert_mark", {.perChannel = 40, .badFraction = 0.002}));

    // Cancel must return 0 and leave the three marks as they are. The call also passes no pen,
    // which the dialog has to accept.
    dwtest::OnDialog(L"Insert mark", [&](HWND d) { dwtest::Click(d, IDCANCEL); });
    EXPECT_EQ(SVT_InsertMark(nullptr, nullptr, r.get(), nullptr), 0);
    EXPECT_EQ(r->plotSet.markCount, 3u);
    // No handler is queued here: a missing record has to be turned down before any dialog opens,
    // or nothing would close it.
    EXPECT_EQ(SVT_InsertMark(nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// A mark typed in on the keys before a run's marks: Enter in the time field
// takes the value as leaving the field does and leaves the dialog open, Tab
// goes on to the comment, Enter there presses "Insert". The run's manual
// marks after it are numbered on, and the names the run gave them
// ("Manual-1") with them; the external mark and a comment of the user's own
// keep theirs.
TEST_F(MarkDialogsTest, TypedMarkRenumbersTheRunsMarksWithTheirNames) {
    Record r;
    dwtest::AddPlot(r.get(), L"A", L"voltage", L"V", 11, 0, 0.5, [](double x) { return x; });
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_NUMBERED, 1, 1.0, 0xFF, L"Manual-1"),
                               dwtest::Mark(MARK_EXTERNAL, 1, 2.0, 0xFF, L"External-1"),
                               dwtest::Mark(MARK_NUMBERED, 2, 3.0, 0xFF, L"Manual-2"),
                               dwtest::Mark(MARK_NUMBERED, 3, 4.0, 0xFF, L"Peak top")});
    std::wstring afterEnter;
    bool openAfterEnter = false;
    size_t step = 0;
    int wait = 0;
    // The function is polled until it returns true. With no dialog in front it keeps waiting while
    // steps remain, which covers the time before the dialog opens, and it ends once all five steps
    // have run and the dialog has gone.
    dtest::Drive([&] {
        HWND d = dwtest::ActiveTitled(L"Insert mark");
        if (d == nullptr) return step > 4;
        // Each step waits for the sixth poll that finds the dialog, so the effects of the previous
        // keys have settled before the next step reads or types anything.
        if (++wait < 6) return false;
        wait = 0;
        QWidget* time = Inner(GetDlgItem(d, IDC_IM_TIME));
        QWidget* comment = Inner(GetDlgItem(d, IDC_IM_COMMENT));
        switch (step++) {
        case 0:
            QTest::mouseClick(time, Qt::LeftButton);
            // Selecting the whole text makes the typed keys replace the proposed time instead of
            // adding to it.
            SendDlgItemMessageW(d, IDC_IM_TIME, EM_SETSEL, 0, -1);
            QTest::keyClicks(time, QStringLiteral("0.50"));
            break;
        case 1: QTest::keyClick(time, Qt::Key_Return); break;
        // This step is reached only if the dialog is still there after Enter. Had Enter closed it,
        // openAfterEnter would stay false and the expectation after the call would fail.
        case 2:
            afterEnter = ItemText(d, IDC_IM_TIME);
            openAfterEnter = true;
            QTest::keyClick(time, Qt::Key_Tab);
            break;
        case 3:
            SendDlgItemMessageW(d, IDC_IM_COMMENT, EM_SETSEL, 0, -1);
            QTest::keyClicks(comment, QStringLiteral("Shoulder"));
            break;
        case 4: QTest::keyClick(comment, Qt::Key_Return); break;
        }
        return false;
    });
    EXPECT_EQ(SVT_InsertMark(nullptr, nullptr, r.get(), nullptr), 1);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(afterEnter, L"0.50000000");  // in the field's own format
    ASSERT_EQ(r->plotSet.markCount, 5u);
    // Numbers run separately for each mark type. The new numbered mark takes 1, so the old 1, 2
    // and 3 become 2, 3 and 4, while the external mark between them stays 1. "Manual-1" turns into
    // "Manual-2" along with its number, but "Peak top" only has its number changed.
    const struct {
        double time;
        uint32_t type, number;
        const wchar_t* comment;
    } expected[] = {
        {0.5, MARK_NUMBERED, 1, L"Shoulder"}, {1.0, MARK_NUMBERED, 2, L"Manual-2"},
        {2.0, MARK_EXTERNAL, 1, L"External-1"}, {3.0, MARK_NUMBERED, 3, L"Manual-3"},
        {4.0, MARK_NUMBERED, 4, L"Peak top"},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const MarkRecord& m = r->plotSet.marks[i];
        EXPECT_EQ(m.time, expected[i].time) << i;
        EXPECT_EQ(m.type, expected[i].type) << i;
        EXPECT_EQ(m.param, expected[i].number) << i;
        EXPECT_STREQ(m.comment, expected[i].comment) << i;
    }
}

TEST_F(MarkDialogsTest, MarkTableWindowAndCopy) {
    Record r;
    std::wcscpy(r->path, L"/data/marks.ch");
    dwtest::AddPlot(r.get(), L"Signal A", L"voltage", L"V", 11, 0, 0.5, [](double x) { return 2 * x; });
    dwtest::AddPlot(r.get(), L"Signal B", L"voltage", L"V", 3, 1, 0.5, [](double x) { return x; });
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_EXTERNAL, 1, 0.5, 0x0000FF, L"Inject"),
                               dwtest::Mark(9, 4, 2.0, 0x00FF00, L"Back")});
    std::wstring title, copied;
    int rows = -1, columns = -1;
    QImage shot;
    dwtest::OnDialog(L"Mark table - /data/marks.ch", [&](HWND d) {
        wchar_t text[300] = {};
        GetWindowTextW(d, text, 300);
        title = text;
        HWND list = GetDlgItem(d, IDC_MT_LIST);
        rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        // Columns are counted by asking for one after another until the list refuses. The limit of
        // 20 ends the loop if it never does. Eight are expected: six fixed ones and one for each
        // of the two plots.
        columns = 0;
        LVCOLUMNW col{};
        col.mask = LVCF_WIDTH;
        while (columns < 20 && SendMessageW(list, LVM_GETCOLUMNW, columns, reinterpret_cast<LPARAM>(&col))) columns++;
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_MT_PRINT)));
        shot = dwtest::Picture(d);
        dwtest::Click(d, IDC_MT_COPY);
        // The text is copied into a string before the clipboard is closed, because the memory
        // behind the handle belongs to the clipboard.
        if (OpenClipboard(nullptr)) {
            HANDLE h = GetClipboardData(CF_UNICODETEXT);
            if (h != nullptr) copied = static_cast<const wchar_t*>(GlobalLock(h));
            CloseClipboard();
        }
        dwtest::Click(d, IDCANCEL);
    });
    EXPECT_EQ(SVT_ShowMarkTable(nullptr, nullptr, r.get()), 0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 8);
    // A second table built from the same record gives the text the copy button should have
    // produced.
    MarkTable t;
    ASSERT_EQ(SVT_BuildMarkTable(r.get(), &t), 0);
    StrBufW* want = UTL_CreateStrBufW(L"");
    SVT_MarkTableText(&t, want);
    EXPECT_EQ(copied, std::wstring(UTL_GetStrBufTextW(want)));
    // The literal row guards against a mistake shared by the window and the text function. At 2.0
    // min the first plot gives 2 * 2.0 = 4 and the second, at its last sample, gives 2.
    EXPECT_NE(copied.find(L"2\t2.0000\tRecycle-stop\t004\t00FF00h\tBack\t+4.00000000\t+2.00000000\r\n"), std::wstring::npos);
    UTL_FreeStrBufW(want);
    SVT_FreeMarkTable(&t);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/mark_table", {.perChannel = 40, .badFraction = 0.002}));
    EXPECT_EQ(SVT_ShowMarkTable(nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// The list asks in stages: the answer to each of the first two requests notices for the next finer
// level, and colours are set only at the subitem stage. The mark's colour travels in lItemlParam.
TEST(MarkTableDraw, StripesAndColourCell) {
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    EXPECT_EQ(SVT_MarkTableCustomDraw(&draw), CDRF_NOTIFYITEMDRAW);
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    EXPECT_EQ(SVT_MarkTableCustomDraw(&draw), CDRF_NOTIFYITEMDRAW);
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
    draw.nmcd.lItemlParam = RGB(1, 2, 3);
    // Rows 0, 1 and 2 expect white, grey and white. Subitem 1 is drawn after subitem 2 with the
    // same structure, so its background must be replaced by the mark's colour whatever the stripe
    // was.
    for (DWORD row = 0; row < 3; row++) {
        draw.nmcd.dwItemSpec = row;
        draw.iSubItem = 2;
        EXPECT_EQ(SVT_MarkTableCustomDraw(&draw), CDRF_NEWFONT);
        EXPECT_EQ(draw.clrTextBk, row % 2 ? RGB(217, 217, 217) : RGB(255, 255, 255));
        draw.iSubItem = 1;
        SVT_MarkTableCustomDraw(&draw);
        EXPECT_EQ(draw.clrTextBk, RGB(1, 2, 3));
    }
    // A stage the function does not handle returns 0, which leaves the drawing to the control.
    draw.nmcd.dwDrawStage = CDDS_POSTPAINT;
    EXPECT_EQ(SVT_MarkTableCustomDraw(&draw), 0);
}

}  // namespace
