// A simulated control run for the module tests: a synthetic signal that
// grows by one sample a tick (sample k at run time k/64 min, so every time
// and difference is exact in binary), the five input windows and outputs of
// the control engine, and a message-only station window that records marks
// and beeps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/device_timers.h"
#include "devices/station_messages.h"
#include "model/control_module.h"
#include "platform/core/winuser.h"

namespace modtest {

constexpr double kStep = 1.0 / 64;  // run minutes between samples
// A "Time base" whose slope window is exactly one sample step: the slope is
// then the difference of the last two samples.
constexpr double kOneStepTimeBase = 0.9375;
constexpr uint32_t kT0 = 1000;

struct Mark {
    std::wstring label;  // "" for an unlabelled mark
    bool hasLabel;
    double time;         // program-clock ms
};

struct Beep {
    WPARAM hz;
    LPARAM ms;
};

class StationWindow {
public:
    StationWindow() {
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = L"ModuleTestStation";
            return RegisterClassExW(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        hwnd = CreateWindowExW(0, L"ModuleTestStation", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, this);
        EXPECT_NE(hwnd, nullptr);
    }
    ~StationWindow() {
        if (hwnd) DestroyWindow(hwnd);
    }
    StationWindow(const StationWindow&) = delete;
    StationWindow& operator=(const StationWindow&) = delete;

    HWND hwnd = nullptr;
    std::vector<Mark> marks;
    std::vector<Beep> beeps;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<StationWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == APPM_EXTMARK) {
            const auto* label = reinterpret_cast<const wchar_t*>(wParam);
            self->marks.push_back({label ? label : L"", label != nullptr,
                                   DEV_TakeEventTime(reinterpret_cast<double*>(lParam))});
            return 0;
        }
        if (self && msg == APPM_BEEP) {
            self->beeps.push_back({wParam, lParam});
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
};

// Mark time of run time k samples into the run.
inline double MarkMs(int k) { return kT0 + std::floor(k * kStep * 60000.0 + 0.5); }

class ModuleRun {
public:
    explicit ModuleRun(uint16_t id) : module(CMOD_Create(id)) { EXPECT_NE(module, nullptr); }
    ~ModuleRun() { CMOD_Free(&module); }
    ModuleRun(const ModuleRun&) = delete;
    ModuleRun& operator=(const ModuleRun&) = delete;

    ModuleParam& Param(const std::wstring& fullName) {
        for (uint16_t i = 0; i < module->paramCount; ++i) {
            std::wstring n = std::wstring(module->params[i].name) + module->params[i].suffix;
            if (n == fullName) return module->params[i];
        }
        ADD_FAILURE() << "no parameter " << std::string(fullName.begin(), fullName.end());
        static ModuleParam none{};
        return none;
    }
    void Set(const std::wstring& fullName, double value) { Param(fullName).value = value; }

    int Init() { return CMOD_CallInit(module); }

    // Appends sample k (value v) to the input window `input` (0-based) and
    // runs one control tick at its time.
    int Tick(double v, int input = 0) {
        const double t = static_cast<double>(times.size()) * kStep;
        times.push_back(t);
        values.push_back(v);
        Bind(input);
        return CMOD_CallProcess(module, t, 5, in, 5, out, window.hwnd);
    }
    // A tick at time t without a new sample.
    int TickAt(double t, int input = 0) {
        Bind(input);
        return CMOD_CallProcess(module, t, 5, in, 5, out, window.hwnd);
    }
    // Feeds the samples one tick each and records the selected output after
    // every tick.
    std::vector<double> Feed(const std::vector<double>& samples, int output = 0, int input = 0) {
        std::vector<double> seen;
        for (double v : samples) {
            EXPECT_EQ(Tick(v, input), 0);
            seen.push_back(out[output]);
        }
        return seen;
    }

    ControlModule* module;
    SignalWindow in[5]{};
    double out[5]{-7, -7, -7, -7, -7};
    std::vector<double> times, values;
    StationWindow window;

private:
    void Bind(int input) {
        for (auto& w : in) w = SignalWindow{};
        in[input] = {static_cast<uint32_t>(times.size()), times.data(), values.data(), kT0};
    }
};

// 0 for samples 0..9, +10 a sample up to 100 at sample 19, -10 a sample
// back to 0 at sample 29, then 0.
inline std::vector<double> TrianglePeak(int total = 40) {
    std::vector<double> v;
    for (int k = 0; k < total; ++k) {
        if (k < 10)
            v.push_back(0);
        else if (k < 20)
            v.push_back(10.0 * (k - 9));
        else if (k < 30)
            v.push_back(100.0 - 10.0 * (k - 19));
        else
            v.push_back(0);
    }
    return v;
}

// The first sample index from which the output holds each value: {index,
// value} for every change of the recorded outputs, starting with sample 0.
inline std::vector<std::pair<int, double>> Changes(const std::vector<double>& seen) {
    std::vector<std::pair<int, double>> c;
    for (size_t k = 0; k < seen.size(); ++k)
        if (k == 0 || seen[k] != seen[k - 1]) c.push_back({static_cast<int>(k), seen[k]});
    return c;
}

}  // namespace modtest
