// What the CCD test fixtures' tests share: the driver on its simulated unit
// (on a pty, or behind a loopback TCP port), a station window for the
// initiation, record files in the test's own folder, and waits that poll
// what the receive thread publishes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/signals.h"
#include "drivers/ccd/ccd_tester.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "sim/ccd/ccd_frames.h"
#include "sim/ccd/ccd_sim.h"
#include "testdrivers/probe_driver.h"

namespace ccdtester {

inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

inline std::string Narrow(const std::wstring& w) { return std::filesystem::path(w).string(); }

inline std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        out.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

inline bool WaitFor(const std::function<bool()>& done, int limitMs = 5000) {
    for (int i = 0; i < limitMs / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// Whether Octave is there to read a MAT file back.
inline bool HaveOctave() { return std::system("command -v octave >/dev/null 2>&1") == 0; }

class TesterTest : public drvtest::DriverFixture {
protected:
    TesterTest(const char* model, DriverCreateFn create, bool tcp) : model_(model), create_(create), tcp_(tcp) {}
    void SetUp() override {
        DriverFixture::SetUp();
        COM_SetReplyTimeScale(1.0, drvtest::ReplyTimeScale::kReplyFloorMs);
        folder = tmp.wfile(L"") + L"/";
        CCDT_SetRecordFolder(folder.c_str());
        sim = std::make_unique<vsim::ccd::CcdSim>(model_);
        if (tcp_) {
            ASSERT_TRUE(sim->StartTcp("127.0.0.1"));
            Create(create_, kComPort, "/dev/null", false);
            dev->link.type = COML_TCP;
            std::wcscpy(dev->link.host, L"127.0.0.1");
            dev->link.port = sim->port();
        } else {
            ASSERT_TRUE(sim->Start());
            Create(create_, kComPort, sim->path(), false);
        }
    }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        CCDT_SetRecordFolder(nullptr);
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    // The blocks queued so far in the record's queue, popped and freed.
    std::vector<std::pair<double, double>> Points(int index) {
        std::vector<std::pair<double, double>> out;
        DataQueueUse use(&dev->params[index]);
        DataBlock b{};
        while (use.queue() && DEV_PopDataBlock(use.queue(), &b)) {
            for (uint32_t i = 0; i < b.count; ++i) out.emplace_back(b.times[i], b.values[i]);
            DEV_FreeDataBlock(&b);
        }
        return out;
    }
    uint32_t Word(int index) const { return DRV_PeekWord(&dev->params[index]); }
    double Value(int index) const { return DRV_PeekValue(&dev->params[index]); }
    void SetText(int index, const wchar_t* text) {
        ParamRecord& rec = dev->params[index];
        auto* out = static_cast<wchar_t*>(rec.val.blob.data);
        ASSERT_NE(out, nullptr);
        std::wmemset(out, 0, rec.val.blob.len / sizeof(wchar_t));
        std::wcsncpy(out, text, rec.val.blob.len / sizeof(wchar_t) - 1);
    }
    // The framework's open of the link (the driver's OpOpen), without init.
    void OpenLink() { ASSERT_EQ(dev->ops.OpOpen(dev), 0); }

    static constexpr int kComPort = 3;
    std::unique_ptr<vsim::ccd::CcdSim> sim;
    probe::StationWindow window;
    std::wstring folder;

private:
    const char* model_;
    DriverCreateFn create_;
    bool tcp_;
};

}  // namespace ccdtester
