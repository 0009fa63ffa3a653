/*
 * Checks two services of the method dialog: turning a control action code into messages for the
 * station window, and listing devices as pairs of name and serial number. The action tests create
 * a message-only window whose procedure records what it receives in a shared inbox, so a test has
 * to empty the thread's message queue before it looks there. The device tests build contexts in
 * memory, list them as user fields and then feed that list to the file-name template. No real
 * driver or visible window takes part.
 */
#include "methoddlg/method_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/station_messages.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "model/analysis_settings.h"
#include "model/station_commands.h"
#include "platform/core/winuser.h"

namespace {

// ---- Control actions ------------------------------------------------------------------

struct Posted {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// The window procedure has no pointer to the fixture, so both sides share this one vector. SetUp
// and TearDown clear it, which keeps one test's messages out of the next.
std::vector<Posted>& Inbox() {
    static std::vector<Posted> inbox;
    return inbox;
}

LRESULT CALLBACK StationProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_COMMAND lies below WM_USER and so has to be named separately. Other messages, the
    // creation ones among them, must reach DefWindowProcW: answering WM_NCCREATE with 0 would make
    // CreateWindowExW fail.
    if (msg == WM_COMMAND || msg >= WM_USER) {
        Inbox().push_back({msg, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class ControlActions : public ::testing::Test {
protected:
    void SetUp() override {
        // The static runs the registration once per process; registering the same class name again
        // for a second test would fail.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = StationProc;
            wc.lpszClassName = L"ControlActionStation";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        station = CreateWindowExW(0, L"ControlActionStation", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(station, nullptr);
        Inbox().clear();
    }
    void TearDown() override {
        // Delivers leftover messages while the window still exists; the inbox is cleared
        // afterwards because this may fill it.
        Pump();
        DestroyWindow(station);
        Inbox().clear();
    }
    // Posted messages arrive only through the queue, as in the program.
    void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    HWND station = nullptr;
};

WPARAM Command(WORD id, WORD reason) { return MAKEWPARAM(id, reason); }

// Runs the codes through one window. Code 30 expects two messages in this order, stop and then
// init, while 5, 27 and 0xFFFFFFFF post nothing and still return 1.
TEST_F(ControlActions, EachCodePostsItsCommand) {
    // The expected values compare the address, not the text: code 1 carries it in wParam and code
    // 28 in lParam. The array therefore has to live until the queue is emptied.
    const wchar_t note[] = L"row note";
    struct Case {
        uint32_t code;
        std::vector<Posted> expected;
    } cases[] = {
        {1, {{APPM_EXTMARK, reinterpret_cast<WPARAM>(note), 0}}},
        {2, {{WM_COMMAND, Command(IDM_AUTOZERO, 0), 0}}},
        {3, {{WM_COMMAND, Command(IDM_PLAYSOUND, 6), 0}}},
        {4, {{WM_COMMAND, Command(IDM_TESTOP, 0), 0}}},
        {21, {{WM_COMMAND, Command(IDM_GRAPH_SAVEEMF, 10), 0}}},
        {22, {{WM_COMMAND, Command(IDM_SNAPSHOT, 10), 0}}},
        {28, {{WM_COMMAND, Command(IDM_PAUSE, 2), reinterpret_cast<LPARAM>(note)}}},
        {29, {{WM_COMMAND, Command(IDM_STOP, RUNST_INTSTOPPED), 0}}},
        {30, {{WM_COMMAND, Command(IDM_STOP, RUNST_INTSTOPPED), 0}, {WM_COMMAND, Command(IDM_INIT, 8), 0}}},
        {5, {}},
        {27, {}},
        {0xFFFFFFFFu, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Inbox().clear();
        EXPECT_EQ(MDL_PostControlAction(station, c.code, note), 1);
        // A message sent from this same thread would have called StationProc directly and filled
        // the inbox before Pump.
        EXPECT_TRUE(Inbox().empty()) << "posted, not sent";
        Pump();
        // Stops here on a wrong count, so that the loop below can't index past the end of the
        // inbox.
        ASSERT_EQ(Inbox().size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(Inbox()[i].msg, c.expected[i].msg);
            EXPECT_EQ(Inbox()[i].wParam, c.expected[i].wParam);
            EXPECT_EQ(Inbox()[i].lParam, c.expected[i].lParam);
        }
    }
}

TEST_F(ControlActions, CodeZeroAndNoWindowPostNothing) {
    EXPECT_EQ(MDL_PostControlAction(station, 0, L"x"), 0);
    // A null window would post into the caller's own thread queue.
    EXPECT_EQ(MDL_PostControlAction(nullptr, 2, L"x"), 0);
    Pump();
    EXPECT_TRUE(Inbox().empty());
}

TEST_F(ControlActions, FromAnotherThread) {
    std::thread engine([this] { EXPECT_EQ(MDL_PostControlAction(station, 2, nullptr), 1); });
    // The message goes to the queue of the thread that created the window. Joining first makes
    // sure it is there when this thread pumps.
    engine.join();
    Pump();
    ASSERT_EQ(Inbox().size(), 1u);
    EXPECT_EQ(Inbox()[0].wParam, Command(IDM_AUTOZERO, 0));
}

// ---- Device names -----------------------------------------------------------------------

int InfoOfTestDriver(DeviceContext*, DeviceInfo* out) {
    *out = DeviceInfo{};
    out->id = L"TESTDRV";
    out->name = L"Test detector";
    return 1;
}

// Builds a zeroed context whose id field holds the given strings one after another, each with its
// own terminator: {"P100", "std"} becomes P100, null, std, null. The strings and terminators
// together must fit in id. Without withInfo, OpInfo stays as DEV_InitContext leaves it.
DeviceContext* MakeDevice(const wchar_t* label, std::initializer_list<const wchar_t*> id, bool withInfo = true) {
    auto* dev = static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext)));
    DEV_InitContext(dev);
    if (withInfo) dev->ops.OpInfo = InfoOfTestDriver;
    UTL_CopyFieldW(dev->label, DEV_LABEL_LEN, label);
    wchar_t* p = dev->id;
    for (const wchar_t* item : id) {
        std::wcscpy(p, item);
        p += std::wcslen(item) + 1;
    }
    return dev;
}

struct Devices {
    DeviceList list{};
    void Add(DeviceContext* dev) {
        // The first call passes a null pointer, for which realloc behaves like malloc.
        list.items = static_cast<DeviceContext**>(std::realloc(list.items, sizeof(DeviceContext*) * (list.count + 1)));
        list.items[list.count++] = dev;
    }
    ~Devices() { DEV_ClearList(&list); }
};

// Copies names and values into strings, so the result stays valid after the list is emptied.
std::vector<std::pair<std::wstring, std::wstring>> Fields(ItemList* list) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
        void* data = nullptr;
        LST_GetData(n, &data);
        const auto* f = static_cast<const UserField*>(data);
        out.emplace_back(f->name, f->value);
    }
    return out;
}

TEST(DeviceNames, LabelOrDriverNameWithSerialOrPlaceholder) {
    Devices d;
    d.Add(MakeDevice(L"Pump A", {L"P100", L"std", L"1.2", L"SN-0042"}));
    d.Add(MakeDevice(L"", {L"UV2", L"std", L"3.0", L""}));
    d.Add(MakeDevice(L"Valve", {}));
    d.Add(MakeDevice(L"", {}, false));
    const std::wstring longLabel(63, L'L');
    // Longer than the value field: the check below expects the first 31 of the 80 digits, while
    // the 63-character label comes through whole.
    const std::wstring longSerial(80, L'9');
    d.Add(MakeDevice(longLabel.c_str(), {L"M", L"V", L"F", longSerial.c_str()}));

    ItemList* list = LST_Create(ANL_UserFieldProc);
    // An entry from an earlier fill. The count of five, not six, shows that listing replaces the
    // old content.
    UserField stale{};
    std::wcscpy(stale.name, L"old");
    LST_Append(list, &stale);
    ASSERT_EQ(MDL_ListDeviceNames(list, &d.list), 0);
    const auto fields = Fields(list);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], std::make_pair(std::wstring(L"Pump A"), std::wstring(L"SN-0042")));
    // An empty fourth id string gives the same placeholder as an id with no strings at all, as
    // "Valve" shows.
    EXPECT_EQ(fields[1], std::make_pair(std::wstring(L"Test detector"), std::wstring(L"{DEV-SN}")));
    EXPECT_EQ(fields[2], std::make_pair(std::wstring(L"Valve"), std::wstring(L"{DEV-SN}")));
    // With neither a label nor driver information there is no name to fall back on.
    EXPECT_EQ(fields[3].first, L"???");
    EXPECT_EQ(fields[4].first, longLabel);
    EXPECT_EQ(fields[4].second, longSerial.substr(0, 31));

    // The list feeds the file-name template: "%{label}" puts the serial number in.
    FileNameContext ctx{};
    ctx.userFields = list;
    wchar_t out[MAX_PATH];
    ASSERT_EQ(ANL_ExpandTemplate(L"%{Pump A}_%{Test detector}", out, &ctx), 1);
    // The placeholder passes through as plain text; its braces are not expanded again.
    EXPECT_STREQ(out, L"SN-0042_{DEV-SN}");

    // No devices: emptied.
    ASSERT_EQ(MDL_ListDeviceNames(list, nullptr), 0);
    EXPECT_EQ(LST_Count(list), 0u);
    LST_Destroy(list);
}

TEST(DeviceNames, ListArguments) {
    Devices d;
    EXPECT_EQ(MDL_ListDeviceNames(nullptr, &d.list), ERROR_INVALID_HANDLE);
    // A list without item callback would keep pointers into the caller's stack.
    ItemList* bare = LST_Create(nullptr);
    // One device is present, so the zero count below proves that the refusal came before anything
    // was appended.
    d.Add(MakeDevice(L"Pump", {}));
    EXPECT_EQ(MDL_ListDeviceNames(bare, &d.list), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LST_Count(bare), 0u);
    LST_Destroy(bare);
}

}  // namespace
