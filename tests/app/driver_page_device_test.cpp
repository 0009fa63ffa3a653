// A driver's settings page made for one device, closed, that device freed,
// and the page made again for another device of the same row, as when a
// device is taken off the method and the setup of another is opened: the
// page procedures keep their device in a program-wide variable, and the
// messages the new page gets before its WM_INITDIALOG (the template's font
// first) must not reach the freed device through it, and the new page works
// on the new device: what its lists show is read back into it. Every row of
// the registry, every page of its own.
#include <cwchar>
#include <string>

#include "app_test_support.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/settings_pages.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

using apptest::AppTest;

std::string PageDeviceNarrow(const wchar_t* w) {
    std::string s;
    for (; w && *w; ++w) s += static_cast<char>(*w);
    return s;
}

bool IsListOf(HWND c) {
    wchar_t cls[32] = {};
    GetClassNameW(c, cls, 32);
    return wcscasecmp(cls, L"ComboBox") == 0;
}

// The lists the framework made on the page for `dev`'s adjustable settings
// (each beside its record's label), each moved to another item and read
// back as the setup dialog reads a page when it is accepted: every record
// must take its list's item, so the page works on `dev`. The count of lists
// so checked goes to *checked; the first record that did not follow is the
// fault.
std::string ReadsIntoItsDevice(HWND page, DeviceContext* dev, int* checked) {
    for (int i = 0; i < dev->paramCount; ++i) {
        ParamRecord& rec = dev->params[i];
        if ((rec.flags & DPF_ADJUSTABLE) != DPF_ADJUSTABLE) continue;
        if (rec.guit == DPK_TRIGGER || rec.guit == DPK_INFO || rec.guit == DPK_INFOLIST) continue;
        if (rec.type == DVT_INT64 || rec.type == DVT_UINT64) continue;
        HWND list = GetDlgItem(page, i);
        if (!list || !IsListOf(list) || !GetDlgItem(page, i + DUI_LABEL_ID)) continue;
        const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
        if (count < 2) continue;
        const uint32_t kept = rec.val.u;
        const LRESULT shown = SendMessageW(list, CB_GETCURSEL, 0, 0);
        const LRESULT wanted = shown < 0 ? 1 : (shown + 1) % count;
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(wanted), 0);
        rec.val.u = static_cast<uint32_t>(wanted + 1);
        SendMessageW(page, DUIM_READSETTINGS, 0, 0);
        const uint32_t read = rec.val.u;
        rec.val.u = kept;
        ++*checked;
        if (read != static_cast<uint32_t>(wanted))
            return "record " + std::to_string(i) + " holds " + std::to_string(read) + " after its list was read at item " +
                   std::to_string(wanted);
    }
    return {};
}

class DriverPageDevice : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        host_ = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 1600, 1200, nullptr, nullptr,
                                g_hInstance, nullptr);
    }
    void TearDown() override {
        if (host_) DestroyWindow(host_);
        AppTest::TearDown();
    }
    HWND Open(int templateId, DevDialogProc proc, DeviceContext* dev) {
        HWND page = CreateDialogParamW(g_hInstance, MAKEINTRESOURCEW(templateId), host_,
                                       reinterpret_cast<DLGPROC>(proc), reinterpret_cast<LPARAM>(dev));
        if (page) ShowWindow(page, SW_SHOW);
        apptest::Pump(2);
        return page;
    }
    HWND host_ = nullptr;
};

TEST_F(DriverPageDevice, APageMadeAfterItsLastDeviceWasFreedServesTheNewDevice) {
    int pages = 0, checked = 0;
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        // The driver's own pages, each from the template the setup dialog makes it from.
        for (auto procOf : {DEV_GetCommPageProc, DEV_GetParamPageProc, DEV_GetStartStopPageProc}) {
            const int templateId = procOf == DEV_GetStartStopPageProc ? IDD_MDL_STARTSTOP : IDD_MDL_PARAMS;
            DeviceContext* first = DEV_Create(e->create);
            if (!first) break;
            const std::string driver = PageDeviceNarrow(DEV_GetDriverId(first));
            const DevDialogProc proc = procOf(first);
            if (!proc) {
                DEV_Free(first);
                continue;
            }
            const char* kind = procOf == DEV_GetCommPageProc    ? " Communication"
                               : procOf == DEV_GetParamPageProc ? " Parameters"
                                                                : " Initiation";
            SCOPED_TRACE(driver + kind);
            if (HWND page = Open(templateId, proc, first)) DestroyWindow(page);
            apptest::Pump(2);
            DEV_Free(first);

            DeviceContext* second = DEV_Create(e->create);
            ASSERT_NE(second, nullptr);
            HWND page = Open(templateId, proc, second);
            EXPECT_NE(page, nullptr) << "the page cannot be made for the second device";
            if (page) {
                ++pages;
                SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
                const std::string fault = ReadsIntoItsDevice(page, second, &checked);
                EXPECT_TRUE(fault.empty()) << fault;
                DestroyWindow(page);
            }
            apptest::Pump(2);
            DEV_Free(second);
        }
    }
    RecordProperty("pages", pages);
    RecordProperty("lists", checked);
    EXPECT_GT(pages, 150) << "driver pages made for a second device";
    EXPECT_GT(checked, 400) << "lists of the drivers' pages read into their device";
}

}  // namespace
