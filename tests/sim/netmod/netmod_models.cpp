#include "sim/netmod/netmod_models.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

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

template <class T, class... Args>
std::function<std::unique_ptr<ModuleSim>()> Maker(Args... args) {
    return [args...]() -> std::unique_ptr<ModuleSim> { return std::make_unique<T>(args...); };
}

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
    std::fprintf(stderr, "usage: MODEL [--pty] [--baud N] [--address A] [--port N] [--clock FACTOR] [--link PATH]\n");
    ListNetmodModels(stderr);
    return 2;
}

}  // namespace

const std::vector<NetmodModel>& NetmodModels() {
    static const std::vector<NetmodModel> models = {
        {"NVO7000", "column oven, frame B", 115200, false, Maker<Nvo7000Sim>(NvoKind::Oven)},
        {"RQ12", "sample concentrator, frame B", 115200, false, Maker<Nvo7000Sim>(NvoKind::Rq12)},
        {"NVx7000_FIFO", "module with 16 FIFOs, frame B", 115200, false, Maker<FifoTestSim>()},
        {"NVD7000", "UV detector NVD7800, frame B", 115200, false, Maker<Nvd7000Sim>(NvdModel::Nvd7800)},
        {"NVD7600", "UV detector NVD7600, frame B", 115200, false, Maker<Nvd7000Sim>(NvdModel::Nvd7600)},
        {"NVD7400", "UV detector NVD7400, frame B", 115200, false, Maker<Nvd7000Sim>(NvdModel::Nvd7400)},
        {"ZEZ7000", "fraction collector, frame B", 115200, false, Maker<Zez7000Sim>()},
        {"NVP7000", "gradient pump NVP7010, frame B", 115200, false, Maker<Nvp7000Sim>(0u)},
        {"NVLM7000", "leakage module, frame A, serial only", 115200, true, Maker<Nvlm7000Sim>()},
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
        std::fprintf(out, "%-18s %s (TCP%s, serial %u baud)\n", m.name.c_str(), m.what.c_str(),
                     m.ptyOnly ? " not offered" : "", m.baud);
}

std::unique_ptr<ModuleSim> StartNetmodModel(const std::string& name, const NetmodServe& how, std::string* where) {
    for (const NetmodModel& model : NetmodModels()) {
        if (model.name != name) continue;
        std::unique_ptr<ModuleSim> m = model.make();
        if (how.clockScale != 1) m->SetClockScale(how.clockScale);
        const bool pty = how.pty || model.ptyOnly;
        const unsigned baud = how.baud ? how.baud : model.baud;
        if (pty ? !m->StartPty(baud) : !m->Start(how.address, how.port)) return nullptr;
        if (where)
            *where = pty ? name + " on " + m->path() + " at " + std::to_string(baud) +
                               " baud (VELTAR_COMPORTS=\"COM3=" + m->path() + "\")"
                         : name + " on " + m->address() + " port " + std::to_string(m->port());
        return m;
    }
    return nullptr;
}

int ServeNetmodModel(int argc, char** argv) {
    if (argc < 2 || !IsNetmodModel(argv[1])) return Usage();
    NetmodServe how;
    std::string link;
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--pty") {
            how.pty = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const char* arg = argv[++i];
        if (opt == "--baud")
            how.baud = unsigned(std::strtoul(arg, nullptr, 10));
        else if (opt == "--address")
            how.address = arg;
        else if (opt == "--port")
            how.port = uint16_t(std::strtoul(arg, nullptr, 10));
        else if (opt == "--clock")
            how.clockScale = std::strtod(arg, nullptr);
        else if (opt == "--link")
            link = arg;
        else
            return Usage();
    }
    std::string where;
    std::unique_ptr<ModuleSim> m = StartNetmodModel(argv[1], how, &where);
    if (!m) {
        std::fprintf(stderr, "%s cannot be started (a taken port, or no pseudo-terminal)\n", argv[1]);
        return 1;
    }
    if (!link.empty() && !m->path().empty()) {
        unlink(link.c_str());
        if (symlink(m->path().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "cannot link %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", where.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop) pause();
    m->Stop();
    if (!link.empty() && !m->path().empty()) unlink(link.c_str());
    std::printf("%zu requests, %zu frames pushed, %zu bytes at another line setting\n", m->RequestCount(),
                m->PushedFrames(), m->LineMismatches());
    return 0;
}

}  // namespace vsim::netmod
