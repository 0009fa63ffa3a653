// The data window's dialogs run modally on real records, answered by clicks
// and typing from inside their loops: the note, the data-information report
// and its clipboard copy, the offset dialog, graph settings with offset and
// scale, and "Plots selection". Each is kept as a picture and compared with
// its reference.
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <string>
#include <vector>

#include "datawin/dw_dialogs.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "datawin_support.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/property_values.h"
#include "foundation/str_buf.h"
#include "foundation/ui/valid_edit.h"
#include "support/reference_image.h"
#include "support/window_fit.h"

namespace {

using dwtest::Click;
using dwtest::OnDialog;
using dwtest::Picture;
using dwtest::Record;

const vtest::ImageTolerance kLoose{.perChannel = 40, .badFraction = 0.01};

// Gives each test a filled sample record with a known note and path. The dialogs get a pointer to
// this record and change it directly, so the tests read their results from rec_.
class DialogsTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        dwtest::FillSample(rec_.get());
        std::wcscpy(rec_->analysis.Note, L"Old note");
        std::wcscpy(rec_->path, L"/data/sample.ch");
    }
    // Returns only after the dialog has ended, so the OnDialog handler that answers it has to be
    // registered before this call. The result is the value the dialog ended with.
    INT_PTR Run(int id, DLGPROC proc, LPARAM param) {
        return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(id), parent, proc, param);
    }
    Record rec_;
};

TEST_F(DialogsTest, NoteIsEditedAndMarksTheRecordModified) {
    QImage shot;
    OnDialog(L"Make a note", [&](HWND d) {
        shot = Picture(d);
        SetDlgItemTextW(d, 11, L"Column changed");
        Click(d, 12);
    });
    // The result is 0 here, so the outcome has to be read from the note and the modified flag.
    EXPECT_EQ(Run(IDD_DW_NOTE, DW_NoteDlgProc, reinterpret_cast<LPARAM>(rec_.get())), 0);
    EXPECT_STREQ(rec_->analysis.Note, L"Column changed");
    EXPECT_EQ(rec_->modified, 1);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_note", kLoose));
    // The first run left the flag at 1. Without this reset the check after Cancel could not tell
    // whether the second run had set it.
    rec_->modified = 0;
    OnDialog(L"Make a note", [&](HWND d) { Click(d, IDCANCEL); });
    Run(IDD_DW_NOTE, DW_NoteDlgProc, reinterpret_cast<LPARAM>(rec_.get()));
    EXPECT_EQ(rec_->modified, 0);
}

TEST_F(DialogsTest, DataInformationReportAndClipboard) {
    // A device whose label equals its model, with a hidden start-up key, a
    // byte block of 40 bytes and an ordinary double.
    dwtest::SetDevices(rec_.get(), 1);
    DevSnapshot& s = rec_->devices[0];
    // This mask is what the report prints as "Detector". Because label and model are both ZX10,
    // the heading is expected to show the name once.
    s.model = 1;
    std::wcscpy(s.label, L"ZX10");
    // Four texts, each with its own zero, and one more zero from the literal that ends the list.
    // wcscpy would stop after ZX10, so the whole array is copied by size.
    const wchar_t id[] = L"ZX10\0B\0fw2\0SN7\0";
    std::memcpy(s.id, id, sizeof id);
    std::wcscpy(s.cid, L"/dev/ttyS0: 9600");
    s.tdelay = 200;
    s.propertyCount = 3;
    s.properties = static_cast<ParamRecord*>(std::calloc(3, sizeof(ParamRecord)));
    DEV_InitParam(&s.properties[0], L"i_lamp", L"", L"", DPF_RECORDED, DVT_BOOL);
    DEV_InitParam(&s.properties[1], L"Block", L"", L"", DPF_RECORDED, DVT_BLOB);
    // Forty bytes are more than the report prints. It shows 32 of them as 64 hex digits, AB
    // followed by 62 zeros, then dots and the full length 40.
    s.properties[1].val.blob.len = 40;
    s.properties[1].val.blob.data = std::calloc(40, 1);
    static_cast<unsigned char*>(s.properties[1].val.blob.data)[0] = 0xAB;
    DEV_InitParam(&s.properties[2], L"Wavelength", L"", L"nm", DPF_RECORDED, DVT_DOUBLE);
    s.properties[2].val.d = 254.0;
    // A zero analysis time makes the report leave that line out, while the pause of 1.5 is printed
    // with four decimals.
    rec_->analysisTime = 0;
    rec_->pauseTime = 1.5;

    std::wstring text = DW_BuildDataInfoText(rec_.get());
    EXPECT_NE(text.find(L"========================= Method =========================\r\n\r\n  Name:\tGradient 5-95\r\n"),
              std::wstring::npos);
    EXPECT_EQ(text.find(L"Analysis time"), std::wstring::npos);
    EXPECT_NE(text.find(L"  Pause time [min]:\t1.5000\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"  Detector: \"ZX10\" (type: B, fw: fw2, sn: SN7)\r\n\r\n"), std::wstring::npos) << text;
    // The interval of 200 ms gives 1000 / 200 = 5.0 Hz.
    EXPECT_NE(text.find(L"    Samp. interval [ms]:\t200   (5.0 Hz)\r\n"), std::wstring::npos);
    EXPECT_EQ(text.find(L"i_lamp"), std::wstring::npos);
    EXPECT_NE(text.find(L"    Block:\t 'AB" + std::wstring(62, L'0') + L"...' (40)\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"    Wavelength [nm]:\t254\r\n"), std::wstring::npos);
    // The rate of a plot comes from its points and its length: 601 points over 6 min, which is 360
    // s, are about 1.7 per second.
    EXPECT_NE(text.find(L"  Absorbance:\tabsorbance [mAU]   (601; 6.000 min; 1.7 Hz)\r\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"\r\n  Marks:\t7\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"  Actual path: /data/sample.ch\r\n"), std::wstring::npos);

    QImage shot;
    std::wstring copied;
    // The start values are chosen to fail the checks after the dialog: start and end of the
    // selection differ and the first line is -1, so a message left unanswered is noticed.
    DWORD selStart = 1, selEnd = 0;
    LRESULT firstLine = -1;
    HWND focus = nullptr;
    OnDialog(L"Data information", [&](HWND d) {
        // It opens at the top of the report, nothing selected, the focus on OK.
        SendDlgItemMessageW(d, 11, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
        firstLine = SendDlgItemMessageW(d, 11, EM_GETFIRSTVISIBLELINE, 0, 0);
        // The window is gone when the checks run, so the comparison is made here and its outcome
        // is kept as a null or non-null handle.
        focus = GetFocus() == GetDlgItem(d, 13) ? GetFocus() : nullptr;
        shot = Picture(d);
        Click(d, 12);
        if (OpenClipboard(nullptr)) {
            HANDLE h = GetClipboardData(CF_UNICODETEXT);
            // The memory belongs to the clipboard, so the text is copied into the string before
            // the clipboard is closed. If opening it fails, the string stays empty and the
            // comparison with the report text fails.
            if (h != nullptr) copied = static_cast<const wchar_t*>(GlobalLock(h));
            CloseClipboard();
        }
        // The window refuses to shrink below 450 x 200.
        SetWindowPos(d, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
        RECT r{};
        GetWindowRect(d, &r);
        EXPECT_GE(r.right - r.left, 450);
        EXPECT_GE(r.bottom - r.top, 200);
        Click(d, 13);
    });
    EXPECT_EQ(Run(IDD_DW_DATAINFO, DW_DataInfoDlgProc, reinterpret_cast<LPARAM>(rec_.get())), 0);
    EXPECT_EQ(copied, text);
    EXPECT_EQ(selStart, selEnd);
    EXPECT_EQ(firstLine, 0);
    EXPECT_NE(focus, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_data_information", kLoose));
}

// Every information table of every driver, as the record of a run keeps it:
// one device per driver, one property per table, three rows of short
// values (numbers, list items, texts) under the long headings.
struct DriverTables {
    std::vector<std::string> drivers;
    std::vector<std::vector<std::wstring>> labels;  // per driver, its tables' names
};

// Builds a table block the way its description lays it out: rows of rowSize bytes back to back,
// cells in column order without gaps. Row 2 of a table with 20-byte rows thus starts at byte 40.
// Bytes that no cell value fills stay zero.
void FillRows(const InfoTableDesc& d, std::vector<unsigned char>* block) {
    const uint32_t rows = 3;
    block->assign(static_cast<size_t>(rows) * d.rowSize, 0);
    for (uint32_t r = 0; r < rows; ++r) {
        size_t at = static_cast<size_t>(r) * d.rowSize;
        for (uint32_t c = 0; c < d.columnCount; ++c) {
            const InfoTableColumn& col = d.columns[c];
            unsigned char* cell = block->data() + at;
            const auto size = static_cast<size_t>(col.size);
            // Stores the low-order byte first and stops at the end of the cell, so a value wider
            // than its column cannot run into the next one. The letter B, 66, written with two
            // bytes becomes 42 00 in hex.
            auto little = [&](uint64_t v, size_t n) {
                for (size_t i = 0; i < n && i < size; ++i) cell[i] = static_cast<unsigned char>(v >> (8 * i));
            };
            if (col.values) {
                // The rows take the list entries 0, 1 and 0, so a column with just two choices is
                // still filled with valid ones.
                little(r % 2, 4);
            } else if (DEV_IsTextColumn(&col)) {
                // A text cell gets one letter, A, B or C by row, as a 16-bit character. The zeros
                // already in the block end the text where the cell has room for more.
                little(L'A' + r, 2);
            } else if (size >= 8) {
                // Columns of eight bytes or more hold a double, here 2.5, 3.5 and 4.5. Its bit
                // pattern is taken over through an integer so that the same byte writer can be
                // used.
                const double v = 2.5 + r;
                uint64_t bits = 0;
                std::memcpy(&bits, &v, sizeof v);
                little(bits, 8);
            } else {
                // Whole numbers are stored multiplied by the column's divisor, so that dividing
                // gives 2, 3 and 4 again. With a divisor of 10 the cells hold 20, 30 and 40; a
                // divisor below 2 counts as 1.
                little(static_cast<uint64_t>((r + 2) * (col.divisor >= 2 ? col.divisor : 1)), 4);
            }
            at += size;
        }
    }
}

// only: the one driver wanted, else every driver.
void AddDriverTables(MeasData* md, DriverTables* found, const wchar_t* only = nullptr) {
    std::vector<DevSnapshot> snapshots;
    // The registry is shared by the whole program, so the one in force before is kept and put back
    // after the loop.
    const DriverRegistryEntry* previous = DEV_SetRegistry(DriverRegistry);
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        DeviceContext* dev = DEV_Create(e->create);
        if (dev == nullptr) continue;
        // The device exists by now and has to be freed before it is passed over.
        if (only != nullptr && std::wcscmp(DEV_GetDriverId(dev), only) != 0) {
            DEV_Free(dev);
            continue;
        }
        DevSnapshot s{};
        std::vector<ParamRecord> tables;
        std::vector<std::wstring> labels;
        for (int i = 0; dev->params != nullptr && i < dev->paramCount; ++i) {
            const ParamRecord& p = dev->params[i];
            // Information tables are recognised by three things together: the info kind, a blob
            // value and a text describing the columns. Other parameters are left out of the
            // record.
            if (p.guit != DPK_INFO || p.type != DVT_BLOB || p.guid == nullptr) continue;
            InfoTableDesc d;
            if (!DEV_ParseTableDesc(p.guid, &d)) continue;
            // A table without a row size cannot be filled and is skipped, but its parsed
            // description is still freed below.
            if (d.rowSize > 0) {
                ParamRecord t{};
                DEV_InitParam(&t, p.label, p.suf, L"", DPF_RECORDED, DVT_BLOB);
                t.guit = DPK_INFO;
                // The description is a list of zero-terminated texts, so its length is taken over
                // the whole list. It is copied because the driver's device is freed before the
                // record is used; the extra zeroed character keeps the copy terminated.
                const size_t chars = static_cast<size_t>(DEV_MultiStrLength(p.guid));
                auto* guid = static_cast<wchar_t*>(std::calloc(chars + 1, sizeof(wchar_t)));
                std::memcpy(guid, p.guid, chars * sizeof(wchar_t));
                t.guid = guid;
                std::vector<unsigned char> block;
                FillRows(d, &block);
                t.val.blob.len = static_cast<uint32_t>(block.size());
                t.val.blob.data = std::malloc(block.size());
                std::memcpy(t.val.blob.data, block.data(), block.size());
                tables.push_back(t);
                labels.push_back(p.label);
            }
            DEV_FreeTableDesc(&d);
        }
        if (!tables.empty()) {
            const wchar_t* id = DEV_GetDriverId(dev);
            // The name is duplicated because the id is read from a device that is freed at the end
            // of this step.
            s.name = wcsdup(id != nullptr ? id : L"?");
            s.model = dev->typeMask;
            std::wcsncpy(s.label, s.name, CH_DEVLABEL_LEN - 1);
            s.propertyCount = static_cast<uint16_t>(tables.size());
            s.properties = static_cast<ParamRecord*>(std::calloc(tables.size(), sizeof(ParamRecord)));
            // This copies the structures with their pointers. The descriptions and blocks
            // allocated above now belong to the snapshot's properties, and the local vector lets
            // go without freeing them.
            std::copy(tables.begin(), tables.end(), s.properties);
            snapshots.push_back(s);
            // Narrows character by character, which keeps plain ASCII driver ids intact for
            // messages and comparisons.
            found->drivers.emplace_back(s.name, s.name + std::wcslen(s.name));
            found->labels.push_back(labels);
        }
        DEV_Free(dev);
    }
    DEV_SetRegistry(previous);
    md->devices = static_cast<DevSnapshot*>(std::calloc(snapshots.size(), sizeof(DevSnapshot)));
    std::copy(snapshots.begin(), snapshots.end(), md->devices);
    md->deviceCount = static_cast<uint32_t>(snapshots.size());
}

// The NVDA7000's "WL table" put the bandwidth under "Sample WL": the report's
// tab stops were narrower than its headings. In every driver's tables each
// value starts where its heading starts.
TEST_F(DialogsTest, EveryDriversTableValuesStandUnderTheirHeadings) {
    DriverTables tables;
    Record made;
    AddDriverTables(made.get(), &tables);
    // Makes sure that the driver the test was written for is really among those checked.
    ASSERT_NE(std::find(tables.drivers.begin(), tables.drivers.end(), "NVDA7000"), tables.drivers.end());
    // Through a real file, as a run's record is opened.
    const std::wstring path = dir_.wfile(L"tables.ch");
    ASSERT_EQ(CH_WriteFile(path.c_str(), made.get()), 0);
    Record read;
    ASSERT_EQ(CH_ReadFile(path.c_str(), read.get()), 0);
    ASSERT_EQ(read->deviceCount, tables.drivers.size());

    int tablesSeen = 0, rowsSeen = 0;
    OnDialog(L"Data information", [&](HWND d) {
        auto* edit = qobject_cast<QPlainTextEdit*>(PLT_GetWindowWidget(GetDlgItem(d, 11))->focusProxy());
        ASSERT_NE(edit, nullptr);
        std::string driver = "?";
        size_t device = 0;
        for (QTextBlock line = edit->document()->begin(); line.isValid(); line = line.next()) {
            const std::wstring text = line.text().toStdWString();
            // The report lists the devices in the order in which they were added, so one index is
            // enough to follow them. The driver name found here serves the failure messages.
            if (device < tables.drivers.size() && text.find(L": \"" + std::wstring(tables.drivers[device].begin(), tables.drivers[device].end()) + L"\"") != std::wstring::npos)
                driver = tables.drivers[device++];
            if (text.find(L":\tNo.") == std::wstring::npos) continue;
            ++tablesSeen;
            const std::vector<int> headings = vtest::FieldStarts(edit, line);
            const std::string table = driver + " " + line.text().toStdString();
            // The rows of a table directly follow its headings and start with an indent and a tab.
            // The first line that does not look like this ends the table.
            for (QTextBlock row = line.next(); row.isValid() && row.text().startsWith(QStringLiteral("  \t")); row = row.next()) {
                ++rowsSeen;
                const std::vector<int> cells = vtest::FieldStarts(edit, row);
                EXPECT_EQ(cells.size(), headings.size()) << table << "\n" << row.text().toStdString();
                // Field 0 is the table's name in the heading line but only the indent in a row, so
                // the comparison starts at 1. The smaller count bounds the loop because a failed
                // EXPECT above does not stop it.
                for (size_t k = 1; k < std::min(cells.size(), headings.size()); ++k)
                    EXPECT_EQ(cells[k], headings[k]) << table << "\n  field " << k << " of " << row.text().toStdString();
            }
        }
        Click(d, 13);
    });
    EXPECT_EQ(Run(IDD_DW_DATAINFO, DW_DataInfoDlgProc, reinterpret_cast<LPARAM>(read.get())), 0);
    size_t expected = 0;
    for (const auto& l : tables.labels) expected += l.size();
    // Without these totals the test would also pass if no heading were recognised. Five tables,
    // for example, must give five headings and fifteen rows.
    EXPECT_EQ(tablesSeen, static_cast<int>(expected));
    EXPECT_EQ(rowsSeen, 3 * static_cast<int>(expected));
}

// The NVDA7000's tables as the user sees them in the report.
TEST_F(DialogsTest, TheNvda7000TablesInTheReport) {
    DriverTables tables;
    AddDriverTables(rec_.get(), &tables, L"NVDA7000");
    ASSERT_EQ(tables.drivers.size(), 1u);
    QImage shot;
    OnDialog(L"Data information", [&](HWND d) {
        HWND report = GetDlgItem(d, 11);
        auto* edit = qobject_cast<QPlainTextEdit*>(PLT_GetWindowWidget(report)->focusProxy());
        ASSERT_NE(edit, nullptr);
        const QTextBlock devices = edit->document()->find(QStringLiteral("Devices")).block();
        ASSERT_TRUE(devices.isValid());
        SendMessageW(report, EM_LINESCROLL, 0, devices.blockNumber() - SendMessageW(report, EM_GETFIRSTVISIBLELINE, 0, 0));
        shot = Picture(d);
        Click(d, 13);
    });
    EXPECT_EQ(Run(IDD_DW_DATAINFO, DW_DataInfoDlgProc, reinterpret_cast<LPARAM>(rec_.get())), 0);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_data_information_tables", kLoose));
}

TEST_F(DialogsTest, OffsetDialogReturnsTheTypedOffsetAndMarkFlag) {
    // The info text is a string buffer made by the test, which also frees it after the second run;
    // the dialog only shows it. The two other values are the starting offset and the mark flag,
    // which is off.
    OffsetDlgData data{UTL_CreateStrBufW(L"Origin data overview\r\n Points: 601"), 1.25, 0};
    QImage shot;
    OnDialog(L"Offset data edit", [&](HWND d) {
        shot = Picture(d);
        SetDlgItemTextW(d, 18, L"2.5");
        Click(d, 19);
        Click(d, IDOK);
    });
    EXPECT_EQ(Run(IDD_DW_OFFSET, DW_OffsetDataDlgProc, reinterpret_cast<LPARAM>(&data)), 1);
    EXPECT_DOUBLE_EQ(data.offset, 2.5);
    EXPECT_EQ(data.addMark, 1u);
    OnDialog(L"Offset data edit", [&](HWND d) {
        SetDlgItemTextW(d, 18, L"9");
        Click(d, IDCANCEL);
    });
    // The 9 typed before Cancel is dropped, so the offset accepted in the first run is still
    // there.
    EXPECT_EQ(Run(IDD_DW_OFFSET, DW_OffsetDataDlgProc, reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_DOUBLE_EQ(data.offset, 2.5);
    UTL_FreeStrBufW(data.info);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_offset", kLoose));
}

TEST_F(DialogsTest, GraphSettingsAndOffsetAndScaleReachTheGraph) {
    HWND graph = Ctl(L"VslGraphClass", L"", 0, 0, 0, 400, 300, 77);
    PlotRecord& p = rec_->plotSet.plots[1];
    p.display = UnitConversion{1, L"kPa", 1000.0, 0.0, -3};
    rec_->currentPlot = 1;
    // The plots have to be in the graph before the dialog runs, because the changes are read back
    // from the graph as well as from the record.
    PSEL_InsertRecordPlots(graph, rec_.get());
    QImage settingsShot, scaleShot;
    OnDialog(L"Graph settings", [&](HWND d) {
        settingsShot = Picture(d);
        Click(d, 11);  // frame off
        HWND line = GetDlgItem(d, 44);
        SendMessageW(line, CB_SETCURSEL, 3, 0);  // "dot"
        // Setting a combo box selection by message does not notify the parent, so the notification
        // a user's choice would cause is sent by hand.
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(44, CBN_SELCHANGE), reinterpret_cast<LPARAM>(line));
        OnDialog(L"Offset and scale settings", [&](HWND s) {
            scaleShot = Picture(s);
            EXPECT_EQ(SendDlgItemMessageW(s, 12, CB_GETCURSEL, 0, 0), 1);
            SetDlgItemTextW(s, 15, L"2");
            Click(s, 45);
        });
        // This click opens the second dialog and comes back only when that one is closed. Its
        // handler therefore had to be registered before.
        Click(d, 56);
        Click(d, 61);
    });
    // The arguments are allocated with malloc and handed over to the dialog; the test does not
    // free them in either run.
    auto* args = static_cast<GraphSettingsArgs*>(std::malloc(sizeof(GraphSettingsArgs)));
    *args = GraphSettingsArgs{rec_.get(), graph};
    EXPECT_EQ(Run(IDD_DW_GRAPHSETTINGS, DW_GraphSettingsDlgProc, reinterpret_cast<LPARAM>(args)), 1);
    // Entry 3 of the list is stored as line style 2.
    EXPECT_EQ(p.style.lineStyle, 2);
    EXPECT_EQ(p.sc_ym, 2.0);
    GraphPlotInfo info{};
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, 1, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.lineStyle, 2);
    // The graph's scale joins the display unit and the typed factor: 1000 for MPa to kPa times 2
    // gives 2000. The scaled plot carries a star after its name in the graph.
    EXPECT_DOUBLE_EQ(info.scale.yScale, 2000.0);
    EXPECT_STREQ(info.name, L"Pressure*");
    GraphInfo gi{};
    SendMessageW(graph, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&gi));
    EXPECT_EQ(gi.border, 0);
    EXPECT_TRUE(vtest::MatchesReference(settingsShot, "datawin/dialog_graph_settings", kLoose));
    EXPECT_TRUE(vtest::MatchesReference(scaleShot, "datawin/dialog_offset_scale", kLoose));
    // Without a record or graph the dialog ends at once with -1.
    auto* none = static_cast<GraphSettingsArgs*>(std::malloc(sizeof(GraphSettingsArgs)));
    *none = GraphSettingsArgs{nullptr, graph};
    EXPECT_EQ(Run(IDD_DW_GRAPHSETTINGS, DW_GraphSettingsDlgProc, reinterpret_cast<LPARAM>(none)), -1);
}

TEST_F(DialogsTest, PlotsSelectionByDeviceUnitTypeAndOnePerDevice) {
    HWND graph = Ctl(L"VslGraphClass", L"", 0, 0, 0, 400, 300, 77);
    Record r;
    const wchar_t* names[] = {L"A1", L"A2", L"B1", L"A3"};
    for (int i = 0; i < 4; i++)
        dwtest::AddPlot(r.get(), names[i], i == 2 ? L"pressure" : L"absorbance", i == 2 ? L"MPa" : L"mAU", 3, 0, 1,
                        [](double x) { return x; });
    dwtest::SetDevices(r.get(), 2);
    std::wcscpy(r->devices[0].label, L"Detector");
    std::wcscpy(r->devices[1].label, L"Pump");
    const wchar_t id[] = L"ZX10\0B\0fw2\0SN7\0";
    std::memcpy(r->devices[0].id, id, sizeof id);
    std::wcscpy(r->devices[0].cid, L"COM3: 9600 Bd");
    // The absorbance plots belong to device 0 and the pressure plot to device 1. With A2 hidden
    // below, device 0 starts out partly shown and device 1 fully shown.
    const int32_t devices[] = {0, 0, 1, 0};
    for (int i = 0; i < 4; i++) r->plotSet.plots[i].deviceIndex = devices[i];
    r->plotSet.plots[1].hidden = 1;
    PSEL_InsertRecordPlots(graph, r.get());
    PlotChoice c{};
    ASSERT_EQ(PSEL_BuildRecordPlotChoice(graph, r.get(), &c), 0);
    // The choice writes quantity and unit into these buffers of the test. The question marks make
    // it visible if nothing is written.
    wchar_t quantity[64] = L"?", unit[8] = L"?";
    c.quantity = quantity;
    c.unit = unit;
    QImage shot;
    OnDialog(L"Plots selection", [&](HWND d) {
        shot = Picture(d);
        // The detector's plots are partly shown: half-ticked; a click hides them all.
        EXPECT_EQ(IsDlgButtonChecked(d, 0x2000), static_cast<UINT>(BST_INDETERMINATE));
        Click(d, 0x2000);
        EXPECT_EQ(IsDlgButtonChecked(d, 0x2000), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_EQ(IsDlgButtonChecked(d, 0x1002), static_cast<UINT>(BST_CHECKED));
        // Only the pressure unit is fully shown: Apply takes its quantity.
        Click(d, IDC_PSEL_APPLY);
        Click(d, IDC_PSEL_ONEPERDEVICE);  // A, A, B, A: the first, third and fourth
        Click(d, IDOK);
    });
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PSEL_PLOTS), parent, PSEL_PlotsSelectDlgProc,
                              reinterpret_cast<LPARAM>(&c)),
              1);
    EXPECT_EQ(c.applied, 1u);
    // At the end only the pressure group is wholly shown.
    EXPECT_STREQ(quantity, L"pressure");
    EXPECT_STREQ(unit, L"MPa");
    // The devices of the plots run 0, 0, 1, 0. One plot is kept for each run of neighbours with
    // the same device, so the second is hidden and the fourth, which starts a new run, is shown.
    const uint32_t hidden[] = {0, 1, 0, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(r->plotSet.plots[i].hidden, hidden[i]) << i;
    GraphPlotInfo info{};
    // The choice has to reach the graph too, not just the hidden flags of the record.
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, 1, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.visible, 0);
    PSEL_FreePlotChoice(&c);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PSEL_PLOTS), parent, PSEL_PlotsSelectDlgProc, 0), -1);
    EXPECT_TRUE(vtest::MatchesReference(shot, "datawin/dialog_plots_selection", kLoose));
}

TEST(GraphFonts, TableClassesAndFallbacks) {
    FontSpec f{};
    PSEL_GetFontSpec(&f, 4, 2);
    EXPECT_EQ(f.height, 48);
    EXPECT_EQ(f.weight, 700u);
    EXPECT_EQ(f.angle, 900);
    EXPECT_STREQ(f.face, L"Arial");
    FontSpec a{}, b{};
    for (int e = 0; e < 8; e++) {
        // Class 7 is expected to give the same fonts as class 0 for all eight elements, so a class
        // number outside the table falls back to the first one.
        PSEL_GetFontSpec(&a, 7, e);
        PSEL_GetFontSpec(&b, 0, e);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.weight, b.weight);
    }
    EXPECT_EQ(PSEL_GetFontHeight(-2, 0), 13);
    EXPECT_EQ(PSEL_GetFontHeight(1, 7), 18);
    // Box sizes can be asked without a graph window and still give usable values, whereas applying
    // fonts to a null window answers 0.
    EXPECT_EQ(PSEL_GetValueBoxWidth(nullptr, 3), 141);
    EXPECT_EQ(PSEL_GetBoxHeight(nullptr, 9), 18);
    EXPECT_EQ(PSEL_ApplyGraphFonts(nullptr, 0), 0);
}

}  // namespace
