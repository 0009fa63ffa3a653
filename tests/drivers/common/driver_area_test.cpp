// Every registry row against the framework's words of the driver area: its
// create, initiation (on its simulated instrument where there is one, else
// on a port that is not there), a run and its deinitiation leave the saved
// "Param", protocolFlags and frameFlags alone, and a copy of its settings
// never carries anything of the driver's own state (where the handles of
// running threads live).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/property_values.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/common/drv_clock.h"
#include "foundation/str_buf.h"
#include "sim/dollar/dollar_models.h"
#include "sim/dollar/dollar_sim.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"

namespace {

constexpr int kPort = 3;
constexpr uint32_t kParam = 7;

std::string IdOf(int row) {
    DeviceInfo info;
    DEV_CallInfo(DriverRegistry[row].info, &info);
    std::string id;
    for (const wchar_t* p = info.id; *p; ++p) id += static_cast<char>(*p);
    return id;
}

bool HasSimulator(const std::string& id) {
    for (const std::string& name : vsim::DollarModelNames())
        if (name == id) return true;
    return false;
}

struct Whole {
    unsigned char bytes[DEV_DRIVER_STATE_SIZE];
};
std::vector<unsigned char> StateBytes(DeviceContext* dev) {
    const unsigned char* p = DEV_DriverState<Whole>(dev)->bytes;
    return {p, p + DEV_DRIVER_STATE_SIZE};
}

class EveryRow : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        COM_Startup();
        COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "driver area");
        // The rows' own waits (lamps, silences, settle times) are not what
        // this test is about.
        DRV_SetTimeScale(0.02);
    }
    void TearDown() override {
        DRV_SetTimeScale(1.0);
        if (sim) sim->Stop();
        COM_Shutdown();
    }

    // Where the row's link goes: its simulated instrument, or nowhere (a
    // port mapped to a missing node, a refused local TCP port).
    void Aim(DeviceContext* dev, const std::string& id) {
        if (HasSimulator(id)) {
            sim = std::make_unique<vsim::DollarSim>(id);
            ASSERT_TRUE(sim->Start());
            vtest::MapComPorts(tmp, {{kPort, sim->path()}});
        } else {
            vtest::MapComPorts(tmp, {{kPort, tmp.file("no-such-port")}});
        }
        dev->link.comPort = kPort;
        if (dev->link.type == COML_TCP) {
            std::wcscpy(dev->link.host, L"127.0.0.1");
            dev->link.port = 1;
            dev->link.connectTimeout = 300;
        }
    }

    vtest::TempDir tmp;
    std::unique_ptr<vsim::DollarSim> sim;
    testkit::MessageWindow window{[](UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return 0; }};
};

TEST_P(EveryRow, LeavesTheFrameworkWordsAloneAndCopiesNoDriverState) {
    const int row = GetParam();
    const std::string id = IdOf(row);
    SCOPED_TRACE(id);
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(DriverRegistry[row].create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    const uint32_t frameFlags = dev->frameFlags;  // a create may set its own
    EXPECT_EQ(dev->protocolFlags, 0u) << "after create";
    dev->protocolFlags = kParam;
    Aim(dev.get(), id);
    if (HasFatalFailure()) return;
    auto expectWords = [&](const char* when) {
        EXPECT_EQ(dev->protocolFlags, kParam) << when;
        EXPECT_EQ(dev->frameFlags, frameFlags) << when;
    };

    // A copy of the settings into a fresh context of the same driver, made
    // while the device runs: the copy's driver state stays as its create
    // left it.
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> copy(DEV_Create(DriverRegistry[row].create), DEV_Free);
    ASSERT_NE(copy, nullptr);
    const std::vector<unsigned char> fresh = StateBytes(copy.get());

    const int init = DEV_Init(dev.get(), window.hwnd(), 0, nullptr);
    expectWords("after init");
    if (init == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        expectWords("while running");
        // The framework copies the records of a running device without a
        // lock: the drivers' workers and threads store each word whole, so
        // ThreadSanitizer runs this copy too.
        DEV_CopySettings(dev.get(), copy.get());
        EXPECT_EQ(StateBytes(copy.get()), fresh) << "the copy took something of the driver's state";
        DEV_Deinit(dev.get(), nullptr);
    }
    DEV_CopySettings(dev.get(), copy.get());
    EXPECT_EQ(StateBytes(copy.get()), fresh) << "the copy took something of the driver's state";
    expectWords("after deinit");
    DEV_Close(dev.get());
    expectWords("after close");
}

// A record's texts are one double-NUL list wherever they come from (list
// entries, a table's or a block's descriptor): the data file writes each as a
// list, so a descriptor ended by a single NUL was read past its end (under
// the sanitizers the read below stops the test there).
TEST_P(EveryRow, RecordTextsEndAsAList) {
    SCOPED_TRACE(IdOf(GetParam()));
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(DriverRegistry[GetParam()].create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    for (uint16_t i = 0; i < dev->paramCount; ++i) {
        const wchar_t* texts = dev->params[i].guid;
        if (!texts) continue;
        const int chars = DEV_MultiStrLength(texts);
        ASSERT_GT(chars, 0) << i;
        EXPECT_EQ(texts[chars - 1], L'\0') << i;
        if (chars > 1) {
            EXPECT_EQ(texts[chars - 2], L'\0') << i;
        }
    }
}

// An information block is shown as one line of its described items, whatever
// bytes the instrument put into it: text fields holding other data (a line
// feed among them) must not break the line, and every item lies inside its
// block, so more bytes behind it change nothing.
TEST_P(EveryRow, InfoBlocksShowTheirItemsOnOneLine) {
    SCOPED_TRACE(IdOf(GetParam()));
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(DriverRegistry[GetParam()].create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    auto text = [](const wchar_t* descriptor, const std::vector<unsigned char>& block, uint32_t length) {
        StrBufW* out = UTL_CreateStrBufW(L"");
        EXPECT_EQ(DEV_FormatInfoList(out, descriptor, block.data(), length), 1);
        std::wstring t = out->text;
        UTL_FreeStrBufW(out);
        return t;
    };
    for (uint16_t i = 0; i < dev->paramCount; ++i) {
        const ParamRecord& p = dev->params[i];
        if (p.guit != DPK_INFOLIST || p.type != DVT_BLOB || !p.guid || !p.val.blob.len) continue;
        const uint32_t len = p.val.blob.len;
        const auto fills = {std::function<unsigned char(uint32_t)>([](uint32_t) { return 0x0A; }),
                            std::function<unsigned char(uint32_t)>([](uint32_t k) { return 1 + k % 255; })};
        for (const auto& fill : fills) {
            std::vector<unsigned char> block(len + 64);
            for (uint32_t k = 0; k < block.size(); ++k) block[k] = fill(k);
            const std::wstring shown = text(p.guid, block, len);
            EXPECT_FALSE(shown.empty()) << i;
            const auto control = std::find_if(shown.begin(), shown.end(),
                                              [](wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); });
            EXPECT_EQ(control, shown.end()) << i << ": " << int(*control) << " at " << (control - shown.begin());
            EXPECT_EQ(shown, text(p.guid, block, len + 64)) << i;
        }
    }
}

std::string RowName(const ::testing::TestParamInfo<int>& info) {
    std::string name;
    for (char c : IdOf(info.param)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryRow, ::testing::Range(0, DEV_CountEntries(DriverRegistry)), RowName);

}  // namespace
