// Export and import from the data window's File menu: each file type chosen
// by the save dialog's filter is written through its own writer with the
// options of its dialog variant, the options dialog's variants set and lock
// their boxes, and text and CSV files come back in as one record.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

#include "datawin/data_window.h"
#include "datawin/export_dialog.h"
#include "datawin_support.h"
#include "platform/gui/dialog_driver.h"
#include "services/aia_export.h"
#include "services/csw_export.h"
#include "services/mat_tree.h"
#include "services/text_export.h"
#include "services/text_import.h"
#include "support/reference_image.h"
#include "veltar/resources/datawin_res.h"

namespace {

using dwtest::Record;

class ExportTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        DEXP_ResetRemembered();
        CH_InitSet(&set_);
        dwtest::FillSample(rec_.get());
    }
    void TearDown() override {
        CH_FreeSet(&set_);
        DEXP_ResetRemembered();
        DataWinTest::TearDown();
    }
    // Answers the next file dialog: the filter (from 1) and the names in the
    // test folder, or cancels for none.
    void AnswerFile(int filter, const QString& names) {
        auto seen = std::make_shared<int>(0);
        const QString folder = QString::fromStdWString(dir_.wpath());
        dtest::Drive([=] {
            auto* fd = dtest::Modal<QFileDialog>();
            if (!fd || !fd->isVisible() || ++*seen < 3) return false;
            if (names.isEmpty()) {
                fd->reject();
                return true;
            }
            if (filter > 0 && filter <= fd->nameFilters().size()) fd->selectNameFilter(fd->nameFilters()[filter - 1]);
            fd->setDirectory(folder);
            fd->selectFile(names);
            if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(names);
            static_cast<QDialog*>(fd)->accept();
            return true;
        });
    }
    // Answers the options dialog: step, then OK (or Cancel).
    void AnswerOptions(const wchar_t* tag, std::function<void(HWND)> step, bool ok = true) {
        const std::wstring title = std::wstring(L"Export data into ") + tag + L" file";
        dwtest::OnDialog(title.c_str(), [step, ok](HWND h) {
            if (step) step(h);
            SendMessageW(h, WM_COMMAND, ok ? 35 : IDCANCEL, 0);
        });
    }
    // A text file without its first line when that is a dated comment, with
    // its own path written as shown.
    static std::string Comparable(const std::string& path, const std::string& shown) {
        std::string bytes = dwtest::ReadBytes(path);
        if (bytes.rfind("# ", 0) == 0) bytes.erase(0, bytes.find('\n') + 1);
        for (size_t at = bytes.find(path); at != std::string::npos; at = bytes.find(path, at + shown.size()))
            bytes.replace(at, path.size(), shown);
        return bytes;
    }
    Record rec_;
    DataSet set_{};
};

// Each type and the writer call it must match; the dialog's default options.
struct TypeCase {
    int filter;
    const char* name;
    const wchar_t* options;  // the dialog's tag, null for none
    std::function<int(const wchar_t*, const MeasData*)> write;
};

TEST_F(ExportTest, EachFilterIndexWritesThroughItsOwnWriter) {
    const std::vector<TypeCase> cases = {
        {1, "info.txt", L"TXT", [](const wchar_t* p, const MeasData* m) { return EXP_WriteInfoText(p, m, 0, 0); }},
        {2, "two.txt", L"SIMPLE TXT", [](const wchar_t* p, const MeasData* m) { return EXP_WriteTwoColumnText(p, m, 0, 0, L'\t'); }},
        {3, "csw.txt", L"CSW/Clarity TXT", [](const wchar_t* p, const MeasData* m) { return EXP_WriteCswText(p, m, 0, 0); }},
        {4, "csw.raw", L"CSW (v1.7) RAW", [](const wchar_t* p, const MeasData* m) { return EXP_WriteCswRaw(p, m); }},
        {5, "all.mat", nullptr, [](const wchar_t* p, const MeasData* m) { return EXP_WriteMatFile(p, m); }},
        {6, "aia.cdf", L"AIA NETCDF", [](const wchar_t* p, const MeasData* m) { return EXP_WriteAiaNetcdf(p, m, 0, 0); }},
        {7, "multi.chr", L"CHR TXT", [](const wchar_t* p, const MeasData* m) { return EXP_WriteChrText(p, m, 0, 0, 0); }},
        {8, "plots.mat", nullptr, [](const wchar_t* p, const MeasData* m) { return EXP_WriteMatPlots(p, m); }},
        {9, "two.csv", L"SIMPLE TXT", [](const wchar_t* p, const MeasData* m) { return EXP_WriteTwoColumnText(p, m, 0, 0, L';'); }},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerFile(c.filter, QString::fromUtf8(c.name));
        if (c.options) AnswerOptions(c.options, nullptr);
        uitest::Boxes().clear();
        ASSERT_EQ(DEXP_ExportData(nullptr, parent, rec_.get()), 1);
        ASSERT_EQ(uitest::Boxes().size(), 1u);
        const std::wstring path = dir_.wfile(PLT_Utf8ToWide(c.name).c_str());
        EXPECT_EQ(uitest::Boxes().back().text, L"Data was exported to: \"" + path + L"\".");
        // The same writer called directly on the record as the dialog left it.
        const std::string expected = dir_.file((std::string("direct_") + c.name).c_str());
        ASSERT_EQ(c.write(PLT_Utf8ToWide(expected.c_str()).c_str(), rec_.get()), 0);
        if (c.filter == 5 || c.filter == 6 || c.filter == 8) {  // binary, with the time of writing
            EXPECT_EQ(dwtest::ReadBytes(dir_.file(c.name)).size(), dwtest::ReadBytes(expected).size());
        } else {
            EXPECT_EQ(Comparable(dir_.file(c.name), dir_.file(c.name)), Comparable(expected, dir_.file(c.name)));
        }
    }
    // The two-column CSV reads back through the importer: the first plot only.
    MeasData back{};  // the importer fills it afresh
    ASSERT_EQ(IMP_LoadTextFile(dir_.wfile(L"two.csv").c_str(), &back, 0), 0);
    ASSERT_EQ(back.plotSet.plotCount, 1u);
    EXPECT_EQ(back.plotSet.plots[0].count, rec_->plotSet.plots[0].count);
    EXPECT_NEAR(back.plotSet.plots[0].y[200], rec_->plotSet.plots[0].y[200], 1e-3);
    CH_Free(&back);
    // The MAT files start with the level 5 header text, the AIA file is netCDF.
    EXPECT_EQ(dwtest::ReadBytes(dir_.file("all.mat")).substr(0, 6), "MATLAB");
    EXPECT_EQ(dwtest::ReadBytes(dir_.file("aia.cdf")).substr(0, 3), "CDF");
}

// A name typed without an extension gets the chosen type's: the type picked
// with the keys in the dialog's type list, the name typed and Enter pressed.
TEST_F(ExportTest, ATypedNameWithoutExtensionGetsTheChosenTypesExtension) {
    const struct {
        int filter;
        const wchar_t* options;
        const char* extension;
    } cases[] = {
        {1, L"TXT", "txt"},        {2, L"SIMPLE TXT", "txt"}, {3, L"CSW/Clarity TXT", "txt"},
        {4, L"CSW (v1.7) RAW", "raw"}, {5, nullptr, "mat"},   {6, L"AIA NETCDF", "cdf"},
        {7, L"CHR TXT", "chr"},    {8, nullptr, "mat"},       {9, L"SIMPLE TXT", "csv"},
    };
    const QString folder = QString::fromStdWString(dir_.wpath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const std::string name = "typed" + std::to_string(c.filter);
        auto seen = std::make_shared<int>(0);
        dtest::Drive([=] {
            auto* fd = dtest::Modal<QFileDialog>();
            if (!fd || !fd->isVisible() || ++*seen < 3) return false;
            fd->setDirectory(folder);
            auto* types = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!types || !edit) return false;
            types->setFocus();
            QTest::keyClick(types, Qt::Key_Home);
            for (int i = 1; i < c.filter; ++i) QTest::keyClick(types, Qt::Key_Down);
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, QString::fromStdString(name));
            QTest::keyClick(edit, Qt::Key_Return);
            return true;
        });
        if (c.options) AnswerOptions(c.options, nullptr);
        uitest::Boxes().clear();
        ASSERT_EQ(DEXP_ExportData(nullptr, parent, rec_.get()), 1);
        const std::string file = name + "." + c.extension;
        EXPECT_TRUE(std::filesystem::exists(dir_.file(file.c_str()))) << file;
        ASSERT_EQ(uitest::Boxes().size(), 1u);
        EXPECT_EQ(uitest::Boxes().back().text,
                  L"Data was exported to: \"" + dir_.wfile(PLT_Utf8ToWide(file.c_str()).c_str()) + L"\".");
    }
}

// The options dialog's group captions read as written: a question keeps its
// question mark and gets no colon after it.
TEST_F(ExportTest, GroupCaptionsEndingInPunctuationGetNoColon) {
    std::vector<std::wstring> groups;
    AnswerFile(1, QStringLiteral("groups.txt"));
    AnswerOptions(L"TXT", [&](HWND h) {
        for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if ((GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX) {
                wchar_t text[64] = {};
                GetWindowTextW(c, text, 64);
                groups.push_back(text);
            }
    });
    ASSERT_EQ(DEXP_ExportData(nullptr, parent, rec_.get()), 1);
    EXPECT_EQ(groups, (std::vector<std::wstring>{L"What to export?", L"How to export?"}));
}

TEST_F(ExportTest, SimpleVariantExportsOnlyTheChosenPlotAtTheChosenRate) {
    rec_->exportRate = 0;  // a stored rate of 0 shows 10
    std::wstring shownRate;
    AnswerFile(2, QStringLiteral("rate.txt"));
    AnswerOptions(L"SIMPLE TXT", [&](HWND h) {
        wchar_t text[32] = L"";
        GetDlgItemTextW(h, 24, text, 32);
        shownRate = text;
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, 12)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(h, 17)));
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(h, 18)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, 32)));
        SendMessageW(GetDlgItem(h, 18), LB_SETCURSEL, 2, 0);
        SendMessageW(h, WM_COMMAND, 23, 0);  // Sampling rate ticked
        SetDlgItemTextW(h, 24, L"2.0");
        EXPECT_TRUE(vtest::MatchesReference(dwtest::Picture(h), "datawin/dialog_export_simple",
                                            {.perChannel = 40, .badFraction = 0.02}));
    });
    ASSERT_EQ(DEXP_ExportData(nullptr, parent, rec_.get()), 1);
    EXPECT_EQ(shownRate, L"10.0");
    EXPECT_EQ(rec_->exportRateOn, 1);
    EXPECT_DOUBLE_EQ(rec_->exportRate, 2.0);
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ((rec_->plotSet.plots[i].flags & CH_EXPORT_SELECTED) != 0, i == 2) << i;
    const std::string expected = dir_.file("direct.txt");
    ASSERT_EQ(EXP_WriteTwoColumnText(PLT_Utf8ToWide(expected.c_str()).c_str(), rec_.get(), 0, 1.0 / 2.0 / 60.0, L'\t'), 0);
    EXPECT_EQ(Comparable(dir_.file("rate.txt"), "out"), Comparable(expected, "out"));

}

TEST_F(ExportTest, TxtVariantPictureAndCancelledOptionsWriteNothing) {
    AnswerFile(1, QStringLiteral("cancelled.txt"));
    AnswerOptions(
        L"TXT",
        [](HWND h) {
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, 12)));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, 15)));
            EXPECT_EQ(SendMessageW(GetDlgItem(h, 17), LB_GETSELCOUNT, 0, 0), 3);
            EXPECT_EQ(IsDlgButtonChecked(h, 19), static_cast<UINT>(BST_CHECKED));
            EXPECT_TRUE(vtest::MatchesReference(dwtest::Picture(h), "datawin/dialog_export_txt",
                                                {.perChannel = 40, .badFraction = 0.02}));
        },
        false);
    uitest::Boxes().clear();
    EXPECT_EQ(DEXP_ExportData(nullptr, parent, rec_.get()), 0);
    EXPECT_TRUE(uitest::Boxes().empty());
    EXPECT_EQ(GetFileAttributesW(dir_.wfile(L"cancelled.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ExportTest, AWriterFailureIsReportedAndNothingIsClaimed) {
    // The folder the dialog took goes before the file is written (the save
    // dialog itself refuses a folder that is not there).
    std::filesystem::create_directories(dir_.file("gone"));
    AnswerFile(9, QStringLiteral("gone/x.csv"));
    AnswerOptions(L"SIMPLE TXT", [this](HWND) { std::filesystem::remove_all(dir_.file("gone")); });
    uitest::Boxes().clear();
    EXPECT_EQ(DEXP_ExportData(nullptr, parent, rec_.get()), 0);
    ASSERT_FALSE(uitest::Boxes().empty());
    EXPECT_EQ(uitest::Boxes().back().text, L"Error exporting file " + dir_.wpath() + L"/gone/x.csv.");
}

TEST_F(ExportTest, SeveralTextFilesImportAsOneRecord) {
    rec_->exportSel.plots = CH_EXPORT_SELECTED;
    rec_->plotSet.plots[1].flags |= CH_EXPORT_SELECTED;
    ASSERT_EQ(EXP_WriteTwoColumnText(dir_.wfile(L"a.csv").c_str(), rec_.get(), 1, 0, L';'), 0);
    ASSERT_EQ(EXP_WriteTwoColumnText(dir_.wfile(L"b.txt").c_str(), rec_.get(), 1, 0, L'\t'), 0);
    AnswerFile(1, QStringLiteral("\"a.csv\" \"b.txt\""));
    ASSERT_EQ(DEXP_ImportData(nullptr, parent, &set_), 1) << (uitest::Boxes().empty() ? L"" : uitest::Boxes().back().text);
    ASSERT_EQ(CH_GetSetCount(&set_), 1u);
    EXPECT_EQ(CH_GetFromSet(&set_, 0)->plotSet.plotCount, 2u);

    // A file with no numeric lines adds no plot: the record holds a.csv's.
    {
        FILE* f = std::fopen(dir_.file("words.txt").c_str(), "w");
        std::fputs("alpha;beta\ngamma;delta\n", f);
        std::fclose(f);
    }
    AnswerFile(1, QStringLiteral("\"a.csv\" \"words.txt\""));
    EXPECT_EQ(DEXP_ImportData(nullptr, parent, &set_), 1);
    ASSERT_EQ(CH_GetSetCount(&set_), 2u);
    EXPECT_EQ(CH_GetFromSet(&set_, 1)->plotSet.plotCount, 1u);
    // Cancelled: nothing added.
    AnswerFile(1, QString());
    EXPECT_EQ(DEXP_ImportData(nullptr, parent, &set_), 0);
    EXPECT_EQ(CH_GetSetCount(&set_), 2u);
    EXPECT_EQ(DEXP_ImportData(nullptr, parent, nullptr), 0);
}

}  // namespace
