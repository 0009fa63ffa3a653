// The simulated network modules by model name, for the stand-alone
// simulator program and for tests that pick a module by name:
//
//   model          module                       default way in
//   NVO7000        column oven (nvo7000_sim.h)   TCP
//   RQ12           sample concentrator           TCP
//   NVx7000_FIFO   module with 16 FIFOs          TCP
//   NVD7000        UV detector NVD7800           TCP
//   NVD7600, NVD7400 the other UV models         TCP
//   ZEZ7000        fraction collector            TCP
//   NVP7000        gradient pump NVP7010         TCP
//   NVLM7000       leakage module                pty, 115200
//   NVVA7000       valve                         TCP (or pty, 115200)
//   NVDC7000       conductivity detector         TCP (or pty, 57600)
//   NVDR7000       refractive-index detector     TCP (or pty, 115200)
//   NVDA7000       PDA detector                  TCP (or pty, 230400)
//   DUNOK-RI       CCD test device (an edge)     TCP (or pty, 230400)
//   VANTU-RI       CCD test device (peaks)       TCP (or pty, 230400)
//
// The stand-alone program (tests/sim/tool) serves them by these names: on
// the loopback network at the modules' port 10001, or on a pty at their
// serial rate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/netmod/module_sim.h"

namespace vsim::netmod {

struct NetmodModel {
    std::string name;
    std::string what;      // one line for a list
    unsigned baud = 0;     // its serial rate
    bool ptyOnly = false;  // no Ethernet port
    std::function<std::unique_ptr<ModuleSim>()> make;
};

const std::vector<NetmodModel>& NetmodModels();
bool IsNetmodModel(const std::string& name);
void ListNetmodModels(std::FILE* out);

struct NetmodServe {
    bool pty = false;
    unsigned baud = 0;  // 0: the model's
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: a free one
    double clockScale = 1;
    int com = 1;        // the COM number `where` gives a pty
};
// The named module, started as asked (nullptr for an unknown name or when
// it cannot be started); `where` gets a line that says how to reach it.
std::unique_ptr<ModuleSim> StartNetmodModel(const std::string& name, const NetmodServe& how, std::string* where);

}  // namespace vsim::netmod
