// The "Device info list" report of the first-generation modules as its
// window shows it, in a rich edit under offscreen Qt: in every driver's
// information tables each value starts where its heading starts, however
// wide the headings and the table's name are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/property_values.h"
#include "drivers/frame_a/module_reports.h"
#include "foundation/str_buf.h"
#include "platform/gui/richedit.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "support/window_fit.h"
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

class ModuleReportTables : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        PLT_RegisterRichEditClass();
        window = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 780, 560);
        edit = CreateWindowExW(WS_EX_CLIENTEDGE, RICHEDIT_CLASS10W, L"",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL, 0, 0,
                               760, 520, window, nullptr, nullptr, nullptr);
        ASSERT_NE(edit, nullptr);
        view = qobject_cast<QTextEdit*>(W(edit)->focusProxy() ? W(edit)->focusProxy() : W(edit));
        ASSERT_NE(view, nullptr);
    }
    HWND window = nullptr, edit = nullptr;
    QTextEdit* view = nullptr;
};

// The information tables of a device, each given three rows (zeros: short
// numbers, empty texts and first list items under the headings), and the
// indexes of their records ended by -1.
std::vector<int32_t> FillTables(DeviceContext* dev) {
    std::vector<int32_t> indexes;
    for (int i = 0; dev->params && i < dev->paramCount; ++i) {
        ParamRecord& p = dev->params[i];
        if (p.guit != DPK_INFO || p.type != DVT_BLOB || !p.guid) continue;
        InfoTableDesc d;
        if (!DEV_ParseTableDesc(p.guid, &d)) continue;
        const uint32_t bytes = 3 * d.rowSize;
        DEV_FreeTableDesc(&d);
        if (bytes == 0) continue;
        std::free(p.val.blob.data);
        p.val.blob.data = std::calloc(bytes, 1);
        p.val.blob.len = bytes;
        indexes.push_back(i);
    }
    indexes.push_back(-1);
    return indexes;
}

// The NVDA7000's "WL table" put the bandwidth under "Sample WL" and each
// value one heading to the left of its own: the report's stops lay 1000
// twips apart, narrower than the headings.
TEST_F(ModuleReportTables, EveryDriversTableValuesStandUnderTheirHeadings) {
    int tables = 0, rows = 0;
    bool nvda = false;
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(e->create), DEV_Free);
        if (!dev) continue;
        const std::vector<int32_t> indexes = FillTables(dev.get());
        if (indexes.size() == 1) continue;
        const wchar_t* id = DEV_GetDriverId(dev.get());
        const std::wstring wide = id ? id : L"?";
        const std::string driver(wide.begin(), wide.end());
        nvda = nvda || driver == "NVDA7000";
        StrBufW* out = UTL_CreateStrBufW(L"");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(DLA_BuildInfoReport(dev.get(), out, indexes.data(), nullptr), 1);
        SetWindowTextW(edit, out->text);
        UTL_FreeStrBufW(out);
        wtest::Settle(5);
        for (QTextBlock line = view->document()->begin(); line.isValid(); line = line.next()) {
            if (!line.text().contains(QStringLiteral("\tNo.  \t"))) continue;
            ++tables;
            const std::vector<int> headings = vtest::FieldStarts(view, line);
            const std::string table = driver + " " + line.text().toStdString();
            for (QTextBlock row = line.next(); row.isValid() && row.text().startsWith(QStringLiteral("  \t"));
                 row = row.next()) {
                ++rows;
                const std::vector<int> cells = vtest::FieldStarts(view, row);
                EXPECT_EQ(cells.size(), headings.size()) << table << "\n" << row.text().toStdString();
                for (size_t k = 1; k < std::min(cells.size(), headings.size()); ++k)
                    EXPECT_EQ(cells[k], headings[k]) << table << "\n  field " << k << " of " << row.text().toStdString();
            }
        }
    }
    EXPECT_TRUE(nvda) << "the NVDA7000's tables were among them";
    EXPECT_GT(tables, 3);
    EXPECT_EQ(rows, 3 * tables);
}

// The report keeps its own stops, 1000 twips apart from 3000 on, for its
// lines and for a table whose columns fit them; a table that needs more
// room has stops of its own for its lines alone.
TEST_F(ModuleReportTables, TablesThatFitKeepTheReportsStops) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(nullptr, DEV_Free);
    for (const DriverRegistryEntry* e = DriverRegistry; e->info && !dev; ++e) {
        dev.reset(DEV_Create(e->create));
        const wchar_t* id = dev ? DEV_GetDriverId(dev.get()) : nullptr;
        if (!id || std::wcscmp(id, L"NVDA7000") != 0) dev.reset();
    }
    ASSERT_NE(dev, nullptr);
    std::vector<int32_t> indexes = FillTables(dev.get());
    ASSERT_GE(indexes.size(), 2u);
    const int32_t wide = indexes[0];
    const std::wstring own = L"\\pard\\tx3000\\tx4000\\tx5000\\tx6000\\tx7000\\tx8000\\tx9000\\tx10000\\tx11000\n";
    auto report = [&](const std::vector<int32_t>& which) {
        StrBufW* out = UTL_CreateStrBufW(L"");
        EXPECT_EQ(DLA_BuildInfoReport(dev.get(), out, which.data(), nullptr), 1);
        const std::wstring doc = out && out->text ? out->text : L"";
        UTL_FreeStrBufW(out);
        return doc;
    };
    auto count = [](const std::wstring& doc, const std::wstring& what) {
        int n = 0;
        for (size_t at = doc.find(what); at != std::wstring::npos; at = doc.find(what, at + 1)) ++n;
        return n;
    };
    // The table's headings are wider than the report's stops allow.
    std::wstring doc = report({wide, -1});
    const size_t table = doc.find(std::wstring(dev->params[wide].label) + L": \\tab No.");
    ASSERT_NE(table, std::wstring::npos);
    const size_t before = doc.rfind(L"\\pard", table);
    ASSERT_NE(before, std::wstring::npos);
    EXPECT_NE(doc.compare(before, own.size(), own), 0) << "the table has stops of its own";
    EXPECT_EQ(doc.find(L"\\pard", table), doc.find(own, table)) << "and the report's follow it";
    EXPECT_EQ(count(doc, own), 2);
    // Narrow headings fit the report's stops.
    static const wchar_t kNarrow[] = L"C2|A;4;1;%.0f|B;4;1;%.0f\0";
    dev->params[wide].guid = kNarrow;
    doc = report({wide, -1});
    EXPECT_EQ(count(doc, L"\\pard"), 2) << "the header's and the report's";
    EXPECT_EQ(count(doc, own), 1);
}

}  // namespace
