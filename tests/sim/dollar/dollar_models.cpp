/*
 * Keeps the name-to-model table of the simulated instruments and the helpers their model files
 * share. DollarModelNamed looks a name up in the registry and calls its factory, so a caller gets
 * a freshly built model; DollarModelNames lists the same entries. The helpers either build command
 * handlers or, like LampTick, work on the state reached through a DollarCall.
 */
#include "sim/dollar/dollar_models.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "sim/adc/usb_adc_sim.h"
#include "sim/digital_source_sim.h"
#include "sim/unit/digital_io_sim.h"
#include "sim/unit/mixing_unit_sim.h"
#include "sim/unit/serial_starter_sim.h"

namespace vsim {

namespace {

using Factory = DollarModel (*)();

const std::vector<std::pair<std::string, Factory>>& Registry() {
    // Built at the first call, so other static initialisers may use the table safely; the order
    // here is the order DollarModelNames returns.
    static const std::vector<std::pair<std::string, Factory>> models = {
        {"SKD3070", Skd3070Model}, {"ZELM", ZelmModel},       {"VORNATIN", VornatinModel}, {"ZANTO", ZantoModel},
        {"SKP5050", Skp5050Model}, {"SKP5100", Skp5100Model}, {"SKO202", Sko202Model},
        {"MORVELIN", MorvelinModel}, {"DRAV2600", Drav2600Model}, {"GRESK", GreskModel},     {"Z3150", Z3150Model},
        {"KRAN", KranModel},         {"SOLKA", SolkaModel},     {"RIZUVI_ZERE", RizuviZereModel},
        {"SKD3083.6", Skd3083_6Model}, {"SKD3083.7", Skd3083_7Model}, {"SKD3083.x-SM", Skd3083SmModel},
        {"SKD3084", Skd3084Model},   {"SKD3071.x", Skd3071Model}, {"VIRKA", VirkaModel},
        {"RQ10+", Rq10Model},        {"HVR2010_2100", HvrModel}, {"BRASKON", BraskonModel},
        {"SELKOTE", SelkoteModel},   {"ZOV-ARORUZ", ZovDollarModel}, {"ZOV-ARORUZ#19200", ZovHash19200Model},
        {"ZOV-ARORUZ#38400", ZovHash38400Model},
        // Not of the "$" family, but played by the same engine.
        {"PULDO-MOSK", DigitalSourceModel}, {"GANTRO1000", UsbAdcModel},
        {"KORMEL", MixingUnitModel}, {"BREMO30", SerialStarterModel}, {"BREMO88", DigitalIoModel},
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

// Base 10 keeps leading zeros harmless: "010" gives 10, not octal 8.
long Number(const std::string& digits) { return std::strtol(digits.c_str(), nullptr, 10); }

DollarHandler Reading(const char* name, const char* format) {
    // The handler keeps the two pointers, not copies, so both strings must outlive it, as literals
    // do. Int returns a long, hence "%ld".
    return [name, format](DollarCall& c) -> DollarReply { return DollarFormat(format, c.Int(name)); };
}

bool LampTick(DollarCall& c) {
    const long lamp = c.Int("lamp");
    const bool lit =
        lamp == 1 && c.Get("lamp_warmup_ms") >= 0 && c.Now() - c.Get("lamp_since") >= c.Get("lamp_warmup_ms");
    if (lit) c.Set("lamp", 2);
    if (lamp != 0) {
        double burnt = c.Get("life_ms") + c.Elapsed();
        // Whole hours move over one by one: 3599990 ms plus a tick of 20 adds one hour and leaves
        // 10 ms.
        for (; burnt >= 3600000.0; burnt -= 3600000.0) c.Set("life_hours", c.Get("life_hours") + 1);
        c.Set("life_ms", burnt);
    }
    return lit;
}

DollarHandler Count(const char* name) {
    return [name](DollarCall& c) -> DollarReply {
        c.Set(name, c.Get(name) + 1);
        return Yes();
    };
}

}  // namespace dollar

}  // namespace vsim
