// Every instrument of the program's driver registry, added on the "Devices"
// page by a click, offers each of its programmable records (and its actions)
// in "Setup control properties"; chosen there, each becomes a column of the
// time table, and the method dialog's OK stores them in the method without
// refusing the table.
#include <gtest/gtest.h>

#include <QListWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "methoddlg/control_page.h"
#include "methoddlg/time_table_grid.h"
#include "methoddlg/ui/mdl_ui_support.h"
#include "model/control_config.h"
#include "model/method.h"
#include "veltar/resources/methoddlg_res.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

using mdltest::Step;

constexpr int kAvailable = 14, kAdd = 16;             // "Devices" page
constexpr int kFunctions = 12, kAddFunction = 13, kPropsOk = 36;  // "Setup control properties"
constexpr int kBatch = 8;                              // devices a method holds at a time (at most 15)

HWND DevicesPage() { return GetDlgItem(MDL_GetFrameWindow(), IDD_MDL_DEVICES); }
HWND TimePage() {
    HWND control = GetDlgItem(MDL_GetFrameWindow(), IDD_MDL_CONTROL);
    return control ? GetDlgItem(control, IDD_MDL_TIMETABLE) : nullptr;
}
HWND Grid() { return TimePage() ? GetDlgItem(TimePage(), 31) : nullptr; }
HWND Bar() { return TimePage() ? GetDlgItem(TimePage(), 21) : nullptr; }

// A column the time table should get: the device's place in the method and
// the record (CTL_ACTION_COLUMN for the device's actions) with its type.
struct Expected {
    uint32_t device, property, type;
    bool operator==(const Expected&) const = default;
    friend void PrintTo(const Expected& e, std::ostream* os) {
        *os << "{device " << e.device << ", record " << e.property << ", type " << e.type << "}";
    }
};

// One registry row: its display name (as the available list shows it) and
// the columns a device of it offers, read from a device made as "Add" makes it.
struct Driver {
    std::wstring id, name;
    std::vector<Expected> columns;  // device index 0
};

std::vector<Driver> RegistryDrivers() {
    std::vector<Driver> out;
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        DeviceInfo info{};
        if (!e->info(nullptr, &info) || !info.id) continue;
        Driver d{info.id, info.name ? info.name : info.id, {}};
        DeviceContext* dev = DEV_CreateByName(info.id);
        if (!dev) continue;
        // What a device of the driver has once its default model has
        // settled its records, as the method stores it.
        DEV_Validate(dev, -1);
        for (uint32_t i = 0; i < dev->paramCount; ++i)
            if (dev->params[i].flags & DPF_PROGRAM) d.columns.push_back({0, i, dev->params[i].type});
        if (dev->actionCount) d.columns.push_back({0, CTL_ACTION_COLUMN, DVT_UINT});
        DEV_Free(dev);
        out.push_back(d);
    }
    return out;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class TimeTableColumnsTest : public mdltest::MdlUiTest {
protected:
    void SetUp() override {
        MdlUiTest::SetUp();
        DEV_SetRegistry(DriverRegistry);
        // The internal mode lists the drivers of the internal category too,
        // so the available list holds every row of the registry.
        std::free(settings_.DeviceFilter);
        static const wchar_t kInternal[] = DEV_CATEGORY_INTERNAL L"\0";
        settings_.DeviceFilter = static_cast<wchar_t*>(std::malloc(sizeof kInternal));
        std::memcpy(settings_.DeviceFilter, kInternal, sizeof kInternal);
    }
    // The line of the available list that shows the driver.
    static int LineOf(const std::wstring& name) {
        HWND list = GetDlgItem(DevicesPage(), kAvailable);
        const std::wstring prefix = name + L" (";
        const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            wchar_t text[256] = {};
            SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            if (std::wstring(text).rfind(prefix, 0) == 0) return i;
        }
        return -1;
    }
    void Button(int command) {
        const LRESULT index = SendMessageW(Bar(), TB_COMMANDTOINDEX, command, 0);
        RECT r{};
        SendMessageW(Bar(), TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        ClickAt(Bar(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
};

// A table over the registry, a few devices at a time: each added on the
// "Devices" page, every function of "Setup control properties" added as a
// column, the time table showing them, and OK keeping them in the method.
TEST_F(TimeTableColumnsTest, EveryProgrammableRecordOfEveryDriverBecomesAColumn) {
    const std::vector<Driver> drivers = RegistryDrivers();
    ASSERT_GT(drivers.size(), 100u);
    size_t withColumns = 0;
    for (size_t first = 0; first < drivers.size(); first += kBatch) {
        const size_t last = std::min(drivers.size(), first + kBatch);
        std::vector<Expected> expected;
        std::wstring names;
        for (size_t k = first; k < last; ++k) {
            for (Expected c : drivers[k].columns) {
                c.device = static_cast<uint32_t>(k - first);
                expected.push_back(c);
            }
            if (!drivers[k].columns.empty()) ++withColumns;
            names += drivers[k].id + L" ";
        }
        SCOPED_TRACE(Narrow(names));
        MTH_Clear(&method_);
        ASSERT_EQ(MTH_Init(&method_), 0);
        method_.setupPage = MDL_PAGE_DEVICES;
        mdltest::Boxes().clear();

        std::vector<Step> steps{[] { return DevicesPage() && IsWindowVisible(DevicesPage()); }};
        for (size_t k = first; k < last; ++k) {
            const std::wstring name = drivers[k].name;
            steps.push_back([this, name] {
                const int line = LineOf(name);
                EXPECT_GE(line, 0) << Narrow(name) << " is not in the available list";
                if (line >= 0) ClickListLine(GetDlgItem(DevicesPage(), kAvailable), line);
                return true;
            });
            steps.push_back([this] {
                Click(GetDlgItem(DevicesPage(), kAdd));
                return true;
            });
            steps.push_back(mdltest::Pause(1));
        }
        int offered = -1;
        uint32_t gridColumns = 0;
        std::vector<std::wstring> headers;
        steps.push_back([this] {
            SelectPage(MDL_PAGE_CONTROL);
            return true;
        });
        steps.push_back([] { return TimePage() && IsWindowVisible(TimePage()); });
        steps.push_back([this] {
            Button(MDL_CMD_PROPERTIES);
            return true;
        });
        steps.push_back([] { return GetDlgItem(Active(), kFunctions) && Active() != Frame(); });
        steps.push_back([this, &offered] {
            HWND props = Active();
            offered = static_cast<int>(SendDlgItemMessageW(props, kFunctions, CB_GETCOUNT, 0, 0));
            // Each function chosen in turn and added with a click, as a user
            // does (a click on "Add" opens no dialog: it runs here and now).
            QWidget* add = W(GetDlgItem(props, kAddFunction));
            if (add && add->focusProxy()) add = add->focusProxy();
            EXPECT_NE(add, nullptr);
            for (int i = 0; add && i < offered; ++i) {
                SendDlgItemMessageW(props, kFunctions, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
                QTest::mouseClick(add, Qt::LeftButton, Qt::NoModifier, add->rect().center());
            }
            return true;
        });
        steps.push_back([this] {
            Click(GetDlgItem(Active(), kPropsOk));
            return true;
        });
        steps.push_back([] { return Active() == Frame(); });
        steps.push_back(mdltest::Pause(1));
        auto open = std::make_shared<bool>(true);
        steps.push_back([this, &gridColumns, &headers, open] {
            MDL_GridRows(Grid(), &gridColumns);
            for (uint32_t c = 0; c < gridColumns; ++c) {
                TableColumnInfo info{};
                SendMessageW(Grid(), VSLM_TABLE_GETCOL, c, reinterpret_cast<LPARAM>(&info));
                headers.push_back(info.header);
            }
            Click(GetDlgItem(Frame(), 24));  // OK
            // A refused OK leaves the dialog open after the script's end:
            // it is closed then, and the result tells.
            QTimer::singleShot(5000, [open] {
                if (*open && MDL_GetFrameWindow()) PostMessageW(MDL_GetFrameWindow(), WM_CLOSE, 0, 0);
            });
            return true;
        });
        const INT_PTR r = RunDialog(steps, 60000);
        *open = false;

        for (const auto& b : mdltest::Boxes()) ADD_FAILURE() << "message box: " << Narrow(b.text);
        EXPECT_EQ(r, 1) << "the method dialog refused its OK";
        EXPECT_EQ(offered, static_cast<int>(expected.size())) << "functions offered";
        EXPECT_EQ(gridColumns, expected.size() + 4) << "time-table grid columns";
        std::vector<Expected> stored;
        for (uint32_t j = 0; j < method_.control.columnCount; ++j) {
            const TableColumn& c = method_.control.columns[j];
            stored.push_back({c.didx, c.fidx, c.vartype});
        }
        EXPECT_EQ(stored, expected);
        // The fixed columns close the grid; the device columns come before them.
        if (headers.size() >= 4) {
            EXPECT_EQ(headers[headers.size() - 3].substr(0, 8), L"Internal");
            EXPECT_EQ(headers[headers.size() - 1].substr(0, 4), L"Note");
        }
        if (HasFailure()) break;  // one batch's report is enough to read
    }
    EXPECT_GT(withColumns, 50u);
}

}  // namespace
