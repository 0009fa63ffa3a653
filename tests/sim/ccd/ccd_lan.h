// The maker's LAN module in front of a simulated CCD unit, as the LAN search
// sees it (sim/netmod/discovery_sim.h): a first-generation module named
// "WEXAR7" whose type and model are the unit's type name ("MOLA18", "QOZ",
// "VRELM06DAD", "DUNOKCCD", "ORVAN_KESTREL", ...), so that the drivers'
// search patterns ("*MOLA*", "*VRELM*", "ORVAN_KESTREL*") find it.
//
// A whole search runs the DiscoverySim (its fixed ports: the CTest lock
// "veltar_discovery_port") with these entries, and the units themselves on
// their module addresses with CcdSim::StartTcp("127.0.0.2", port); the
// device port 10001 of the drivers' defaults is a fixed port too, for a test
// in its own network namespace.
#pragma once

#include <string>
#include <string_view>

#include "sim/netmod/discovery_sim.h"

namespace vsim::ccd {

// The type name the module reports for a unit of CcdModelNames().
std::string LanTypeName(std::string_view unit);
netmod::Gen1Module CcdLanModule(std::string_view unit, const std::string& address);

}  // namespace vsim::ccd
