/*
 * Builds the description of the LAN module that a network search finds for a simulated unit,
 * turning the unit's name into a type name through a fixed table.
 */
#include "sim/ccd/ccd_lan.h"

#include <map>

namespace vsim::ccd {

std::string LanTypeName(std::string_view unit) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {"QOZ18LT", "QOZ18"},        {"MOLA18LT", "MOLA18"},  {"DUNOK-QOZ", "DUNOKQOZ"},
        {"VRELM-CCD", "VRELM06DAD"}, {"V-735", "VRELM735"},   {"DUNOK-CCD", "DUNOKCCD"},
        {"ORVAN-KESTREL", "ORVAN_KESTREL"},
    };
    auto it = types.find(unit);
    // A unit missing from the table keeps its own name, so an entry is needed just where the two
    // differ, as V-735 becoming VRELM735.
    return it != types.end() ? it->second : std::string(unit);
}

netmod::Gen1Module CcdLanModule(std::string_view unit, const std::string& address) {
    netmod::Gen1Module m;
    m.address = address;
    m.id.netName = "WEXAR7";
    m.id.type = LanTypeName(unit);
    m.id.model = m.id.type;
    m.id.suffix.assign(1, 'A');
    // Modules on one network differ by their MAC address.
    m.id.mac[5] = static_cast<uint8_t>(address.empty() ? 0 : address.back());
    return m;
}

}  // namespace vsim::ccd
