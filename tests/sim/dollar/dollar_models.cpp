#include "sim/dollar/dollar_models.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "sim/digital_source_sim.h"

namespace vsim {

namespace {

using Factory = DollarModel (*)();

const std::vector<std::pair<std::string, Factory>>& Registry() {
    static const std::vector<std::pair<std::string, Factory>> models = {
        {"SKD3070", Skd3070Model}, {"ZELM", ZelmModel},       {"VORNATIN", VornatinModel}, {"ZANTO", ZantoModel},
        {"SKP5050", Skp5050Model}, {"SKP5100", Skp5100Model}, {"SKO202", Sko202Model},
        // Not of the "$" family, but played by the same engine.
        {"PULDO-MOSK", DigitalSourceModel},
    };
    return models;
}

}  // namespace

std::vector<std::string> DollarModelNames() {
    std::vector<std::string> names;
    for (const auto& [name, make] : Registry()) names.push_back(name);
    return names;
}

DollarModel DollarModelNamed(std::string_view name) {
    for (const auto& [known, make] : Registry())
        if (known == name) return make();
    throw std::invalid_argument("no simulated instrument named " + std::string(name));
}

namespace dollar {

long Number(const std::string& digits) { return std::strtol(digits.c_str(), nullptr, 10); }

}  // namespace dollar

}  // namespace vsim
