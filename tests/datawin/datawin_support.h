// Shared by the data window's tests: records with plots and marks written as
// real "*.ch" files by the model's writer, a program settings record made
// current for the test, the controls library registered, message boxes
// answered by a script and pictures of windows kept in the build folder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/ui_test_support.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "model/data_file.h"
#include "platform/gui/commctrl.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "platform/core/plt_files.h"
#include "runtime/settings.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"

namespace dwtest {

// A record owned by the test.
struct Record {
    MeasData md{};
    Record() { CH_Init(&md); }
    ~Record() { CH_Free(&md); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    MeasData* operator->() { return &md; }
    MeasData* get() { return &md; }
};

// Appends a plot of n points at x = x0 + i * dx with y = f(x).
inline void AddPlot(MeasData* md, const wchar_t* legend, const wchar_t* quantity, const wchar_t* unit, uint32_t n,
                    double x0, double dx, const std::function<double(double)>& f, uint32_t color = 0x0000CC,
                    uint32_t type = 1) {
    std::vector<double> x(n), y(n);
    for (uint32_t i = 0; i < n; i++) {
        x[i] = x0 + i * dx;
        y[i] = f(x[i]);
    }
    GraphPlotStyle style{0, 0, 1.0, color, 0, color, color, 4.0};
    ASSERT_EQ(CH_AddPlot(md, legend, L"", legend, quantity, unit, &style, type, n, n ? x.data() : nullptr,
                         n ? y.data() : nullptr),
              0);
}

inline MarkRecord Mark(uint32_t type, uint32_t param, double time, uint32_t color, const wchar_t* comment = L"") {
    MarkRecord m{};
    m.type = type;
    m.param = param;
    m.time = time;
    m.color = color;
    std::wcsncpy(m.comment, comment, CH_COMMENT_LEN - 1);
    return m;
}

// Replaces the record's marks (kept in time order by the caller).
inline void SetMarks(MeasData* md, const std::vector<MarkRecord>& marks) {
    std::free(md->plotSet.marks);
    md->plotSet.marks = nullptr;
    md->plotSet.markCount = 0;
    if (marks.empty()) return;
    md->plotSet.marks = static_cast<MarkRecord*>(std::malloc(marks.size() * sizeof(MarkRecord)));
    std::memcpy(md->plotSet.marks, marks.data(), marks.size() * sizeof(MarkRecord));
    md->plotSet.markCount = static_cast<uint32_t>(marks.size());
}

// A record with three plots, marks of every kind and a fraction and a
// recycle span, as a finished run leaves it.
inline void FillSample(MeasData* md, const wchar_t* sampleId = L"Sample A") {
    std::wcscpy(md->analysis.SampleID, sampleId);
    std::wcscpy(md->analysis.Description, L"Two peaks on a slow baseline");
    std::wcscpy(md->analysis.Analyst, L"Kim");
    md->method.name = wcsdup(L"Gradient 5-95");
    md->plotSet.inject.time = SYSTEMTIME{2024, 3, 6, 2, 5, 7, 8, 9};
    AddPlot(md, L"Absorbance", L"absorbance", L"mAU", 601, 0.0, 0.01,
            [](double x) { return 40 * std::exp(-std::pow((x - 2.0) / 0.2, 2)) + 25 * std::exp(-std::pow((x - 4) / 0.3, 2)) + x; });
    AddPlot(md, L"Pressure", L"pressure", L"MPa", 61, 0.0, 0.1, [](double x) { return 10 + 0.5 * x; }, 0xCC0000);
    AddPlot(md, L"Signal B", L"absorbance", L"mAU", 301, 0.0, 0.02, [](double x) { return 5 * std::sin(x); }, 0x00CC00);
    SetMarks(md, {Mark(MARK_EXTERNAL, 1, 0.5, 0xFF8000, L"Inject"), Mark(MARK_NUMBERED, 1, 1.0, 0x00FF00, L"Manual"),
                  Mark(MARK_FRACSTART, 1, 1.5, 0x80FFFF, L"F1"), Mark(MARK_FRACNEXT, 2, 2.5, 0xFFFF80, L"F2"),
                  Mark(MARK_FRACEND, 2, 3.0, 0xFFFF80), Mark(8, 1, 3.5, 0x8080FF, L"R1"), Mark(9, 1, 4.5, 0x8080FF)});
}

// The record's devices, all zero until SetDevice describes them; CH_Free
// releases what both leave.
inline void SetDevices(MeasData* md, uint32_t count) {
    md->devices = static_cast<DevSnapshot*>(std::calloc(count, sizeof(DevSnapshot)));
    md->deviceCount = count;
}

// One device of the record as a saved run lists it. id is a literal whose
// strings each end in "\0", so that with the literal's own end the list
// ends in two NULs; the properties are left zero for the test to fill.
template <size_t N>
inline DevSnapshot& SetDevice(MeasData* md, uint32_t index, uint32_t model, const wchar_t* name,
                              const wchar_t (&id)[N], uint16_t propertyCount = 0) {
    static_assert(N <= CH_DEVID_LEN, "the identification list fits the record");
    DevSnapshot& d = md->devices[index];
    d.model = model;
    d.name = wcsdup(name);
    std::memcpy(d.id, id, sizeof id);
    if (propertyCount) {
        d.propertyCount = propertyCount;
        d.properties = static_cast<ParamRecord*>(std::calloc(propertyCount, sizeof(ParamRecord)));
    }
    return d;
}

// A generator at -10 dBm sweeping freq (one sample every 0.1 min) and a
// detector whose signal at sample i is sig[i].
inline void EmcSweep(MeasData* md, const std::vector<double>& freq, const std::vector<double>& sig) {
    SetDevices(md, 2);
    DevSnapshot& g = SetDevice(md, 0, DEVT_OTHER, L"HM8135", L"HM8135\0-\0fw 1\0G-1\0", 2);
    std::wcscpy(g.properties[1].quant, L"Power");
    std::wcscpy(g.properties[1].unit, L"dBm");
    g.properties[1].type = DVT_DOUBLE;
    g.properties[1].val.d = -10;
    SetDevice(md, 1, DEVT_DETECTOR, L"UV1", L"UV 1\0-\0fw 5\0D-7\0");
    std::vector<double> x;
    for (size_t i = 0; i < freq.size(); i++) x.push_back(0.1 * i);
    ASSERT_EQ(CH_AddPlot(md, L"Frequency", L"", L"Frequency", L"frequency", L"MHz", nullptr, 1, x.size(), x.data(),
                         freq.data()),
              0);
    md->plotSet.plots[0].deviceIndex = 0;
    ASSERT_EQ(CH_AddPlot(md, L"Signal", L"", L"UV signal", L"absorbance", L"mAU", nullptr, 1, x.size(), x.data(),
                         sig.data()),
              0);
    md->plotSet.plots[1].deviceIndex = 1;
    md->plotSet.inject.time = SYSTEMTIME{2025, 1, 2, 14, 8, 30, 5, 0};
    std::wcscpy(md->analysis.Analyst, L"Lee");
}

inline std::string ReadBytes(const std::string& path) { return vtest::ReadFileBytes(path); }

class DataWinTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_ALLBUTLOOP);  // 0 once registered: harmless
        INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        previous_ = SET_SetCurrent(&settings_);
        std::wcscpy(settings_.Data, dir_.wpath().c_str());
    }
    void TearDown() override {
        SET_SetCurrent(previous_);
        UiTest::TearDown();
    }
    // Writes a sample record to name in the test folder; its path.
    std::wstring WriteSample(const wchar_t* name, const std::function<void(MeasData*)>& fill = nullptr) {
        Record r;
        if (fill) {
            fill(r.get());
        } else {
            FillSample(r.get());
        }
        std::wstring path = dir_.wfile(name);
        EXPECT_EQ(CH_WriteFile(path.c_str(), r.get()), 0);
        return path;
    }
    ProgramSettings settings_;
    ProgramSettings* previous_ = nullptr;
    vtest::TempDir dir_;
};

}  // namespace dwtest

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "platform/gui/dialog_driver.h"
#include "platform/gui/qt_windows.h"

namespace dwtest {

// The top-level platform window with that title, or null.
inline HWND ActiveTitled(const wchar_t* title) {
    QWidget* w = QApplication::activeModalWidget();
    HWND h = w != nullptr ? PLT_GetWidgetWindow(w) : GetActiveWindow();
    if (h == nullptr) return nullptr;
    wchar_t text[128] = {};
    GetWindowTextW(h, text, 128);
    return std::wcscmp(text, title) == 0 ? h : nullptr;
}

// Runs step once on the next modal dialog titled title, from inside its loop.
inline void OnDialog(const wchar_t* title, std::function<void(HWND)> step) {
    std::wstring t = title;
    dtest::Drive([t, step] {
        HWND h = ActiveTitled(t.c_str());
        if (h == nullptr) return false;
        step(h);
        // Wakes the dialog's own loop so that it sees an EndDialog of the step.
        PostMessageW(h, WM_NULL, 0, 0);
        return true;
    });
}

// What a window shows now.
inline QImage Picture(HWND h) {
    UpdateWindow(h);
    wtest::Settle(40);
    return PLT_GetWindowWidget(h)->grab().toImage();
}

inline void Click(HWND dialog, int id) {
    QWidget* w = PLT_GetWindowWidget(GetDlgItem(dialog, id));
    ASSERT_NE(w, nullptr) << id;
    QWidget* target = w->focusProxy() != nullptr ? w->focusProxy() : w;
    QTest::mouseClick(target, Qt::LeftButton);
    wtest::Settle(20);
}

}  // namespace dwtest
