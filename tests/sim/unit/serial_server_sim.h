// The maker's Ethernet module seen as what it does for a line unit: a TCP
// port on the loopback whose bytes go to the unit's serial line and back,
// unchanged. It opens the port side of a simulated line instrument (any
// DollarSim: the mixing unit, the pressure gauge, ...) at the instrument's
// own line settings, so the instrument answers as it would on its serial
// line, and the program under test reaches it over TCP instead.
//
// How a test drives it:
//   vsim::MixingUnitSim unit;
//   ASSERT_TRUE(unit.Start());
//   vsim::SerialServer module(unit);
//   ASSERT_TRUE(module.Start("127.0.0.4"));    // port 0: a free one, module.port()
//   link.host = "127.0.0.4"; link.port = module.port();
//   ... the unit's SetFault, Commands(), Int() work as on the pty ...
//   module.Reset();                            // the connection is reset (TcpSim)
// Only one line is served; bytes of several connections all go to it.
#pragma once

#include "sim/dollar/dollar_sim.h"
#include "sim/netmod/tcp_sim.h"

namespace vsim {

class SerialServer : public netmod::TcpSim {
public:
    explicit SerialServer(const DollarSim& unit) : unit_(unit) {}
    ~SerialServer() override;
    // Opens the unit's port, then listens; false when either fails.
    bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);

protected:
    void OnBytes(int conn, const std::string& bytes) override;
    void OnTick() override;

private:
    const DollarSim& unit_;
    int line_ = -1;
};

}  // namespace vsim
