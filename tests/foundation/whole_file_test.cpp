// Files written whole: through a temporary beside the target that replaces
// it only when every byte reached the disk, never through a link. Also the
// sweep over the program's sources that finds every routine making a file
// and holds it to a test that proves the above, or to a reason why it writes
// in place.
#include "foundation/whole_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ini.h"
#include "foundation/item_list.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "foundation/tree_file.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

std::string Narrow(const wchar_t* path) { return std::string(path, path + std::wcslen(path)); }

TEST(WholeFile, AFillThatFailsLeavesTheTargetAndNoTemporary) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("t.txt"), "old");
    EXPECT_EQ(UTL_SaveWholeFile(dir.wfile(L"t.txt").c_str(), true,
                                [](FILE* f) { return std::fputs("new\n", f) >= 0 && false; }),
              ERROR_WRITE_FAULT);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("t.txt")), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_EQ(UTL_SaveWholeFile(dir.wfile(L"t.txt").c_str(), true, [](FILE* f) { return std::fputs("new\n", f) >= 0; }),
              0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("t.txt")), "new\r\n");
    EXPECT_EQ(UTL_SaveWholeFile(dir.wfile(L"no/such/folder.txt").c_str(), true, [](FILE*) { return true; }),
              ERROR_FILE_NOT_FOUND);
}

// A name of a descriptor the process holds (the temporary of a replacement
// its caller began, a file in memory) is what the caller means to write.
TEST(WholeFile, ADescriptorsNameIsWrittenThroughTheDescriptor) {
    const int fd = memfd_create("whole", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const std::wstring wide(name.begin(), name.end());
    EXPECT_EQ(UTL_SaveWholeFile(wide.c_str(), false, [](FILE* f) { return std::fputs("in memory", f) >= 0; }), 0);
    char back[16] = {};
    EXPECT_EQ(pread(fd, back, sizeof back - 1, 0), 9);
    EXPECT_STREQ(back, "in memory");
    close(fd);
}

TEST(WholeFile, TheRoutineAndTheFoundationsSavesAreWrittenWhole) {
    vtest::ExpectWholeFileWriter("UTL_SaveWholeFile", [](const wchar_t* p) {
        return UTL_SaveWholeFile(p, true, [](FILE* f) { return std::fputs("a line\n", f) >= 0; });
    });

    XmlDocument doc{};
    ASSERT_EQ(XML_AddElement("UTF-8", &doc, nullptr, "Method", "text"), 0);
    vtest::ExpectWholeFileWriter("XML_SaveFile",
                                 [&](const wchar_t* p) { return XML_SaveFile(p, &doc, nullptr, nullptr, nullptr); });
    XML_FreeElements(&doc);

    int ini = INI_Create();
    ASSERT_EQ(INI_SetValue(ini, "Section", "Key", "value", 1), 0);
    vtest::ExpectWholeFileWriter("INI_Save", [&](const wchar_t* p) { return INI_Save(ini, p); });
    INI_Free(&ini);

    StrBufW* wide = UTL_CreateStrBufW(L"wide text\n");
    vtest::ExpectWholeFileWriter("UTL_SaveStrBufW", [&](const wchar_t* p) { return UTL_SaveStrBufW(p, wide); });
    vtest::ExpectWholeFileWriter("UTL_SaveRtfStrBufW", [&](const wchar_t* p) { return UTL_SaveRtfStrBufW(p, wide); });
    UTL_FreeStrBufW(wide);
    StrBufA* narrow = UTL_CreateStrBufA("narrow text\n");
    vtest::ExpectWholeFileWriter("UTL_SaveStrBufA",
                                 [&](const wchar_t* p) { return UTL_SaveStrBufA(Narrow(p).c_str(), narrow); });
    UTL_FreeStrBufA(narrow);
    ByteBuf* bytes = UTL_CreateByteBuf("\x01\x02\n", 3);
    vtest::ExpectWholeFileWriter("UTL_SaveByteBuf",
                                 [&](const wchar_t* p) { return UTL_SaveByteBuf(Narrow(p).c_str(), bytes); });
    UTL_FreeByteBuf(bytes);

    TreeFile* tree = TTC_NewFile();
    ASSERT_EQ(TTC_InitHeader(TTCS_CH, TTC_VERSION, nullptr, nullptr, tree), 0);
    vtest::ExpectWholeFileWriter("TTC_SaveFile", [&](const wchar_t* p) { return TTC_SaveFile(p, tree); });
    TTC_FreeFile(tree);
}

// The list's self test writes "list.log" in the current folder.
TEST(WholeFile, TheListSelfTestsLogReplacesALinkAndFailsOnAFullDisk) {
    vtest::TempDir dir, elsewhere;
    const std::string victim = elsewhere.file("someone else's file");
    vtest::WriteFileBytes(victim, "not yours");
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ASSERT_EQ(symlink(victim.c_str(), "list.log"), 0);
    const int listed = LST_SelfTest();
    const int full = vtest::RunWithFilesThatCannotGrow([] { return LST_SelfTest(); });
    std::filesystem::current_path(old);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(vtest::ReadFileBytes(victim), "not yours");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("list.log"))));
    EXPECT_EQ(full, 0) << "a log the disk could not take was reported as written";
}

// ---- The sweep -------------------------------------------------------------------

// A routine that makes a whole file through the replacement, and the test
// that holds it to ExpectWholeFileWriter or ExpectSavesNeverFollowLinks
// (through `through`, a routine of the test's that calls it). Files of the
// program are named under veltar/src, those of the platform layer and the
// controls library from the top ("platform/...", "vistrel_dll/...").
struct Covered {
    const char* file;
    const char* routine;
    const char* test;  // under tests
    const char* through;
};

const Covered kCovered[] = {
    {"foundation/whole_file.cpp", "UTL_SaveWholeFile", "foundation/whole_file_test.cpp", "UTL_SaveWholeFile"},
    {"foundation/xml.cpp", "XML_SaveFile", "foundation/whole_file_test.cpp", "XML_SaveFile"},
    {"foundation/ini.cpp", "INI_Save", "foundation/whole_file_test.cpp", "INI_Save"},
    {"foundation/str_buf.cpp", "SaveWhole", "foundation/whole_file_test.cpp", "UTL_SaveStrBufA"},
    {"foundation/rtf_bytes.cpp", "UTL_SaveRtfStrBufW", "foundation/whole_file_test.cpp", "UTL_SaveRtfStrBufW"},
    {"foundation/tree_file.cpp", "TTC_SaveFile", "foundation/whole_file_test.cpp", "TTC_SaveFile"},
    {"foundation/item_list.cpp", "LST_SelfTest", "foundation/whole_file_test.cpp", "LST_SelfTest"},
    {"foundation/ui/layout.cpp", "GUI_SaveRichEdit", "foundation/ui/layout_test.cpp", "GUI_SaveRichEdit"},
    {"runtime/settings.cpp", "SET_SaveIniFile", "runtime/settings_test.cpp", "SET_SaveGlobal"},
    {"devices/comm_log.cpp", "COM_TraceSave", "devices/comm_log_test.cpp", "COM_TraceSave"},
    {"model/method.cpp", "MTH_SaveXmlDocument", "model/method_test.cpp", "MTH_Save"},
    {"model/data_file.cpp", "SaveReplacing", "model/data_file_test.cpp", "CH_WriteFile"},
    {"model/data_file.cpp", "CH_WriteStatus", "model/data_file_test.cpp", "CH_WriteStatus"},
    {"services/user_accounts.cpp", "WriteReplacing", "services/user_accounts_test.cpp", "USR_SaveDb"},
    {"services/mat_tree.cpp", "MAT_WriteFile", "services/mat_tree_test.cpp", "MAT_WriteFile"},
    {"services/aia_export.cpp", "EXP_WriteAiaNetcdf", "services/aia_export_test.cpp", "EXP_WriteAiaNetcdf"},
    {"services/text_export.cpp", "EXP_WriteInfoText", "services/text_export_test.cpp", "EXP_WriteInfoText"},
    {"services/text_export.cpp", "EXP_WriteTwoColumnText", "services/text_export_test.cpp", "EXP_WriteTwoColumnText"},
    {"services/text_export.cpp", "EXP_WriteMultiChannelText", "services/text_export_test.cpp", "EXP_WriteChrText"},
    {"services/csw_export.cpp", "EXP_WriteCswTextFile", "services/csw_export_test.cpp", "EXP_WriteCswText"},
    {"services/csw_export.cpp", "EXP_WriteCswRawFile", "services/csw_export_test.cpp", "EXP_WriteCswRaw"},
    {"datawin/absorbance_validation.cpp", "SVT_WriteZelmFile", "datawin/absorbance_validation_test.cpp",
     "SVT_WriteZelmFile"},
    {"datawin/timing_tools.cpp", "SVT_WriteFulcroFile", "datawin/timing_tools_test.cpp", "SVT_WriteFulcroFile"},
    {"drivers/virtual/pressure_gauge.cpp", "BRV_SaveReportFile", "drivers/gauge/ui/gauge_panel_test.cpp",
     "BRV_SaveReportFile"},
    {"drivers/ccd/ccd_scan.cpp", "MOLA_ExportScan", "drivers/ccd/ccd_saves_test.cpp", "MOLA_ExportScan"},
    {"drivers/ccd/vrelm_dad_scan_export.cpp", "VRELMDAD_ExportScanText", "drivers/ccd/ccd_saves_test.cpp",
     "VRELMDAD_ExportScanText"},
    {"drivers/ccd/vrelm_ccd.cpp", "VRELMCCD_ExportScanText", "drivers/ccd/ccd_saves_test.cpp", "VRELMCCD_ExportScanText"},
    {"drivers/ccd/ccd_tester_record.cpp", "CCDT_ExportScan", "drivers/ccd/ccd_saves_test.cpp", "CCDT_ExportScan"},
    {"drivers/frame_a/nvda7000_record.cpp", "NVDA_SaveScanText", "drivers/frame_a/frame_a_saves_test.cpp",
     "NVDA_SaveScanText"},
    {"drivers/frame_a/adet_record.cpp", "ADET_ExportScan", "drivers/frame_a/frame_a_saves_test.cpp", "ADET_ExportScan"},
    {"drivers/frame_b/nvp7000_learn.cpp", "NVP_SaveLearnTableFile", "drivers/frame_b/frame_b_saves_test.cpp",
     "NVP_SaveLearnTableFile"},
    {"drivers/frame_b/nvd7000_scan.cpp", "NVD_ExportScan", "drivers/frame_b/frame_b_saves_test.cpp", "NVD_ExportScan"},
    {"drivers/hash/dunok02.cpp", "DUNOK02_ExportScan", "drivers/hash/hash_saves_test.cpp", "DUNOK02_ExportScan"},
    {"drivers/meters/rf10axl.cpp", "RF10AXL_ExportScan", "drivers/meters/meters_saves_test.cpp", "RF10AXL_ExportScan"},
    {"drivers/meters/diag_log.cpp", "DIAG_Dump", "drivers/meters/diag_log_test.cpp", "DIAG_Dump"},
    {"drivers/ri/ri_record.cpp", "DUNOKRI_ExportScanText", "drivers/ri/ri_saves_test.cpp", "DUNOKRI_ExportScanText"},
    {"platform/core/serial.cpp", "WriteIni", "platform/core/serial_test.cpp", "PLT_ResolveComPort"},
    {"platform/gui/emf_dc.cpp", "OpenReplacement", "platform/gui/emf_files_test.cpp", "CreateEnhMetaFileW"},
    {"platform/gui/emf_dc.cpp", "CreateEnhMetaFileW", "platform/gui/emf_files_test.cpp", "CreateEnhMetaFileW"},
    {"platform/gui/emf_dc.cpp", "CopyEnhMetaFileW", "platform/gui/emf_files_test.cpp", "CopyEnhMetaFileW"},
    {"platform/gui/print/print_job.cpp", "StartDoc", "platform/gui/print_files_test.cpp", "StartDocW"},
    {"vistrel_dll/src/graph_output.cpp", "GRAPH_ExportEmf", "vistrel_dll/graph_export_files_test.cpp",
     "VSLM_GRAPH_EXPORTEMF"},
};

// A routine that opens a file for writing in place, and why that is right.
struct InPlace {
    const char* file;
    const char* routine;
    const char* why;
};

const InPlace kInPlace[] = {
    {"foundation/whole_file.cpp", "Open", "a device, a pipe or a descriptor's name, which renaming would not write"},
    {"services/mat_tree.cpp", "MAT_WriteFile", "a device or pipe at the target"},
    {"model/data_file.cpp", "CH_WriteStatus", "the open temporary of its own replacement"},
    {"foundation/tree_file.cpp", "OpenPath", "appends items to an existing container (and reads)"},
    {"foundation/paths.cpp", "CopyToNewFile", "creates a new name only (O_EXCL), never an existing file or link"},
    {"model/audit_trail.cpp", "TrailFileLock",
     "the shared trail file opened to be locked and cut back after a failed append (created empty when missing)"},
    {"model/audit_trail.cpp", "FlushLocked", "appends entries to the trail"},
    {"foundation/rotating_log.cpp", "StartFile", "a log that grows while the program runs"},
    {"foundation/rotating_log.cpp", "Append", "a log that grows while the program runs"},
    {"foundation/msg_queue.cpp", "OpenLog", "a log that grows while the program runs"},
    {"foundation/str_buf.cpp", "VAppendToFile", "appends a debugging line"},
    {"foundation/arrays.cpp", "UTL_LogInterpolPoint", "appends a debugging line"},
    {"drivers/virtual/resistor_tester.cpp", "TestThread", "raw values recorded while the test runs"},
    {"drivers/common/drv_record.cpp", "DRV_OpenRecordFile", "the recorders that append rows during a run (every driver's)"},
    {"platform/core/file_replace.cpp", "CreateTemporaryBeside",
     "creates the replacement's temporary file, a new name only (O_EXCL), never through a link"},
    {"platform/core/file_replace.cpp", "RenameWithoutReplacing",
     "claims a new name only (O_EXCL, never through a link), for the rename that then replaces the claim"},
    {"platform/core/text_file.cpp", "PLT_fopen", "the C runtime's fopen itself, whose callers are swept"},
    {"platform/core/text_file.cpp", "PLT_wfopen", "the C runtime's fopen itself, whose callers are swept"},
    {"platform/core/locale.cpp", "KeepStandardFdsOpen", "/dev/null in place of a standard descriptor the process lacks"},
    {"platform/core/serial.cpp", "MapLinesFile", "a port's line states, a small file that processes share in memory"},
    {"platform/core/serial.cpp", "OpenDevice", "a serial port's device"},
    {"platform/core/serial.cpp", "IsRealUart", "a serial port's device, asked whether a UART is behind it"},
    {"platform/gui/emf_dc.cpp", "OpenReplacement", "the open temporary of its own replacement, by its descriptor's name"},
    {"platform/gui/print/print_job.cpp", "StartDoc", "the open temporary of its own replacement, by its descriptor's name"},
    {"platform/gui/print/cdlg_print.cpp", "MakePrinter",
     "names the file the print dialog proposes; the document is written by StartDoc through a replacement"},
};

// The routine a line at column 0 begins the definition of ("" for none):
// the name before its first parenthesis; for a class defined there, whose
// member functions follow indented, the class's name.
std::string DefinedRoutine(const std::string& line) {
    if (line.empty() || !(std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_')) return "";
    static const std::regex kClass(R"(^(class|struct)\s+(\w+)[^;]*\{\s*$)");
    std::smatch named;
    if ((line.rfind("class ", 0) == 0 || line.rfind("struct ", 0) == 0) && std::regex_search(line, named, kClass))
        return named[2];
    for (const char* word : {"return", "namespace", "struct", "class", "enum", "using", "typedef", "template", "extern",
                             "static_assert", "#"})
        if (line.rfind(word, 0) == 0) return "";
    const size_t paren = line.find('(');
    if (paren == std::string::npos) return "";
    size_t end = paren;
    while (end > 0 && line[end - 1] == ' ') --end;
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '_')) --begin;
    return line.substr(begin, end - begin);
}

bool Has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The ways a routine opens a file to write it in place.
bool OpensInPlace(const std::string& code, const std::string& statement) {
    static const std::regex kModes[] = {
        std::regex(R"(\b(PLT_w?)?fopen\s*\(.*,\s*L?"(w|a|r\+))"),
        std::regex(R"(\b(PLT_w?)?fopen\s*\([^,]*,\s*(?!L?")[A-Za-z_])"),  // a mode chosen elsewhere
        std::regex(R"(\b(std::)?f?open(at)?\s*\(.*O_(WRONLY|RDWR|CREAT|TRUNC|APPEND))"),
        std::regex(R"(std::o?fstream|\bcreat\s*\(|\bfreopen\s*\()"),
    };
    if (Has(code, "open") || Has(code, "fstream") || Has(code, "creat"))
        for (const std::regex& r : kModes)
            if (std::regex_search(code, r)) return true;
    static const std::regex kCreate(R"(CreateFileW?\s*\(.*(CREATE_ALWAYS|CREATE_NEW|OPEN_ALWAYS|TRUNCATE_EXISTING))");
    if (Has(code, "CreateFile") && std::regex_search(statement, kCreate)) return true;
    // Qt's writers, which open the file they are named themselves (the
    // platform layer's).
    static const std::regex kQt(
        R"(setOutputFileName\s*\(|\bQSaveFile\b|\bQPdfWriter\b|(QIODevice|QFile)::(WriteOnly|ReadWrite|Append)|\.save\s*\(\s*[^)\s])");
    return (Has(code, "setOutputFileName") || Has(code, "QSaveFile") || Has(code, "QPdfWriter") ||
            Has(code, "::WriteOnly") || Has(code, "::ReadWrite") || Has(code, "::Append") || Has(code, ".save")) &&
           std::regex_search(code, kQt);
}

// The ways a routine writes a whole file through a replacement: its own, one
// it is handed to begin, or the metafile calls', which write a named file so.
bool Replaces(const std::string& code) {
    static const std::regex kReplace(
        R"(UTL_SaveWholeFile\s*\(|\b(PltReplaceFile|ExportFile|WholeFile)\s+\w+\s*;|\bPltReplaceFile\s*&\s*\w+|)"
        R"(make_unique<(PltReplaceFile|WholeFile)>)");
    static const std::regex kMetafile(R"(\b(CreateEnhMetaFileW|CopyEnhMetaFileW)\s*\()");
    return ((Has(code, "WholeFile") || Has(code, "ReplaceFile") || Has(code, "ExportFile")) &&
            std::regex_search(code, kReplace)) ||
           (Has(code, "EnhMetaFileW") && std::regex_search(code, kMetafile));
}

TEST(WholeFileSweep, EveryRoutineThatMakesAFileIsCoveredOrWritesInPlaceForAReason) {
    // "<root>/tests/fixtures/<area>"
    const std::filesystem::path root = std::filesystem::path(vtest::FixturesDir("none")).parent_path().parent_path().parent_path();
    const std::filesystem::path src = root / "veltar" / "src";
    const std::filesystem::path tests = root / "tests";
    std::set<std::string> covered, inPlace, seenCovered, seenInPlace;
    for (const Covered& c : kCovered) covered.insert(std::string(c.file) + " " + c.routine);
    for (const InPlace& p : kInPlace) inPlace.insert(std::string(p.file) + " " + p.routine);
    // The program's sources by their path under veltar/src, the platform
    // layer's and the controls library's from the top.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> sources;
    for (const std::filesystem::path& folder : {src, root / "platform", root / "vistrel_dll"}) {
        const std::filesystem::path base = folder == src ? src : root;
        int inFolder = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() == ".cpp") {
                sources.emplace_back(entry.path(), entry.path().lexically_relative(base));
                ++inFolder;
            }
        EXPECT_GT(inFolder, 10) << "the sources were not found at " << folder;
    }
    int files = 0;
    for (const auto& [path, relative] : sources) {
        ++files;
        const std::string rel = relative.generic_string();
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::string routine;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (const std::string defined = DefinedRoutine(lines[i]); !defined.empty()) routine = defined;
            const std::string code = lines[i].substr(0, lines[i].find("//"));
            std::string statement = code;
            for (size_t k = i + 1; k < lines.size() && k < i + 3; ++k) statement += " " + lines[k];
            const std::string key = rel + " " + routine;
            const std::string where = rel + ":" + std::to_string(i + 1) + " (" + routine + ")";
            if (Replaces(code)) {
                EXPECT_TRUE(covered.count(key)) << where << " writes a whole file with no test on the covered list";
                seenCovered.insert(key);
            } else if (OpensInPlace(code, statement)) {
                EXPECT_TRUE(inPlace.count(key))
                    << where << " opens a file to write it in place: write it whole through UTL_SaveWholeFile, or "
                    << "say why it may not be";
                seenInPlace.insert(key);
            }
        }
    }
    EXPECT_GT(files, 100) << "the sources were not found at " << src;
    for (const std::string& key : covered) EXPECT_TRUE(seenCovered.count(key)) << key << " is listed but writes nothing";
    for (const std::string& key : inPlace) EXPECT_TRUE(seenInPlace.count(key)) << key << " is listed but writes nothing";
    // The covered list holds only what a test proves.
    for (const Covered& c : kCovered) {
        std::ifstream in(tests / c.test);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(Has(text.str(), c.through)) << c.test << " does not call " << c.through;
        EXPECT_TRUE(Has(text.str(), "ExpectWholeFileWriter") || Has(text.str(), "ExpectSavesNeverFollowLinks") ||
                    Has(text.str(), "RunWithFilesThatCannotGrow"))
            << c.test << " proves nothing of " << c.routine;
    }
}

}  // namespace
