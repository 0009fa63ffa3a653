/*
 * Keeps one table of simulated modules and serves every lookup by name from it: checking a name,
 * printing the list, building and starting a module. A table row carries a factory instead of a
 * module, so nothing is constructed or opened until StartNetmodModel picks a row. There the
 * caller's settings override the row's serial rate, while a row marked pty-only overrides a caller
 * who asked for TCP.
 */
#include "sim/netmod/netmod_models.h"

#include "sim/netmod/adet_sim.h"
#include "sim/netmod/gen2_module.h"
#include "sim/netmod/nvd7000_sim.h"
#include "sim/netmod/nvda7000_sim.h"
#include "sim/netmod/nvlm7000_sim.h"
#include "sim/netmod/nvo7000_sim.h"
#include "sim/netmod/nvp7000_sim.h"
#include "sim/netmod/nvva7000_sim.h"
#include "sim/netmod/ri_sim.h"
#include "sim/netmod/zez7000_sim.h"

namespace vsim::netmod {

namespace {

// Ties constructor arguments to a module type. They are captured by value, so the factory stays
// valid inside the static table, and each call builds a new, independent module.
template <class T, class... Args>
std::function<std::unique_ptr<ModuleSim>()> Maker(Args... args) {
    return [args...]() -> std::unique_ptr<ModuleSim> { return std::make_unique<T>(args...); };
}

}  // namespace

const std::vector<NetmodModel>& NetmodModels() {
    // Built on the first call and shared afterwards. The values follow the member order of
    // NetmodModel, and names must be unique because the lookup stops at the first match.
    static const std::vector<NetmodModel> models = {
        {"NVO7000", "column oven, frame B", 115200, false, Maker<Nvo7000Sim>(NvoKind::Oven)},
        {"RQ12", "sample concentrator, frame B", 115200, false, Maker<Nvo7000Sim>(NvoKind::Rq12)},
        {"NVx7000_FIFO", "module with 16 FIFOs, frame B", 115200, false, Maker<FifoTestSim>()},
        {"NVD7000", "UV detector NVD7800, frame B", 115200, false, Maker<Nvd7000Sim>(NvdModel::Nvd7800)},
        {"NVD7600", "UV detector NVD7600, frame B", 115200, false, Maker<Nvd7000Sim>(NvdModel::Nvd7600)},
        {"NVD7400", "UV detector NVD7400, frame B", 115200, false, Maker<Nvd7000Sim>(NvdModel::Nvd7400)},
        {"ZEZ7000", "fraction collector, frame B", 115200, false, Maker<Zez7000Sim>()},
        {"NVP7000", "gradient pump NVP7010, frame B", 115200, false, Maker<Nvp7000Sim>(0u)},
        {"NVLM7000", "leakage module, frame A", 115200, true, Maker<Nvlm7000Sim>()},
        {"NVVA7000", "valve, frame A", 115200, false, Maker<Nvva7000Sim>()},
        {"NVDC7000", "conductivity detector, frame A, pushes packets", 57600, false,
         Maker<AdetSim>(AdetKind::Conductivity)},
        {"NVDR7000", "refractive-index detector, frame A, pushes packets", 115200, false,
         Maker<AdetSim>(AdetKind::RefractiveIndex)},
        {"NVDA7000", "PDA detector, frame A, pushes packets", 230400, false, Maker<Nvda7000Sim>(0u)},
        {"DUNOK-RI", "CCD test device, one edge a scan, frame A, streams", 230400, false, Maker<RiSim>(RiKind::Edge)},
        {"VANTU-RI", "CCD test device, peaks, frame A, streams", 230400, false, Maker<RiSim>(RiKind::Peaks)},
    };
    return models;
}

bool IsNetmodModel(const std::string& name) {
    for (const NetmodModel& m : NetmodModels())
        if (m.name == name) return true;
    return false;
}

void ListNetmodModels(std::FILE* out) {
    for (const NetmodModel& m : NetmodModels())
        std::fprintf(out, "%-18s %s (%s, serial %u baud)\n", m.name.c_str(), m.what.c_str(),
                     m.ptyOnly ? "no TCP" : "TCP port 10001", m.baud);
}

std::unique_ptr<ModuleSim> StartNetmodModel(const std::string& name, const NetmodServe& how, std::string* where) {
    for (const NetmodModel& model : NetmodModels()) {
        if (model.name != name) continue;
        std::unique_ptr<ModuleSim> m = model.make();
        // Set before the start, so the first request already meets the scaled clock.
        if (how.clockScale != 1) m->SetClockScale(how.clockScale);
        const bool pty = how.pty || model.ptyOnly;
        const unsigned baud = how.baud ? how.baud : model.baud;
        // On failure m is destroyed on return and `where` stays untouched. An unknown name gives
        // the same nullptr; IsNetmodModel tells the two apart.
        if (pty ? !m->StartPty(baud) : !m->Start(how.address, how.port)) return nullptr;
        // Port and path are read back from the module, since a requested port 0 has become a real
        // number by now.
        if (where)
            *where = pty ? name + " on " + m->path() + " at " + std::to_string(baud) +
                               " baud (VELTAR_COMPORTS=\"COM" + std::to_string(how.com) + "=" + m->path() + "\")"
                         : name + " on " + m->address() + " port " + std::to_string(m->port());
        return m;
    }
    return nullptr;
}

}  // namespace vsim::netmod
