// The sequence window: rows added and typed into the grid, placeholders
// from the pop-up commands, ".sxl" save and load, a file that does not
// load, the toolbar's buttons, enabling and height, the autosampler error
// box and the statistics box.
#include "app/sequence_window.h"

#include <QFileDialog>

#include "app_test_support.h"
#include "foundation/item_list.h"
#include "model/sequence.h"
#include "model/station_commands.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

using apptest::Inner;
using apptest::Pump;

class SequenceWindow : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        window_ = SQW_CreateSequenceWindow(g_hInstance, nullptr, &g_sequence);
        ASSERT_NE(window_, nullptr);
        ShowWindow(window_, SW_SHOW);
        Pump(20);
    }
    void TearDown() override {
        if (window_) DestroyWindow(window_);
        AppTest::TearDown();
    }
    HWND Grid() { return GetDlgItem(window_, IDC_SEQ_GRID); }
    HWND Bar() { return GetDlgItem(window_, IDC_SEQ_TOOLBAR); }
    // A mouse click in the middle of the toolbar button of command.
    void Button(int command) {
        const LRESULT index = SendMessageW(Bar(), TB_COMMANDTOINDEX, static_cast<WPARAM>(command), 0);
        ASSERT_GE(index, 0) << command;
        RECT r{};
        SendMessageW(Bar(), TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        QTest::mouseClick(Inner(Bar()), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        Pump(10);
    }
    TableCellPos Selected() {
        TableCellPos at{};
        SendMessageW(Grid(), VSLM_TABLE_GETSEL, reinterpret_cast<WPARAM>(&at), 0);
        return at;
    }
    bool Enabled(int command) { return SendMessageW(Bar(), TB_ISBUTTONENABLED, static_cast<WPARAM>(command), 0) != 0; }
    void Command(WPARAM id) { SendMessageW(window_, WM_COMMAND, id, 0); }
    SequenceEntry* Row(uint32_t i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(g_sequence.entries, i), &data);
        return static_cast<SequenceEntry*>(data);
    }
    void Select(uint32_t column, uint32_t row) {
        TableCellPos at{column, row};
        SendMessageW(Grid(), VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&at), 0);
    }
    // Typing into the selected cell: the first key opens the cell's editor,
    // which then has the focus; Return ends the edit.
    void TypeCell(uint32_t column, uint32_t row, const std::string& text) {
        Select(column, row);
        SetFocus(Grid());
        Pump(5);
        for (char c : text) {
            HWND target = GetFocus() ? GetFocus() : Grid();
            QTest::keyClick(Inner(target), c);
            Pump(5);
        }
        QTest::keyClick(Inner(GetFocus()), Qt::Key_Return);
        Pump(20);
    }
    std::wstring Status(int part) {
        wchar_t t[200] = {};
        SendMessageW(GetDlgItem(window_, IDC_SEQ_STATUS), SB_GETTEXTW, static_cast<WPARAM>(part),
                     reinterpret_cast<LPARAM>(t));
        return t;
    }
    // Runs body in the modal loop of the error box (the active window that
    // is not the sequence window).
    void WhenBox(std::function<void(HWND)> body) {
        HWND self = window_;
        dtest::Drive([body, self] {
            HWND d = GetActiveWindow();
            if (!d || d == self || !IsWindowVisible(d)) return false;
            body(d);
            return true;
        });
    }
    HWND window_ = nullptr;
};

TEST_F(SequenceWindow, RowsTypedIntoTheGridReachTheSequence) {
    Command(IDM_ROW_ADD);
    Command(IDM_ROW_ADD);
    ASSERT_EQ(SEQ_GetCount(&g_sequence), 2u);
    TypeCell(SQC_SAMID, 0, "S17");
    EXPECT_STREQ(Row(0)->samid, L"S17");
    EXPECT_EQ(g_sequence.modified, 1);
    wchar_t title[200] = {};
    GetWindowTextW(window_, title, 200);
    EXPECT_NE(std::wstring(title).find(L"noname*"), std::wstring::npos) << title;

    // A number column; without a method file the row is invalid and its
    // error shows for the selected row.
    TypeCell(SQC_EVIAL, 1, "3");
    EXPECT_EQ(Row(1)->evial, 3u);
    EXPECT_EQ(Row(1)->state, static_cast<uint32_t>(SEQST_INVALID));
    EXPECT_EQ(Status(2).substr(0, 14), L"Selected row 2");
    apptest::Shot(window_, "sequence_window");
    EXPECT_TRUE(apptest::ShotMatches("sequence_window"));
}

TEST_F(SequenceWindow, PlaceholdersAppendToTheFileNameUpToItsLength) {
    Command(IDM_ROW_ADD);
    UTL_CopyTextW(Row(0)->fname, SEQ_FNAME_LEN, L"run_");
    Select(SQC_FNAME, 0);
    Command(IDM_SEQ_TOKEN + L'V');
    Command(IDM_SEQ_TOKEN + L'i');
    Command(IDM_SEQ_TOKEN + L'{');
    EXPECT_STREQ(Row(0)->fname, L"run_%2V%i%{dev_name}");
    // Not in the file-name column: nothing.
    Select(SQC_SAMID, 0);
    Command(IDM_SEQ_TOKEN + L'T');
    EXPECT_STREQ(Row(0)->fname, L"run_%2V%i%{dev_name}");
    // 240 characters and an 11-character placeholder exceed 249.
    std::wstring longName(240, L'a');
    UTL_CopyTextW(Row(0)->fname, SEQ_FNAME_LEN, longName.c_str());
    Select(SQC_FNAME, 0);
    Command(IDM_SEQ_TOKEN + L'{');
    EXPECT_EQ(std::wstring(Row(0)->fname), longName);
    Command(IDM_SEQ_TOKEN + L'%');
    EXPECT_EQ(std::wstring(Row(0)->fname), longName + L"%%");
}

TEST_F(SequenceWindow, SavedFileLoadsBackEqualAndABadFileKeepsTheSequence) {
    Command(IDM_ROW_ADD);
    Command(IDM_ROW_ADD);
    UTL_CopyTextW(Row(0)->samid, SEQ_SAMID_LEN, L"first");
    UTL_CopyTextW(Row(1)->samdescr, SEQ_SAMDESCR_LEN, L"second row");
    Row(1)->vinjs = 3;
    const std::wstring path = dir_.wfile(L"runs.sxl");
    UTL_CopyTextW(g_sequence.path, SEQ_PATH_LEN, path.c_str());
    Command(IDM_SEQ_SAVE);
    EXPECT_EQ(g_sequence.modified, 0);
    SequenceRecord back{};
    SEQ_Init(&back);
    ASSERT_EQ(SEQ_Load(path.c_str(), &back), 0);
    ASSERT_EQ(SEQ_GetCount(&back), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(back.entries, i), &data);
        EXPECT_EQ(SEQ_CompareEntries(static_cast<SequenceEntry*>(data), Row(i)), 0) << i;
    }
    SEQ_Free(&back);

    // Loaded through the pending path (a dropped or recent file).
    SEQ_New(&g_sequence);
    const std::wstring held = path;
    g_pendingSequencePath = held.c_str();
    Command(MAKEWPARAM(IDM_SEQ_LOAD, 50));
    g_pendingSequencePath = nullptr;
    EXPECT_EQ(SEQ_GetCount(&g_sequence), 2u);
    EXPECT_STREQ(Row(0)->samid, L"first");

    // A damaged file: the open dialog, then the error box; the rows stay.
    vtest::WriteFileBytes(dir_.file("bad.sxl"), "<not a sequence");
    const std::wstring bad = dir_.wfile(L"bad.sxl");
    g_pendingSequencePath = bad.c_str();
    dtest::ChooseFile(bad);
    Command(MAKEWPARAM(IDM_SEQ_LOAD, 50));
    g_pendingSequencePath = nullptr;
    EXPECT_TRUE(apptest::BoxSaid(L"Bad format."));
    EXPECT_EQ(SEQ_GetCount(&g_sequence), 2u);
    EXPECT_STREQ(g_sequence.path, path.c_str());
}

TEST_F(SequenceWindow, RowCommandsAndStatus) {
    Command(IDM_ROW_ADD);
    Command(IDM_ROW_ADD);
    Command(IDM_ROW_ADD);
    UTL_CopyTextW(Row(2)->samid, SEQ_SAMID_LEN, L"last");
    Select(SQC_SAMID, 2);
    Command(IDM_ROW_UP);
    EXPECT_STREQ(Row(1)->samid, L"last");
    Command(IDM_ROW_REMOVE);
    EXPECT_EQ(SEQ_GetCount(&g_sequence), 2u);
    EXPECT_EQ(Status(0), L"Ready");
    EXPECT_EQ(Status(1), L"AS: ----");
    apptest::Answers() = {IDYES};
    Command(IDM_ROW_REMOVEALL);
    EXPECT_TRUE(apptest::BoxSaid(L"Are you sure to erase all rows?"));
    EXPECT_EQ(SEQ_GetCount(&g_sequence), 0u);
    // Closing from the frame only hides.
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_EQ(g_settings.SequenceDialogPosition.state, -1);
}

// Each button sends its command: the row buttons act on the selected row,
// Load and Save go through the file, Run, Stop and Reset drive the runner.
TEST_F(SequenceWindow, ToolbarButtonsDoTheirCommands) {
    Button(IDM_ROW_ADD);
    Button(IDM_ROW_ADD);
    ASSERT_EQ(SEQ_GetCount(&g_sequence), 2u);
    UTL_CopyTextW(Row(0)->samid, SEQ_SAMID_LEN, L"a");
    UTL_CopyTextW(Row(1)->samid, SEQ_SAMID_LEN, L"b");
    Select(SQC_SAMID, 1);
    SendMessageW(window_, SQWM_REFRESH, 0, 0);
    Button(IDM_ROW_INSERT);
    ASSERT_EQ(SEQ_GetCount(&g_sequence), 3u);
    EXPECT_STREQ(Row(2)->samid, L"b");
    Select(SQC_SAMID, 2);
    SendMessageW(window_, SQWM_REFRESH, 0, 0);
    Button(IDM_ROW_UP);
    EXPECT_STREQ(Row(1)->samid, L"b");
    Button(IDM_ROW_DOWN);
    EXPECT_STREQ(Row(2)->samid, L"b");
    Button(IDM_ROW_REMOVE);
    ASSERT_EQ(SEQ_GetCount(&g_sequence), 2u);
    EXPECT_STREQ(Row(0)->samid, L"a");

    const std::wstring path = dir_.wfile(L"bar.sxl");
    UTL_CopyTextW(g_sequence.path, SEQ_PATH_LEN, path.c_str());
    ASSERT_TRUE(Enabled(IDM_SEQ_SAVE));
    Button(IDM_SEQ_SAVE);
    EXPECT_EQ(g_sequence.modified, 0);
    EXPECT_FALSE(Enabled(IDM_SEQ_SAVE));

    Select(SQC_SAMID, 0);
    SendMessageW(window_, SQWM_REFRESH, 0, 0);
    apptest::Answers() = {IDYES};
    Button(IDM_ROW_REMOVEALL);
    EXPECT_TRUE(apptest::BoxSaid(L"Are you sure to erase all rows?"));
    EXPECT_EQ(SEQ_GetCount(&g_sequence), 0u);

    dtest::ChooseFile(path);
    Button(IDM_SEQ_LOAD);
    ASSERT_EQ(SEQ_GetCount(&g_sequence), 2u);
    EXPECT_STREQ(Row(0)->samid, L"a");

    // Rows without a method are never ready: the runner walks past them and
    // finishes on its own.
    Button(IDM_SEQ_START);
    for (int i = 0; i < 300 && g_sequence.runnerState != 2; ++i) Pump(10);
    EXPECT_EQ(g_sequence.runnerState, 2);
    // Stop on a runner that has finished keeps "finished"; Reset starts over.
    g_sequence.runnerState = 1;
    SendMessageW(window_, SQWM_REFRESH, 0, 0);
    Button(IDM_SEQ_STOP);
    EXPECT_EQ(g_sequence.runnerState, 3);
    EXPECT_EQ(Status(0).substr(0, 7), L"Stopped");
    Button(IDM_SEQ_RESET);
    EXPECT_EQ(g_sequence.runnerState, 0);
    EXPECT_EQ(Status(0), L"Ready");
}

// Clicks reach the commands only through the window: a locked station
// refuses them as it refuses menu commands.
TEST_F(SequenceWindow, ToolbarClickOnALockedStationIsRefused) {
    g_users.locked = 1;
    Button(IDM_ROW_ADD);
    g_users.locked = 0;
    EXPECT_EQ(SEQ_GetCount(&g_sequence), 0u);
}

TEST_F(SequenceWindow, ToolbarEnablingFollowsRunnerSelectionLocksAndChanges) {
    const int order[11] = {IDM_SEQ_LOAD, IDM_SEQ_SAVE, IDM_ROW_ADD, IDM_ROW_INSERT, IDM_ROW_REMOVE, IDM_ROW_REMOVEALL,
                           IDM_ROW_UP,   IDM_ROW_DOWN, IDM_SEQ_START, IDM_SEQ_STOP, IDM_SEQ_RESET};
    struct Case {
        const char* name;
        uint32_t rows;
        uint32_t selected;  // 0xFFFFFFFF: none
        int running;
        int modified;
        int lockedRow;  // -1: none
        const char* expect;  // one character per button, in toolbar order
    };
    const Case cases[] = {
        {"empty", 0, 0xFFFFFFFF, 0, 0, -1, "10100000000"},
        {"middle row", 3, 1, 0, 0, -1, "10111111101"},
        {"first row", 3, 0, 0, 0, -1, "10111101101"},
        {"last row", 3, 2, 0, 0, -1, "10111110101"},
        {"modified", 3, 1, 0, 1, -1, "11111111101"},
        {"running", 3, 1, 1, 0, -1, "00101011010"},
        {"row above locked", 3, 1, 1, 0, 0, "00101001010"},
        {"row below locked", 3, 1, 0, 0, 2, "10111110101"},
        {"selected row locked", 3, 1, 1, 0, 1, "00100000010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SEQ_New(&g_sequence);
        for (uint32_t i = 0; i < c.rows; ++i) SEQ_InsertEntry(&g_sequence, 0xFFFFFFFF);
        if (c.lockedRow >= 0) Row(static_cast<uint32_t>(c.lockedRow))->lock = SEQLOCK_INUSE;
        g_sequence.runnerState = c.running ? 1 : 0;
        g_sequence.modified = c.modified;
        // The rows first, then the selection, which the window keeps across
        // its refresh.
        SendMessageW(window_, SQWM_REFRESH, 0, 0);
        Select(SQC_SAMID, c.selected);
        SendMessageW(window_, SQWM_REFRESH, 0, 0);
        Pump(5);
        std::string got;
        for (int id : order) got += Enabled(id) ? '1' : '0';
        EXPECT_EQ(got, c.expect);
        if (c.lockedRow >= 0) Row(static_cast<uint32_t>(c.lockedRow))->lock = SEQLOCK_FREE;
    }
    g_sequence.runnerState = 0;

    // The user moving the selection with the keys: off the first row, Move up
    // wakes.
    SEQ_New(&g_sequence);
    SEQ_InsertEntry(&g_sequence, 0xFFFFFFFF);
    SEQ_InsertEntry(&g_sequence, 0xFFFFFFFF);
    Select(SQC_SAMID, 0);
    SendMessageW(window_, SQWM_REFRESH, 0, 0);
    EXPECT_FALSE(Enabled(IDM_ROW_UP));
    SetFocus(Grid());
    QTest::keyClick(Inner(Grid()), Qt::Key_Down);
    Pump(10);
    EXPECT_EQ(Selected().row, 1u);
    EXPECT_TRUE(Enabled(IDM_ROW_UP));
    EXPECT_FALSE(Enabled(IDM_ROW_DOWN));

    // A cell typed by the user marks the sequence modified, and Save wakes.
    SEQ_New(&g_sequence);
    SEQ_InsertEntry(&g_sequence, 0xFFFFFFFF);
    g_sequence.modified = 0;
    SendMessageW(window_, SQWM_REFRESH, 0, 0);
    EXPECT_FALSE(Enabled(IDM_SEQ_SAVE));
    TypeCell(SQC_SAMID, 0, "X1");
    EXPECT_TRUE(Enabled(IDM_SEQ_SAVE));
}

// The toolbar spans the top at the height of the icon size, scaled; the grid
// starts below it. Tooltips name each button.
TEST_F(SequenceWindow, ToolbarHeightFollowsTheIconSize) {
    DestroyWindow(window_);
    window_ = nullptr;
    for (const int size : {0, 1, 2}) {
        SCOPED_TRACE(size);
        g_settings.IconSize = size;
        HWND w = SQW_CreateSequenceWindow(g_hInstance, nullptr, &g_sequence);
        ASSERT_NE(w, nullptr);
        ShowWindow(w, SW_SHOW);
        Pump(10);
        HWND bar = GetDlgItem(w, IDC_SEQ_TOOLBAR);
        RECT b{}, g{}, client{};
        GetWindowRect(bar, &b);
        GetWindowRect(GetDlgItem(w, IDC_SEQ_GRID), &g);
        GetClientRect(w, &client);
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        EXPECT_EQ(b.bottom - b.top, 22 + 8 * size);
        EXPECT_EQ(b.top, origin.y);
        EXPECT_EQ(b.right - b.left, client.right);
        EXPECT_EQ(g.top, b.bottom);
        RECT item{};
        SendMessageW(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
        EXPECT_GE(item.bottom - item.top, 16 + 8 * size);
        EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 14);
        DestroyWindow(w);
    }
}

TEST_F(SequenceWindow, ToolbarTooltipsNameTheButtons) {
    const struct { int id; const wchar_t* text; } tips[] = {
        {IDM_SEQ_LOAD, L"Load sequence"}, {IDM_SEQ_SAVE, L"Save sequence"},   {IDM_ROW_ADD, L"Add row"},
        {IDM_ROW_INSERT, L"Insert row"},  {IDM_ROW_REMOVE, L"Remove row"},    {IDM_ROW_REMOVEALL, L"Remove all rows"},
        {IDM_ROW_UP, L"Move row up"},     {IDM_ROW_DOWN, L"Move row down"},   {IDM_SEQ_START, L"Run sequence"},
        {IDM_SEQ_STOP, L"Stop sequence"}, {IDM_SEQ_RESET, L"Reset sequence"}};
    HWND tip = reinterpret_cast<HWND>(SendMessageW(Bar(), TB_GETTOOLTIPS, 0, 0));
    for (const auto& t : tips) {
        NMTTDISPINFOW info{};
        info.hdr.hwndFrom = tip;
        info.hdr.idFrom = static_cast<UINT_PTR>(t.id);
        info.hdr.code = TTN_GETDISPINFOW;
        SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(t.id), reinterpret_cast<LPARAM>(&info));
        ASSERT_NE(info.lpszText, nullptr) << t.id;
        EXPECT_STREQ(info.lpszText, t.text);
    }
}

TEST_F(SequenceWindow, AutosamplerErrorBoxAnswers) {
    struct Case {
        int button;
        uint16_t answer;
    };
    for (const Case c : {Case{4, 1}, Case{5, 2}, Case{2, 3}, Case{3, 4}}) {
        uint16_t pair[2] = {2, 0};
        std::wstring text;
        WhenBox([&](HWND d) {
            wchar_t t[200] = {};
            GetDlgItemTextW(d, IDC_MSG_TEXT, t, 200);
            text = t;
            SendMessageW(d, WM_COMMAND, static_cast<WPARAM>(c.button), 0);
        });
        EXPECT_EQ(SQW_AutosamplerErrorBox(window_, g_hInstance, pair), 1);
        EXPECT_EQ(pair[1], c.answer) << c.button;
        EXPECT_EQ(text, L"Autosampler didn't find vial on tray!");
    }
    // Esc's command (IDCANCEL, the id of "Skip injection") and an unknown code.
    uint16_t pair[2] = {9, 0};
    std::wstring text;
    WhenBox([&text](HWND d) {
        wchar_t t[200] = {};
        GetDlgItemTextW(d, IDC_MSG_TEXT, t, 200);
        text = t;
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    SQW_AutosamplerErrorBox(window_, g_hInstance, pair);
    EXPECT_EQ(pair[1], 3);
    EXPECT_EQ(text, L"Unknown error occured on autosampler!");
    EXPECT_EQ(SQW_AutosamplerErrorBox(window_, g_hInstance, nullptr), 0);
}

TEST_F(SequenceWindow, StatisticsBox) {
    Command(IDM_ROW_ADD);
    Row(0)->svial = 1;
    Row(0)->evial = 2;
    Row(0)->vinjs = 2;
    g_sequence.statDone = 3;
    SQW_ShowStatistics(window_, &g_sequence, 1067);
    ASSERT_FALSE(apptest::Boxes().empty());
    EXPECT_EQ(apptest::Boxes().back().text,
              L"Sequence was aborted!\r\n\r\nInjections statistics:\r\n   Finished:  3\r\n   Ignored:  0\r\n"
              L"   Failed:  1\r\n   Total:  4");
    EXPECT_EQ(apptest::Boxes().back().caption, L"Message");
}

}  // namespace
