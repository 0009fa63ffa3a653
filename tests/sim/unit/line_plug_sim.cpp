/*
 * Stands in for whatever is wired to a serial port: a pseudo-terminal carries the bytes and a
 * small shared file carries the modem lines. The file is mapped as 32-bit words: 0 the port's
 * outputs, 1 its inputs, 2 error counts, 3 the plug's wiring. One thread looks at word 0 for
 * changes to log and writes the due script steps to word 1. lock_ guards the script and the logs,
 * while the words themselves are read and written atomically.
 */
#include "sim/unit/line_plug_sim.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/core/serial.h"
#include "sim/unit/unit_faults.h"

namespace vsim {

namespace {

// Takes every byte value as a key of its own, so data passes without any line framing, and the
// "echo" value is read per byte, so SetEcho() works in mid-stream.
DollarModel PlugModel() {
    DollarModel m;
    m.name = "LOOP-PLUG";
    m.framing = DollarFraming::KeysOnly;
    m.unknown.reset();
    m.keyCodes = AllByteKeys();
    m.values = {{"echo", 1}};
    m.key = [](DollarCall& c, char b) {
        if (c.Int("echo")) c.Send(std::string(1, b));
    };
    return m;
}

}  // namespace

LinePlug::LinePlug(std::string linesFile) : file_(std::move(linesFile)), bytes_(PlugModel()) {
    bytes_.CheckLine(false);  // a wire loop echoes at any rate
}

LinePlug::~LinePlug() { Stop(); }

bool LinePlug::Start() {
    if (words_) return true;
    const int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The file must have its full size before it is used through the mapping: touching a page
    // beyond its end raises SIGBUS.
    const bool sized = ftruncate(fd, off_t(PLT_LINES_FILE_SIZE)) == 0;
    void* m = sized ? mmap(nullptr, PLT_LINES_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (m == MAP_FAILED) return false;
    words_ = static_cast<uint32_t*>(m);
    // An existing file is opened without being emptied, so values left in it are cleared here.
    for (int i = 0; i < 4; ++i) Store(i, 0);
    Store(3, PLT_WIRE_RING_FROM_RTS);
    start_ = std::chrono::steady_clock::now();
    log_.push_back({0, 0});  // before the thread runs, so no change can slip by unrecorded
    if (!bytes_.Start()) return false;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void LinePlug::Stop() {
    stop_ = true;
    // The thread must be gone before the unmapping, since it works on words_. With words_ null,
    // Load() gives 0 and Store() does nothing, so a second Stop() is harmless.
    if (thread_.joinable()) thread_.join();
    bytes_.Stop();
    if (words_) munmap(words_, PLT_LINES_FILE_SIZE);
    words_ = nullptr;
}

uint32_t LinePlug::Load(int i) const {
    return words_ ? le32toh(__atomic_load_n(&words_[i], __ATOMIC_SEQ_CST)) : 0;
}

void LinePlug::Store(int i, uint32_t v) {
    if (words_) __atomic_store_n(&words_[i], htole32(v), __ATOMIC_SEQ_CST);
}

double LinePlug::NowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

void LinePlug::Run() {
    uint32_t seen = 0;
    while (!stop_) {
        const uint32_t out = Load(0);
        {
            // Not held over the sleep: a Play() waiting for it would start
            // its script late, and the script's times would be off by that.
            std::lock_guard<std::mutex> hold(lock_);
            if (out != seen) {
                seen = out;
                log_.push_back({NowMs(), out});
            }
            const double played =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - scriptStart_).count();
            // A loop, so that steps which fell due during one sleep are all played, in order.
            // Steps need ascending times: one with an earlier time waits behind its predecessor. A
            // step set for 100 ms may be noted as 100.4.
            while (next_ < script_.size() && script_[next_].ms <= played) {
                Store(1, script_[next_].inputs);
                played_.push_back({played, script_[next_++].inputs});
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void LinePlug::SetEcho(bool on) { bytes_.Set("echo", on ? 1 : 0); }

void LinePlug::SetRingFromRts(bool on) {
    SetWires(on ? (Load(3) | PLT_WIRE_RING_FROM_RTS) : (Load(3) & ~PLT_WIRE_RING_FROM_RTS));
}

void LinePlug::SetWires(uint32_t wires) { Store(3, wires); }

void LinePlug::SetInputs(uint32_t msBits) {
    std::lock_guard<std::mutex> hold(lock_);
    // Dropping the script keeps a step still to come from overwriting these inputs.
    script_.clear();
    played_.clear();
    next_ = 0;
    Store(1, msBits);
}

void LinePlug::Play(std::vector<Step> script) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::move(script);
    played_.clear();
    next_ = 0;
    scriptStart_ = std::chrono::steady_clock::now();
}

bool LinePlug::ScriptDone() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Also true when no script was ever set, or after SetInputs().
    return next_ >= script_.size();
}

std::vector<LinePlug::Step> LinePlug::Played() const {
    std::lock_guard<std::mutex> hold(lock_);
    return played_;
}

void LinePlug::AddErrors(int frame, int parity, int overrun, int brk) {
    const uint32_t old = Load(2);
    const int add[4] = {frame, parity, overrun, brk};
    uint32_t now = 0;
    // Four 8-bit counts share the word, frame errors lowest. Each wraps on its own without a
    // carry: 0x01FF plus one frame error gives 0x0100.
    for (int i = 0; i < 4; ++i) now |= uint32_t(uint8_t((old >> (8 * i)) + unsigned(add[i]))) << (8 * i);
    Store(2, now);
}

uint32_t LinePlug::Outputs() const { return Load(0); }
bool LinePlug::Dtr() const { return Outputs() & PLT_LINE_DTR; }
bool LinePlug::Rts() const { return Outputs() & PLT_LINE_RTS; }

std::vector<LinePlug::Change> LinePlug::OutputLog() const {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
}

}  // namespace vsim
