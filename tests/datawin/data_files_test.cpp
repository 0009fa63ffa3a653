// Choosing, opening and saving data files: proposals from sample ids, the
// load-error messages for real broken files, the already-open and not-saved
// questions, dropped files, the open dialog with its preview and the save
// dialog, answered through the toolkit's own file dialog.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>

#include "datawin/data_files.h"
#include "datawin_support.h"
#include "platform/gui/dialog_driver.h"

namespace {

using dtest::Drive;
using dwtest::Record;
using uitest::Boxes;

// Fixture for the tests that load into a data set or answer a file dialog. It owns the set, which
// starts empty for each test and is freed afterwards, and keeps the name that the dialog proposed
// so that a test can check it after the call.
class DataFilesTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        // The data folder is remembered between calls, and so between tests in one process.
        // Without the reset a test that passes no folder could start in the folder of an earlier
        // one.
        DFL_ResetDataFolder();
        CH_InitSet(&set_);
        start_ = dtest::Cwd();
    }
    void TearDown() override {
        CH_FreeSet(&set_);
        // Puts the process back in the directory saved in SetUp, so a test that leaves it
        // elsewhere does not change how relative paths resolve in the next.
        SetCurrentDirectoryW(start_.c_str());
        DataWinTest::TearDown();
    }
    // Answers the next file dialog with names (quoted when several), or
    // cancels for none; the proposed name is kept.
    void Answer(const QString& names) {
        // Counts only the ticks that find the dialog visible, because the condition below stops
        // before the increment otherwise: visible ticks 1 and 2 return false, and tick 3 goes on.
        // The counter is shared, and names copied, because the lambda runs after Answer has
        // returned, inside the call that opens the dialog.
        auto seen = std::make_shared<int>(0);
        Drive([this, names, seen] {
            auto* fd = dtest::Modal<QFileDialog>();
            // Acts once the dialog has been up for a few ticks, after it put
            // its proposed name in.
            if (!fd || !fd->isVisible() || ++*seen < 3) return false;
            auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Read before the field is overwritten below. The "?" stands for a missing field, so
            // that it cannot be mistaken for an empty proposal.
            proposed_ = edit ? edit->text().toStdWString() : L"?";
            if (names.isEmpty()) {
                fd->reject();
                return true;
            }
            fd->selectFile(names);
            // selectFile takes a single name, so a quoted list has to be put into the field as
            // text for the dialog to split it.
            if (edit != nullptr) edit->setText(names);
            // QFileDialog declares accept() protected while QDialog has it public. The cast makes
            // the call compile, and being virtual it still runs the file dialog's own version.
            static_cast<QDialog*>(fd)->accept();
            return !fd->isVisible();
        });
    }
    // A copy of a good file with one byte of its main part changed.
    std::wstring BrokenCopy(const std::wstring& good, const char* name, size_t cut) {
        // The source is good.ch in the test's folder, so a test has to write that file before it
        // calls this.
        std::string bytes = vtest::ReadFileBytes(dir_.file("good.ch"));
        if (cut == 0) {
            // The length stays the same and XOR with a nonzero mask changes the byte whatever it
            // was, so the file still parses far enough to fail on its checksum. The file must hold
            // at least 20 bytes.
            bytes[bytes.size() - 20] ^= 0x55;
        } else {
            // A nonzero cut is the number of bytes to keep, which gives a truncated file instead
            // of a corrupted one.
            bytes.resize(cut);
        }
        vtest::WriteFileBytes(dir_.file(name), bytes);
        (void)good;
        // Widens the name character by character, which is right for plain ASCII names only.
        return dir_.wfile(std::wstring(name, name + std::strlen(name)));
    }
    DataSet set_{};
    // The second string is what the name field held when Answer found it, before the answer
    // replaced it.
    std::wstring start_, proposed_;
};

// The pairs mark the limits of each rule. "Sample.12345" keeps its ending because five characters
// follow the dot, while the four of "Sample.1234" are cut as an extension, and so is the ".5" of
// "pH 7.5". A forbidden character in first place leaves nothing and gives "noname", but an empty
// id stays empty. An asterisk does not cut.
TEST(Proposal, SampleIdsGiveLowerCaseNamesCutAtForbiddenCharactersAndShortExtensions) {
    struct Case {
        const wchar_t* sampleId;
        const wchar_t* proposal;
    } cases[] = {
        {L"a/b", L"a"},           {L"/abc", L"noname"},   {L"", L""},
        {L"Run:1", L"run"},       {L"ABC", L"abc"},       {L"Sample.12345", L"sample.12345"},
        {L"Sample.1234", L"sample"}, {L"Run 1.ch", L"run 1"}, {L"pH 7.5", L"ph 7"},
        {L"x*y", L"x*y"},         {L"Q\"uote", L"q"},    {L"<lead", L"noname"},
    };
    for (const Case& c : cases) {
        wchar_t out[260];
        // The result is 1 even where the proposal is empty or falls back to "noname", so callers
        // cannot use it to tell those cases apart.
        ASSERT_EQ(DFL_ProposeFromSampleId(c.sampleId, out, 260), 1);
        EXPECT_STREQ(out, c.proposal) << c.sampleId;
    }
}

// A stored path wins over the sample id, which is filled in here only to show that it is not used.
// The folder and the capital R of "Run5" survive, since the lower-casing belongs to names made
// from sample ids.
TEST(Proposal, ARecordWithAPathKeepsItAndLosesOnlyItsExtension) {
    Record r;
    std::wcscpy(r->path, L"/x/Run5.ch");
    std::wcscpy(r->analysis.SampleID, L"ignored");
    wchar_t out[260];
    ASSERT_EQ(DFL_ProposeFileName(r.get(), out, 260), 1);
    EXPECT_STREQ(out, L"/x/Run5");
    // A dot in a folder's name is no extension.
    std::wcscpy(r->path, L"/d/a.b/run");
    ASSERT_EQ(DFL_ProposeFileName(r.get(), out, 260), 1);
    EXPECT_STREQ(out, L"/d/a.b/run");
}

TEST_F(DataFilesTest, LoadErrorsNameTheFileAndTheCause) {
    struct Case {
        int code;
        const wchar_t* text;
    } cases[] = {{2, L"Error loading file. File not found."},
                 {23, L"Error loading file. Bad CRC."},
                 {11, L"Error loading file. Bad format."},
                 {30, L"Error loading file. Bad format."}};
    // With 0 as the last argument the box only informs and the result is 0. Codes 11 and 30 share
    // one text, so the message alone does not identify the code.
    for (const Case& c : cases) {
        Boxes().clear();
        EXPECT_EQ(DFL_ShowLoadError(parent, c.code, L"/d/a.ch", 0), 0);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, std::wstring(L"\"/d/a.ch\"\n") + c.text);
        EXPECT_EQ(Boxes()[0].caption, L"Error");
        EXPECT_EQ(Boxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    }
    Boxes().clear();
    // The answer has to be set before the call, because the box returns it at once. With 1 as the
    // last argument the box becomes a question: No returns 1, meaning stop, and Yes returns 0,
    // meaning go on.
    uitest::BoxAnswer() = IDNO;
    EXPECT_EQ(DFL_ShowLoadError(parent, 23, nullptr, 1), 1);
    // Without a path the quoted first line is left out altogether, line break included.
    EXPECT_EQ(Boxes()[0].text, L"Error loading file. Bad CRC. Do you want to continue?");
    EXPECT_EQ(Boxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONERROR));
    uitest::BoxAnswer() = IDYES;
    EXPECT_EQ(DFL_ShowLoadError(parent, 23, nullptr, 1), 0);
    Boxes().clear();
    // Code 0 means no error, so no box appears even though a file name is given.
    EXPECT_EQ(DFL_ShowLoadErrorIfAny(parent, 0, L"x", 0), 0);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DataFilesTest, DroppedFilesLoadOrReportTheirRealFault) {
    std::wstring good = WriteSample(L"good.ch");
    std::string bytes = vtest::ReadFileBytes(dir_.file("good.ch"));
    // Makes sure the offset of 20 from the end and the cut to half below land inside a file of
    // real size.
    ASSERT_GT(bytes.size(), 200u);
    std::string crc = bytes;
    // One changed byte at unchanged length gives a checksum fault, while the halved file and the
    // XML with another root element below fail earlier, as bad format.
    crc[crc.size() - 20] ^= 0x55;
    vtest::WriteFileBytes(dir_.file("crc.ch"), crc);
    vtest::WriteFileBytes(dir_.file("short.ch"), bytes.substr(0, bytes.size() / 2));
    vtest::WriteFileBytes(dir_.file("method.ch"), "<?xml version=\"1.0\"?><Method><Name>x</Name></Method>");
    struct Case {
        const wchar_t* name;
        const wchar_t* cause;
    } cases[] = {{L"crc.ch", L"Bad CRC."},
                 {L"short.ch", L"Bad format."},
                 {L"method.ch", L"Bad format."},
                 {L"missing.ch", L"File not found."}};
    // The third argument carries the owner window and the fourth the data set, both passed as
    // LPARAM. Each faulty file must give exactly one box and the result 0.
    for (const Case& c : cases) {
        Boxes().clear();
        std::wstring path = dir_.wfile(c.name);
        EXPECT_EQ(DFL_LoadDroppedFile(path.c_str(), 0, reinterpret_cast<LPARAM>(parent),
                                      reinterpret_cast<LPARAM>(&set_)),
                  0)
            << c.name;
        ASSERT_EQ(Boxes().size(), 1u) << c.name;
        EXPECT_EQ(Boxes()[0].text, L"\"" + path + L"\"\nError loading file. " + c.cause);
    }
    // A failed load must not leave a half-filled record in the set.
    EXPECT_EQ(CH_GetSetCount(&set_), 0u);
    Boxes().clear();
    EXPECT_EQ(DFL_LoadDroppedFile(good.c_str(), 0, 0, reinterpret_cast<LPARAM>(&set_)), 1);
    // Dropped files are not compared with the open ones.
    EXPECT_EQ(DFL_LoadDroppedFile(good.c_str(), 0, 0, reinterpret_cast<LPARAM>(&set_)), 1);
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(CH_GetSetCount(&set_), 2u);
    // The sample record holds three plots and seven marks, so these counts show that the contents
    // arrived and not just an entry in the set.
    EXPECT_EQ(CH_GetFromSet(&set_, 0)->plotSet.plotCount, 3u);
    EXPECT_EQ(CH_GetFromSet(&set_, 0)->plotSet.markCount, 7u);
}

// Both functions return 1 for a file that is open and should be skipped, and 0 for one that may be
// loaded.
TEST_F(DataFilesTest, AlreadyOpenAsksOnlyWithAnOwner) {
    std::wstring good = WriteSample(L"good.ch");
    ASSERT_EQ(DFL_LoadDroppedFile(good.c_str(), 0, 0, reinterpret_cast<LPARAM>(&set_)), 1);
    // A missing set or a missing path counts as not open, and no question is asked.
    EXPECT_EQ(DFL_IsAlreadyOpen(nullptr, good.c_str(), parent), 0);
    EXPECT_EQ(DFL_IsAlreadyOpen(&set_, nullptr, parent), 0);
    EXPECT_EQ(DFL_AskIfAlreadyOpen(&set_, dir_.wfile(L"other.ch").c_str(), parent), 0);
    // Without an owner there is nobody to ask, so a match is reported as already open and no box
    // appears.
    EXPECT_EQ(DFL_AskIfAlreadyOpen(&set_, good.c_str(), nullptr), 1);
    EXPECT_TRUE(Boxes().empty());
    uitest::BoxAnswer() = IDYES;
    // Yes to opening it again gives 0, the same result as for a file that is not open, so the
    // caller simply goes on loading.
    EXPECT_EQ(DFL_AskIfAlreadyOpen(&set_, good.c_str(), parent), 0);
    uitest::BoxAnswer() = IDNO;
    EXPECT_EQ(DFL_IsAlreadyOpen(&set_, good.c_str(), parent), 1);
    // Only the two calls that had both a match and an owner asked anything.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].text, L"File \"" + good + L"\" is already opened.\nDo you want to open it again?");
    // The second button is the default, so pressing Enter by habit does not open a second copy.
    EXPECT_EQ(Boxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
}

TEST_F(DataFilesTest, NotSavedQuestionAndEraseConfirmation) {
    Record r;
    // A result of 1 allows closing. No record, or one without changes, passes without a question.
    EXPECT_EQ(DFL_ConfirmCloseUnsaved(parent, nullptr), 1);
    EXPECT_EQ(DFL_ConfirmCloseUnsaved(parent, r.get()), 1);
    EXPECT_TRUE(Boxes().empty());
    r->modified = 1;
    uitest::BoxAnswer() = IDCANCEL;
    EXPECT_EQ(DFL_ConfirmCloseUnsaved(parent, r.get()), 0);
    EXPECT_EQ(Boxes().back().text, L"Data file \"???\" is not saved!\nAre you sure to close it?");
    EXPECT_EQ(Boxes().back().type, static_cast<UINT>(MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2));
    std::wcscpy(r->path, L"/d/x.ch");
    uitest::BoxAnswer() = IDOK;
    EXPECT_EQ(DFL_ConfirmCloseUnsaved(parent, r.get()), 1);
    EXPECT_EQ(Boxes().back().text, L"Data file \"/d/x.ch\" is not saved!\nAre you sure to close it?");
    // The erase question has Yes and No buttons where the close question has OK and Cancel, so the
    // prepared answer has to change with it.
    uitest::BoxAnswer() = IDYES;
    EXPECT_EQ(DFL_ConfirmEraseAllRows(parent), 1);
    EXPECT_EQ(Boxes().back().text, L"Are you sure to erase all rows?");
    uitest::BoxAnswer() = IDNO;
    EXPECT_EQ(DFL_ConfirmEraseAllRows(parent), 0);
    DFL_ShowTooMuchData(parent);
    EXPECT_EQ(Boxes().back().text, L"Operation cannot be finished. Too much data!");
}

TEST_F(DataFilesTest, OpenSeveralFilesStopsAtABrokenOneWhenTheUserSaysNo) {
    // Needed only as the source for BrokenCopy; it is not among the files chosen in the dialog.
    WriteSample(L"good.ch");
    BrokenCopy(L"", "a_crc.ch", 0);
    WriteSample(L"b.ch");
    // The broken file comes first, so that No can be seen to stop b.ch from being read as well.
    Answer(QStringLiteral("\"a_crc.ch\" \"b.ch\""));
    uitest::BoxAnswer() = IDNO;
    // The result is 1 because the dialog was accepted, even though no file was loaded. Callers
    // have to look at the set to learn how many came in.
    ASSERT_EQ(DFL_OpenDataFiles(nullptr, parent, &set_, dir_.wpath().c_str()), 1);
    EXPECT_EQ(CH_GetSetCount(&set_), 0u);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text,
              L"\"" + dir_.wfile(L"a_crc.ch") + L"\"\nError loading file. Bad CRC. Do you want to continue?");
    // The folder used here becomes the data folder, which is why the later calls can pass no
    // folder and still find the files by bare name.
    EXPECT_EQ(std::wstring(DFL_GetDataFolder()), dir_.wpath());

    Boxes().clear();
    Answer(QStringLiteral("\"a_crc.ch\" \"b.ch\""));
    uitest::BoxAnswer() = IDYES;
    ASSERT_EQ(DFL_OpenDataFiles(nullptr, parent, &set_, nullptr), 1);
    // Yes skips the broken file and carries on, so of the two files only b.ch is in the set.
    ASSERT_EQ(CH_GetSetCount(&set_), 1u);
    EXPECT_EQ(std::wstring(CH_GetFromSet(&set_, 0)->path), dir_.wfile(L"b.ch"));

    // b.ch again: No skips it, Yes opens a second copy.
    Answer(QStringLiteral("b.ch"));
    uitest::BoxAnswer() = IDNO;
    ASSERT_EQ(DFL_OpenDataFiles(nullptr, parent, &set_, nullptr), 1);
    EXPECT_EQ(CH_GetSetCount(&set_), 1u);
    Answer(QStringLiteral("b.ch"));
    uitest::BoxAnswer() = IDYES;
    ASSERT_EQ(DFL_OpenDataFiles(nullptr, parent, &set_, nullptr), 1);
    EXPECT_EQ(CH_GetSetCount(&set_), 2u);

    Answer(QString());
    EXPECT_EQ(DFL_OpenDataFiles(nullptr, parent, &set_, nullptr), 0);
    // No answer is prepared for this call, so it has to return 0 for the missing set without
    // opening a dialog.
    EXPECT_EQ(DFL_OpenDataFiles(nullptr, parent, nullptr, nullptr), 0);
}

TEST_F(DataFilesTest, SingleOpenReadsIntoTheRecordAndRemembersTheSettings) {
    std::wstring good = WriteSample(L"good.ch");
    settings_.OpenPreview = 0;
    settings_.ShowAllPlots = 1;
    bool previewOff = false;
    // Capturing by reference works because the lambda runs inside DFL_OpenDataFileDlg below, while
    // these locals still exist.
    Drive([&] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        QWidget* host = fd->window();
        (void)host;
        fd->selectFile(QStringLiteral("good.ch"));
        static_cast<QDialog*>(fd)->accept();
        // Records only that the driver reached the dialog and accepted it.
        previewOff = true;
        return !fd->isVisible();
    });
    Record r;
    wchar_t path[260] = L"";
    ASSERT_EQ(DFL_OpenDataFileDlg(nullptr, parent, r.get(), path, dir_.wpath().c_str()), 1);
    EXPECT_TRUE(previewOff);
    EXPECT_EQ(std::wstring(path), good);
    EXPECT_EQ(r->plotSet.plotCount, 3u);
    // The dialog's boxes were not touched, so accepting it must store both settings as they were
    // before.
    EXPECT_EQ(settings_.OpenPreview, 0);
    EXPECT_EQ(settings_.ShowAllPlots, 1);
}

TEST_F(DataFilesTest, SaveAsProposesAndWritesTheRecord) {
    Record r;
    // The colon cuts the sample id, so "Run:7 B" is proposed as "run".
    dwtest::FillSample(r.get(), L"Run:7 B");
    r->modified = 1;
    Answer(QStringLiteral("saved"));
    ASSERT_EQ(DFL_SaveDataFileAs(nullptr, parent, r.get(), dir_.wpath().c_str()), 1);
    EXPECT_EQ(proposed_, L"run");
    // The typed name "saved" had no extension; the dialog adds .ch, and the record takes over the
    // full path.
    EXPECT_EQ(std::wstring(r->path), dir_.wfile(L"saved.ch"));
    EXPECT_EQ(r->modified, 0);
    Record back;
    // Reading the file back, where 0 means no error, proves that the contents were written and not
    // just that a file was created.
    ASSERT_EQ(CH_ReadFile(dir_.wfile(L"saved.ch").c_str(), back.get()), 0);
    EXPECT_EQ(back->plotSet.plotCount, 3u);
    EXPECT_EQ(back->plotSet.markCount, 7u);

    // A folder that cannot be written: the error names the path.
    std::wstring lockedDir = dir_.wfile(L"locked");
    CreateDirectoryW(lockedDir.c_str(), nullptr);
    std::wstring target = lockedDir + L"/x.ch";
    std::wcscpy(r->path, target.c_str());
    r->modified = 1;
    // Mode 0500 allows listing and entering the folder but not creating files in it. Root is not
    // bound by this, so the expected result depends on the effective user id.
    chmod(dir_.file("locked").c_str(), 0500);
    Answer(QString::fromStdWString(target));
    EXPECT_EQ(DFL_SaveDataFileAs(nullptr, parent, r.get(), nullptr), geteuid() == 0 ? 1 : 0);
    // Gives the write permission back, so that the folder can be cleaned up after the test.
    chmod(dir_.file("locked").c_str(), 0700);
    if (geteuid() != 0) {
        EXPECT_EQ(Boxes().back().text, L"Error saving file " + target + L".");
        // A failed save must leave the record marked as changed, otherwise it could be closed
        // without the question about unsaved data.
        EXPECT_EQ(r->modified, 1);
    }
    EXPECT_EQ(DFL_SaveDataFileAs(nullptr, parent, nullptr, nullptr), 0);
    // Cancelled: the record keeps its path.
    std::wcscpy(r->path, L"/keep/this.ch");
    Answer(QString());
    EXPECT_EQ(DFL_SaveDataFileAs(nullptr, parent, r.get(), nullptr), 0);
    EXPECT_STREQ(r->path, L"/keep/this.ch");
}

}  // namespace

namespace {

// Fixture that calls the preview directly on a graph and five edit fields of its own, without a
// file dialog. The tests that do open the dialog use the preview controls found inside it instead.
class PreviewTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        DFL_ResetDataFolder();  // an earlier test's folder may be gone
        graph_ = Ctl(L"VslGraphClass", L"", 0, 0, 100, 380, 120, 5010);
        for (int i = 0; i < 5; i++) edits_[i] = Edit(5011 + i, 10, 10 + 22 * i);
    }
    int Preview(const std::wstring& path, int on, int showAll) {
        return DFL_PreviewDataFile(path.c_str(), on, graph_, edits_[0], edits_[1], edits_[2], edits_[3], edits_[4],
                                   showAll);
    }
    std::wstring TextObject(int index) {
        // Zeroed, so that an index with no text object reads as an empty string. The length given
        // below keeps the control within the buffer.
        wchar_t text[64] = {};
        GraphTextInfo info{};
        info.data.text = text;
        info.data.length = 64;
        SendMessageW(graph_, VSLM_GRAPH_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
        return text;
    }
    HWND graph_ = nullptr;
    HWND edits_[5] = {};
};

TEST_F(PreviewTest, PropertiesPlotsHiddenCountAndInvalidFiles) {
    // The three plots of the sample and the two added here make five. Hiding indexes 1, 3 and 4
    // leaves two visible, which the graph must report as "2/5".
    std::wstring path = WriteSample(L"five.ch", [](MeasData* md) {
        dwtest::FillSample(md);
        dwtest::AddPlot(md, L"Four", L"absorbance", L"mAU", 10, 0, 1, [](double x) { return x; });
        dwtest::AddPlot(md, L"Five", L"absorbance", L"mAU", 10, 0, 1, [](double x) { return -x; });
        for (uint32_t i : {1u, 3u, 4u}) md->plotSet.plots[i].hidden = 1;
    });
    ASSERT_EQ(Preview(path, 1, 0), 0);
    EXPECT_EQ(Text(edits_[0]), L"Gradient 5-95");
    EXPECT_EQ(Text(edits_[1]), L"Sample A");
    EXPECT_EQ(Text(edits_[3]), L"2.3.2024 05:07:08");
    EXPECT_EQ(Text(edits_[4]), L"Kim");
    // Hidden plots are handed to the graph too, so the count is five and not two.
    EXPECT_EQ(SendMessageW(graph_, VSLM_GRAPH_GETPLOTCOUNT, 0, 0), 5);
    EXPECT_EQ(SendMessageW(graph_, VSLM_GRAPH_GETTEXTCOUNT, 0, 0), 1);
    EXPECT_EQ(TextObject(0), L"2/5");
    // With all plots shown there is nothing to report as hidden, so the count text disappears.
    ASSERT_EQ(Preview(path, 1, 1), 0);
    EXPECT_EQ(SendMessageW(graph_, VSLM_GRAPH_GETTEXTCOUNT, 0, 0), 0);
    EXPECT_TRUE(IsWindowEnabled(edits_[2]));

    vtest::WriteFileBytes(dir_.file("bad.ch"), "not a data file at all");
    // An unreadable file is still a result of 0: the fault is shown as text in the graph, and the
    // fields and plots of the previous file are cleared.
    ASSERT_EQ(Preview(dir_.wfile(L"bad.ch"), 1, 0), 0);
    EXPECT_EQ(Text(edits_[1]), L"");
    EXPECT_EQ(TextObject(0), L"Invalid file");
    EXPECT_EQ(SendMessageW(graph_, VSLM_GRAPH_GETPLOTCOUNT, 0, 0), 0);

    // Switching the preview off both empties the fields and disables them, even though the path
    // names a good file.
    ASSERT_EQ(Preview(path, 0, 0), 0);
    EXPECT_EQ(Text(edits_[0]), L"");
    EXPECT_FALSE(IsWindowEnabled(edits_[0]));
    EXPECT_EQ(DFL_PreviewDataFile(path.c_str(), 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 6);
}

// The preview follows the file the mouse clicks, from the first click on.
TEST_F(PreviewTest, ThePreviewFollowsTheClickedFile) {
    WriteSample(L"first.ch", [](MeasData* md) { dwtest::FillSample(md, L"First sample"); });
    WriteSample(L"second.ch", [](MeasData* md) { dwtest::FillSample(md, L"Second sample"); });
    settings_.OpenPreview = 1;
    std::vector<std::wstring> shown;
    dtest::Drive([&] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        auto* view = fd->findChild<QListView*>(QStringLiteral("listView"));
        QAbstractItemModel* model = view ? view->model() : nullptr;
        HWND hook = nullptr;
        // The preview controls sit in a child window of the dialog, recognised by the sample id
        // field it contains.
        for (HWND h = GetWindow(GetActiveWindow(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
            if (GetDlgItem(h, IDC_DFL_SAMPLEID)) hook = h;
        if (!model || !hook) return false;
        // The folder is listed in the background: wait for both files.
        auto find = [&](const QString& name) {
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
                if (model->index(r, 0, view->rootIndex()).data().toString() == name)
                    return model->index(r, 0, view->rootIndex());
            return QModelIndex();
        };
        const QModelIndex first = find(QStringLiteral("first.ch")), second = find(QStringLiteral("second.ch"));
        if (!first.isValid() || !second.isValid()) return false;
        for (const QModelIndex& at : {first, second}) {
            // Brings the item into view first, since a click at the position of an item scrolled
            // out of sight would miss the viewport.
            view->scrollTo(at);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(at).center());
            // Gives the preview time to load the file before its field is read.
            wtest::Settle(60);
            wchar_t text[128] = L"";
            GetDlgItemTextW(hook, IDC_DFL_SAMPLEID, text, 128);
            shown.push_back(text);
        }
        static_cast<QDialog*>(fd)->reject();
        return true;
    });
    wchar_t path[260] = L"";
    EXPECT_EQ(DFL_OpenDataFileDlg(nullptr, parent, nullptr, path, dir_.wpath().c_str()), 0);
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"First sample", L"Second sample"}));
}

// The preview follows the file the name field names, typed on the keys: a
// full path into another folder, a name in the folder shown, then a name
// of no file.
TEST_F(PreviewTest, ThePreviewFollowsTheTypedName) {
    std::filesystem::create_directories(dir_.file("other"));
    WriteSample(L"first.ch", [](MeasData* md) { dwtest::FillSample(md, L"First sample"); });
    WriteSample(L"other/second.ch", [](MeasData* md) { dwtest::FillSample(md, L"Second sample"); });
    settings_.OpenPreview = 1;
    const QString typed[] = {QString::fromStdString(dir_.file("other/second.ch")), QStringLiteral("first.ch"),
                             QStringLiteral("none.ch")};
    std::vector<std::wstring> shown;
    size_t step = 0;
    int wait = 0;
    // A guarded pointer turns null if the dialog is destroyed, so a later tick does not touch a
    // dead object.
    QPointer<QFileDialog> dialog;
    HWND hook = nullptr;
    dtest::Drive([&] {
        if (!dialog) dialog = dtest::Modal<QFileDialog>();
        QFileDialog* fd = dialog.data();
        if (!fd || !fd->isVisible()) return false;
        for (HWND h = GetWindow(GetActiveWindow(), GW_CHILD); h && !hook; h = GetWindow(h, GW_HWNDNEXT))
            if (GetDlgItem(h, IDC_DFL_SAMPLEID)) hook = h;
        auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!hook || !edit) return false;
        // One step a few ticks, so that the dialog's loop takes each one's keys.
        if (++wait < 8) return false;
        wait = 0;
        // Each turn first reads what the previous name produced and then types the next one. Three
        // names therefore take four turns: the first only types, and the fourth only reads and
        // closes the dialog.
        if (step > 0) {
            wchar_t text[128] = L"";
            GetDlgItemTextW(hook, IDC_DFL_SAMPLEID, text, 128);
            shown.push_back(text);
        }
        if (step == std::size(typed)) {
            fd->reject();
            return true;
        }
        edit->setFocus();
        edit->selectAll();
        // Deletes the selected old text, so that the keys that follow form the whole name and are
        // not added to it.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed[step++]);
        return false;
    });
    wchar_t path[260] = L"";
    EXPECT_EQ(DFL_OpenDataFileDlg(nullptr, parent, nullptr, path, dir_.wpath().c_str()), 0);
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"Second sample", L"First sample", L""}));
}

TEST_F(PreviewTest, TheOpenDialogShowsThePreviewOfTheSelectedFile) {
    WriteSample(L"good.ch");
    QImage shot;
    std::wstring sampleId;
    std::vector<int> blackText;
    std::vector<bool> ticked;
    dtest::Drive([&] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        QWidget* host = fd->window();
        const QString file = QString::fromStdString(dir_.file("good.ch"));
        fd->selectFile(file);
        // Emitted by hand so that the preview is told of the file without a click in the list.
        Q_EMIT fd->currentChanged(file);
        wtest::Settle(60);
        shot = host->grab().toImage();
        HWND hook = nullptr;
        for (HWND h = GetWindow(GetActiveWindow(), GW_CHILD); h && !hook; h = GetWindow(h, GW_HWNDNEXT))
            if (GetDlgItem(h, IDC_DFL_OVERLAY)) hook = h;
        if (hook) {
            // "Overlay mode" is there but unavailable, and looks it: its
            // text is grey where the available "Show all plots" is black.
            for (int id : {IDC_DFL_SHOWALL, IDC_DFL_OVERLAY}) {
                QWidget* box = PLT_GetWindowWidget(GetDlgItem(hook, id));
                // A composite widget passes its focus to an inner one, and that is the one to
                // picture and click.
                box = box->focusProxy() ? box->focusProxy() : box;
                const QImage look = box->grab().toImage();
                int black = 0;
                for (int y = 0; y < look.height(); ++y)
                    for (int x = 0; x < look.width(); ++x)
                        if (qGray(look.pixel(x, y)) < 40) ++black;
                blackText.push_back(black);
                // The click tells an available box from an unavailable one: only the former
                // becomes ticked. The second click puts the box back as it was.
                QTest::mouseClick(box, Qt::LeftButton);
                ticked.push_back(IsDlgButtonChecked(hook, id) == BST_CHECKED);
                QTest::mouseClick(box, Qt::LeftButton);
            }
        }
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    wchar_t path[260] = L"";
    ASSERT_EQ(DFL_OpenDataFileDlg(nullptr, parent, nullptr, path, dir_.wpath().c_str()), 1);
    EXPECT_EQ(std::wstring(path), dir_.wfile(L"good.ch"));
    // Stays empty if the preview controls were not found, so this has to stop the test before the
    // entries are indexed.
    ASSERT_EQ(blackText.size(), 2u);
    // Pixels with a grey value below 40 count as black. Some must be there for the available box
    // and none for the greyed one, without comparing exact pictures, which vary with fonts.
    EXPECT_GT(blackText[0], 10);
    EXPECT_EQ(blackText[1], 0);
    EXPECT_EQ(ticked, (std::vector<bool>{true, false}));
    EXPECT_FALSE(shot.isNull());
    // The dialog lists the test's temporary folder, so the picture is kept
    // for a look but not compared.
    QDir().mkpath(QStringLiteral(VELTAR_TEST_PNG_DIR));
    EXPECT_TRUE(shot.save(QStringLiteral(VELTAR_TEST_PNG_DIR "/datawin_open_preview.png")));
}

}  // namespace

