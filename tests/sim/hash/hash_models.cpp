/*
 * Ties each "#" instrument name to the function that builds its model and to its TCP port, and
 * holds the small helpers the model files share. Name lookups, listings and unit construction all
 * read one table, so an entry added there reaches them all. A HashSim takes its model from that
 * table, runs it through DollarSim, and can put a SerialServer in front of the same unit; the
 * server is torn down before the unit stops.
 */
#include "sim/hash/hash_models.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <utility>

#include "sim/unit/serial_server_sim.h"

namespace vsim {

namespace {

struct Entry {
    const char* name;
    std::function<DollarModel()> make;
    uint16_t tcpPort;
};

constexpr uint16_t kModulePort = 10001;  // the maker's Ethernet module

// Built on first use and constant afterwards, so the references Find() returns stay valid.
const std::vector<Entry>& Registry() {
    static const std::vector<Entry> models = [] {
        std::vector<Entry> m = {
            {"DUNRA10", Dunra10Model, 0},
            {"DUNRA10P", Dunra10PModel, 0},
            {"DUNRA05", Dunra05Model, 0},
            {"DUNRA10PP", Dunra10PPModel, 0},
            {"VRELM06DUAL", Vrelm06DualModel, 0},
            {"VRELM06SINGLE", Vrelm06SingleModel, 0},
            {"VRELM06LAMPTEST", Vrelm06LampTestModel, 0},
            {"PRSK", PrskModel, 0},
        };
        static const char* const pelo[] = {"PELO-250",  "PELO-300",  "PELO-S050", "PELO-S100", "PELO-S300",
                                           "PELO-400",  "PELO-S010", "PELO-S200", "PELO-B100", "PELO-B300"};
        // The position in pelo is the index given to PeloModel, so both must keep the same order.
        // The lambda copies i because it runs long after the loop has ended.
        for (int i = 0; i < 10; ++i) m.push_back({pelo[i], [i] { return PeloModel(i); }, kModulePort});
        m.push_back({"VIVO7000", [] { return Vivo7000Model(false); }, kModulePort});
        m.push_back({"VARO7100", [] { return Vivo7000Model(false); }, kModulePort});
        m.push_back({"VARA7200", [] { return Vivo7000Model(true); }, kModulePort});
        m.push_back({"LUMA20", [] { return Luma20Model(0, true); }, kModulePort});
        m.push_back({"LUMA20-1", [] { return Luma20Model(0, false); }, kModulePort});
        m.push_back({"LUMAG20", [] { return Luma20Model(1, true); }, kModulePort});
        m.push_back({"LUMAG20-1", [] { return Luma20Model(1, false); }, kModulePort});
        m.push_back({"KELDBOARD", [] { return Luma20Model(2, true); }, kModulePort});
        m.push_back({"DUNOK01", Dunok01Model, 0});
        m.push_back({"DUNOK02", Dunok02Model, 0});
        m.push_back({"DUNOK03", Dunok03Model, 0});
        m.push_back({"DUNOK04", Dunok04Model, kModulePort});
        return m;
    }();
    return models;
}

const Entry& Find(std::string_view name) {
    for (const Entry& e : Registry())
        if (e.name == name) return e;
    throw std::invalid_argument("no simulated \"#\" instrument named " + std::string(name));
}

}  // namespace

std::vector<std::string> HashModelNames() {
    std::vector<std::string> names;
    for (const Entry& e : Registry()) names.push_back(e.name);
    return names;
}

DollarModel HashModelNamed(std::string_view name) {
    DollarModel m = Find(name).make();
    // Some entries share a builder: VARO7100 and VIVO7000 both call Vivo7000Model(false), so the
    // requested name has to be put in here.
    m.name = std::string(name);
    return m;
}

uint16_t HashModelTcpPort(std::string_view name) { return Find(name).tcpPort; }

std::vector<std::string> LineModelNames() {
    std::vector<std::string> names = DollarModelNames();
    for (const Entry& e : Registry()) names.push_back(e.name);
    return names;
}

std::unique_ptr<DollarSim> MakeLineSim(std::string_view name) {
    // Searches the table directly because Find() would throw for a "$" name, which must fall
    // through to DollarSim.
    for (const Entry& e : Registry())
        if (e.name == name) return std::make_unique<HashSim>(name);
    return std::make_unique<DollarSim>(name);
}

HashSim::HashSim(std::string_view modelName) : DollarSim(HashModelNamed(modelName)) {}

HashSim::HashSim(DollarModel model) : DollarSim(std::move(model)) {}

HashSim::~HashSim() {
    // The module reads the unit's port: it goes first.
    module_.reset();
    Stop();
}

bool HashSim::ServeTcp(const std::string& address, uint16_t port) {
    if (module_) return false;
    module_ = std::make_unique<SerialServer>(*this);
    if (module_->Start(address, port)) return true;
    // Dropping the failed server keeps tcpPort() at 0 and lets a later call try again.
    module_.reset();
    return false;
}

uint16_t HashSim::tcpPort() const { return module_ ? module_->port() : 0; }

namespace hash {

DollarModel Line(const char* name, unsigned baud) {
    DollarModel m;
    m.name = name;
    m.line.baud = baud;
    m.lead = '#';
    m.end = '\n';
    m.unknown = std::string("???");
    return m;
}

DollarCommand TextQuery(const char* head, const char* text) {
    // The handler keeps the pointer, not a copy, so `text` must outlive the model; string literals
    // do. The state is read at each query.
    return {head, "", [text](DollarCall& c) { return dollar::HashReply(c, c.Text(text)); }};
}

DollarReply Refused(const DollarCall& c) { return dollar::HashReply(c, "ERR"); }

// An empty string passes when n is 0, so callers that need a digit must check for that themselves.
bool Digits(const std::string& s, size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string Sum16(std::string_view bytes) {
    unsigned sum = 0;
    // Bytes count as 0..255 whatever the sign of char: "AZ" is 0x41 + 0x5A, giving "009B".
    for (unsigned char b : bytes) sum = (sum + b) & 0xFFFF;
    return DollarFormat("%04X", sum);
}

bool Behind(const DollarCall& c, double next, double period) {
    const double late = c.Now() - next;
    // With a 10 ms period, being 600 ms late in a 20 ms tick is behind (over 500 and over 30);
    // after a 600 ms clock jump it is not, as 600 is below 610.
    return late > 50 * period && late > c.Elapsed() + period;
}

long FirmwareNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // Parsing stops at the first non-digit, so "2.15" gives 2.
    return i < text.size() ? std::strtol(text.c_str() + i, nullptr, 10) : 0;
}

}  // namespace hash

}  // namespace vsim
