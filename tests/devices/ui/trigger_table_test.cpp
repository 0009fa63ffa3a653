// Trigger tables on a settings page: the words of the trigger records shown
// as edge, action and filter cells, edited through the table's own editors
// and read back; the table with an input column and its input list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/device_params.h"
#include "devices/triggers.h"
#include "devices/ui/trigger_table.h"
#include "platform/gui/window_test_support.h"
#include "vistrel_dll/src/vistrel_table.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QDir>
#include <QPixmap>
#include <QTest>

namespace {

class TriggerTableTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);  // 0 when another test registered it first
        owner_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 540, 260);
        page_ = Make(WS_CHILD | WS_VISIBLE, 0, 0, 530, 240, owner_);
        for (ParamRecord& r : recs_) r = ParamRecord{};
        for (ParamRecord& r : recs_) {
            DEV_InitParam(&r, L"Input", L"", L"", DPF_ADJUSTABLE, DVT_UINT);
            r.guit = DPK_TRIGGER;
        }
        recs_[0].val.u = TRIGW_MAKE(0, 3, 20, 0);  // stored edge 0, "stop", 20 ms
        recs_[1].val.u = TRIGW_MAKE(2, 2, 0, 0);   // "up", "start"
        recs_[2].val.u = TRIGW_MAKE(3, 5, 255, 0) | 0xFFF00000u;  // "both", "C/W", bits above the input
    }
    uint32_t Cell(HWND t, uint32_t column, uint32_t row) {
        TableCellPos pos{column, row};
        TableCell cell{};
        SendMessageW(t, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
        return cell.value.v.u;
    }
    // Picks list entry k of a cell the way a user does: select the cell,
    // type the entry's digit into the table, accept the editor.
    void Pick(HWND t, uint32_t column, uint32_t row, char k) {
        TableCellPos pos{column, row};
        SendMessageW(t, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
        SetFocus(t);
        QTest::keyClick(W(t), k);
        wtest::Settle(10);
        SendMessageW(t, VSLM_TABLE_ENDEDIT, 1, 0);
    }
    std::wstring ListText(HWND t, uint32_t column, uint32_t item) {
        TableColumnInfo c{};
        c.mask = TCI_VALUESPEC;
        SendMessageW(t, VSLM_TABLE_GETCOL, column, reinterpret_cast<LPARAM>(&c));
        const auto* list = static_cast<const TableValueList*>(c.spec.list);
        return list && item < list->count ? list->items[item].text : L"<none>";
    }
    HWND owner_ = nullptr, page_ = nullptr;
    ParamRecord recs_[3];
};

TEST_F(TriggerTableTest, WordsShownEditedAndReadBack) {
    const wchar_t* names[] = {L"A", L"B", L"C"};
    HWND t = DUI_CreateTriggerTable(page_, 300, 3, names, 0, 1);
    ASSERT_NE(t, nullptr);
    RECT r{};
    GetWindowRect(t, &r);
    MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 18);
    EXPECT_EQ(r.top, 22 + 38);
    EXPECT_EQ(r.right - r.left, 488);
    EXPECT_EQ(r.bottom - r.top, 4 * 22);
    TableRowInfo ri{};
    SendMessageW(t, VSLM_TABLE_GETROW, 1, reinterpret_cast<LPARAM>(&ri));
    EXPECT_STREQ(ri.header, L"Input B");
    EXPECT_EQ(ListText(t, 0, 2), L"both");
    EXPECT_EQ(ListText(t, 1, 8), L"crit. stop");

    ASSERT_EQ(DUI_ShowTriggerTable(t, recs_, 3), 1);
    const uint32_t shown[3][3] = {{0, 3, 20}, {1, 2, 0}, {2, 5, 255}};
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t col = 0; col < 3; ++col) EXPECT_EQ(Cell(t, col, row), shown[row][col]) << row << "," << col;
    SendMessageW(t, VSLM_TABLE_REDRAW, 0, 0);
    UpdateWindow(t);
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(owner_)->grab().toImage(), "device_trigger_table"));

    // Row 2: edge "up" and action "pause" through the editors.
    Pick(t, 0, 1, '1');
    Pick(t, 1, 1, '7');
    ASSERT_EQ(DUI_ReadTriggerTable(t, recs_, 3), 1);
    EXPECT_EQ(recs_[0].val.u, TRIGW_MAKE(1, 3, 20, 0));  // "down" of a stored edge 0 reads back as 1
    EXPECT_EQ(recs_[1].val.u, TRIGW_MAKE(2, 7, 0, 0));
    EXPECT_EQ(recs_[2].val.u, TRIGW_MAKE(3, 5, 255, 0));  // the bits above are cleared
    EXPECT_EQ(DUI_ReadTriggerTable(t, nullptr, 3), 0);
    EXPECT_EQ(DUI_ShowTriggerTable(nullptr, recs_, 3), 0);
    EXPECT_NE(DUI_DestroyTriggerTable(t), 0);
    EXPECT_EQ(DUI_DestroyTriggerTable(nullptr), 0);
}

TEST_F(TriggerTableTest, InputColumnShowsNoneForUnknownInputs) {
    HWND t = DUI_CreateTriggerTableEx(page_, 301, 2, 3, nullptr, 0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ListText(t, 0, 0), L"none");
    EXPECT_EQ(ListText(t, 0, 3), L"Input 3");
    EXPECT_EQ(ListText(t, 0, 4), L"<none>");
    recs_[0].val.u = TRIGW_MAKE(2, 1, 5, 2);
    recs_[1].val.u = TRIGW_MAKE(1, 4, 0, 9);  // input past the count
    ASSERT_EQ(DUI_ShowTriggerTableEx(t, recs_, 2, 3), 1);
    EXPECT_EQ(Cell(t, 0, 0), 2u);
    EXPECT_EQ(Cell(t, 0, 1), 0u);
    EXPECT_EQ(Cell(t, 1, 0), 1u);
    Pick(t, 0, 1, '3');
    ASSERT_EQ(DUI_ReadTriggerTableEx(t, recs_, 2, 3), 1);
    EXPECT_EQ(recs_[0].val.u, TRIGW_MAKE(2, 1, 5, 2));
    EXPECT_EQ(recs_[1].val.u, TRIGW_MAKE(1, 4, 0, 3));
    EXPECT_NE(DUI_DestroyTriggerTable(t), 0);
    EXPECT_EQ(DUI_CreateTriggerTableEx(nullptr, 302, 2, 3, nullptr, 0, 0), nullptr);
}

}  // namespace
