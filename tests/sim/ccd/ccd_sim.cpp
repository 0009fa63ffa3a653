/*
 * Builds a simulated unit from its name and runs it on a pseudo-terminal or behind a TCP port. A
 * name is offered to the model builders in turn, and the one that knows it fills a CcdModel, from
 * which CcdSim takes the line engine's model and the Shared state. Shared is the meeting point of
 * unit and test: the test sets shapes that the unit samples, and the unit records the points it
 * sent. One mutex guards its maps. On TCP a SerialServer is put on top of the running line, so the
 * line starts first and stops last.
 */
#include "sim/ccd/ccd_sim.h"

#include <cmath>
#include <stdexcept>

#include "sim/ccd/ccd_models.h"
#include "sim/unit/serial_server_sim.h"

namespace vsim::ccd {

// ---- shared state ---------------------------------------------------------------

double Shared::Value(Shape shape, double x) const {
    // The function is copied out under the lock and called after its release, so a shape may
    // itself use this object; the mutex is not recursive and would deadlock otherwise.
    std::function<double(double)> fn;
    {
        std::lock_guard<std::mutex> hold(mu_);
        auto it = shapes_.find(shape);
        if (it != shapes_.end()) fn = it->second;
    }
    if (fn) return fn(x);
    // Peaks at 1 in the centre and falls to 1/e one width away: Absorbance at 272 nm is about 5 +
    // 400 x 0.368 = 152, the second band adding almost nothing there.
    auto bell = [](double x, double centre, double width) { return std::exp(-std::pow((x - centre) / width, 2)); };
    switch (shape) {
    case Shape::Absorbance:  // two bands over a small offset (mAU)
        return 5.0 + 400.0 * bell(x, 260, 12) + 150.0 * bell(x, 330, 20);
    case Shape::Intensity:  // the lamp's light through the cell (%)
        return 5.0 + 90.0 * bell(x, 480, 220);
    case Shape::Pixels:  // one line on the sensor
        return std::round(1500.0 + 30000.0 * bell(x, 128, 6));
    case Shape::Samples:
        return 50.0 + 1000.0 * bell(x, 170, 20);
    }
    return 0;
}

void Shared::SetShape(Shape shape, std::function<double(double)> fn) {
    std::lock_guard<std::mutex> hold(mu_);
    shapes_[shape] = std::move(fn);
}

// Only the newest points of a kind are kept, while its count goes on growing, so a test can tell a
// repeat of equal points from no new record.
void Shared::Record(const std::string& what, std::vector<Point> points) {
    std::lock_guard<std::mutex> hold(mu_);
    last_[what] = std::move(points);
    ++counts_[what];
}

std::vector<Point> Shared::Last(const std::string& what) const {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = last_.find(what);
    return it == last_.end() ? std::vector<Point>() : it->second;
}

size_t Shared::Count(const std::string& what) const {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = counts_.find(what);
    return it == counts_.end() ? 0 : it->second;
}

// ---- the list of units --------------------------------------------------------------

std::vector<std::string> CcdModelNames() {
    std::vector<std::string> names = MolaModelNames();
    for (const std::string& n : VrelmModelNames()) names.push_back(n);
    for (const std::string& n : FrameModelNames()) names.push_back(n);
    return names;
}

bool IsCcdModel(std::string_view name) {
    for (const std::string& n : CcdModelNames())
        if (n == name) return true;
    return false;
}

CcdModel CcdModelNamed(std::string_view name) {
    CcdModel m;
    // The first builder that accepts the name ends the search, so a name must belong to one model
    // file only.
    if (MolaModel(name, m) || VrelmModel(name, m) || FrameModel(name, m)) return m;
    throw std::invalid_argument("no simulated CCD unit named " + std::string(name));
}

std::string CcdModelSummary(std::string_view name) { return CcdModelNamed(name).summary; }

// ---- the simulator ----------------------------------------------------------------------

CcdSim::CcdSim(std::string_view name) : CcdSim(CcdModelNamed(name)) {}

// The name is copied before the line model is moved from; this relies on name_ being declared
// ahead of line_ in the class.
CcdSim::CcdSim(CcdModel model)
    : name_(model.line.name), summary_(model.summary), shared_(model.shared), line_(std::move(model.line)) {
    // The accessors dereference shared_ unchecked, so it must never stay null.
    if (!shared_) shared_ = std::make_shared<Shared>();
}

CcdSim::~CcdSim() { Stop(); }

bool CcdSim::Start() { return line_.Start(); }

bool CcdSim::StartTcp(const std::string& address, uint16_t port) {
    // Behind its module the unit has no serial line of its own to match.
    line_.CheckLine(false);
    line_.Set("tcp", 1);
    if (!line_.Start()) return false;
    server_ = std::make_unique<SerialServer>(line_);
    // If listening fails, the line already runs and has to be stopped again, which leaves the unit
    // as not started.
    if (!server_->Start(address, port)) {
        server_.reset();
        line_.Stop();
        return false;
    }
    return true;
}

void CcdSim::Stop() {
    // The server was built on line_, so it goes before the engine stops.
    server_.reset();
    line_.Stop();
}

uint16_t CcdSim::port() const { return server_ ? server_->port() : 0; }
std::string CcdSim::address() const { return server_ ? server_->address() : std::string(); }

// Works on a copy of the current settings, so all but the rates stay as they were. Calling it
// without others drops alternates set earlier.
void CcdSim::SetBauds(unsigned baud, std::vector<unsigned> others) {
    DollarLine l = line_.model().line;
    l.baud = baud;
    l.otherBauds = std::move(others);
    line_.SetLine(l);
    line_.Set("baud", baud);
}

void CcdSim::ResetConnection() {
    if (server_) server_->Reset();
}

void CcdSim::Hangup() {
    if (server_) server_->Hangup();
}

void CcdSim::SetAccepting(bool on) {
    if (server_) server_->SetAccepting(on);
}

size_t CcdSim::Connections() const { return server_ ? server_->Accepted() : 0; }

std::unique_ptr<CcdSim> StartCcdSim(std::string_view name, int tcpPort, const std::string& address,
                                    const std::vector<std::pair<std::string, double>>& settings,
                                    std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::unique_ptr<CcdSim>();
    };
    if (!IsCcdModel(name)) return fail("no simulated CCD unit named " + std::string(name));
    auto sim = std::make_unique<CcdSim>(name);
    // Settings go in before the start, so the unit's first output already follows them.
    try {
        for (const auto& [key, value] : settings) sim->Set(key, value);
    } catch (const std::out_of_range& e) {
        return fail(e.what());
    }
    const bool ok = tcpPort < 0 ? sim->Start() : sim->StartTcp(address, uint16_t(tcpPort));
    if (!ok) return fail(tcpPort < 0 ? "no pseudo-terminal" : "cannot listen on " + address + ":" + std::to_string(tcpPort));
    return sim;
}

}  // namespace vsim::ccd
