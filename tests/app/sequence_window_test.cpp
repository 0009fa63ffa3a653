// The sequence window: rows added and typed into the grid, placeholders
// from the pop-up commands, ".sxl" save and load, a file that does not
// load, the autosampler error box and the statistics box.
#include "app/sequence_window.h"

#include <QFileDialog>

#include "app/commands.h"
#include "app_test_support.h"
#include "foundation/item_list.h"
#include "model/sequence.h"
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
