// A small station for the measured-data tests: a method with test devices,
// an acquisition view with plots in the view's own layout (y behind the
// capacity x values), marks, and a stand-in graph window that answers the
// plot messages the record builder sends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "testdrivers/test_driver.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "platform/core/winuser.h"
#include "runtime/settings.h"
#include "vistrel_dll/src/vistrel.h"

namespace meastest {

// A message-only window answering VSLM_GRAPH_FINDOBJECT from a table of
// object ids and recording every VSLM_GRAPH_SETPLOTDATA.
class GraphStub {
public:
    GraphStub();
    ~GraphStub();
    HWND hwnd() const { return wnd_; }
    std::vector<uint32_t> objects;  // object id of each graph plot, by index
    struct Detach {
        WPARAM index;
        GraphPlotData data;
    };
    std::vector<Detach> setData;

private:
    HWND wnd_ = nullptr;
};

// Program settings installed as the current ones for the object's life.
class SettingsScope {
public:
    SettingsScope();
    ~SettingsScope();
    ProgramSettings& get() { return *settings_; }

private:
    std::unique_ptr<ProgramSettings> settings_;
    ProgramSettings* previous_;
};

struct Station {
    tdrv::RegistryScope registry;
    std::unique_ptr<MethodRecord> method;
    AcqView view{};
    GraphStub graph;

    // devices: test detectors appended to the method (labels "Det1", ...).
    explicit Station(int devices = 2);
    ~Station();

    // A plot fed by channel `channel` (-1: none) with n points x = t0 + k/60,
    // y = base + k, kept in a block of capacity 2 x (n + spare) doubles.
    void AddPlot(const wchar_t* label, int channel, uint32_t n, double base, uint32_t spare = 3);
    // More points at the end of plot i (the block grows as the view's would).
    void Acquire(uint32_t i, uint32_t n);
    void AddMark(uint32_t type, uint32_t param, double time);
    void FreeView();
};

// Sets the fields of a LocalTimeTz.
LocalTimeTz Stamp(uint16_t y, uint16_t mo, uint16_t dow, uint16_t d, uint16_t h, uint16_t mi, uint16_t s,
                  uint16_t ms, int32_t bias, int32_t dst);

}  // namespace meastest
