/*
 * Plays a Modbus RTU bus with several addresses on one pseudo-terminal. Byte() gathers incoming
 * bytes into a frame, checks its CRC, and has Answer() form the reply, which goes out at once or
 * waits in a queue that Flush() empties on the engine's tick. An address is either a sensor with
 * two fixed read-only register blocks or a unit with a free register map that can be written. All
 * of it sits in one State behind one mutex, shared by the engine's callbacks and the test's calls.
 * Every request is recorded, including broken ones.
 */
#include "sim/unit/modbus_sim.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/unit/unit_faults.h"

namespace vsim {

namespace {

// High word first: 20.0f has the bits 0x41A00000 and becomes 0x41A0, 0x0000. The memcpy takes the
// bits as they are, where a cast would convert the value.
void PutFloat(uint16_t* regs, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    regs[0] = uint16_t(bits >> 16);
    regs[1] = uint16_t(bits & 0xFFFF);
}

// Big-endian, as Modbus sends its registers. The casts keep bytes from 0x80 up from being
// sign-extended into the high byte. The caller sees to it that at + 1 is within the string.
uint16_t Word(const std::string& s, size_t at) {
    return uint16_t(static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]));
}

void PutWord(std::string& s, uint16_t v) {
    s += char(v >> 8);
    s += char(v & 0xFF);
}

}  // namespace

// The sensors and units are the state's own types rather than the file's
// unnamed namespace's: a field of a type with internal linkage in State (a
// class with external linkage) draws g++'s -Wsubobject-linkage in a unity batch.
struct ModbusSim::State {
    // Every register of both blocks exists and starts at 0; the bus can only read them.
    struct Sensor {
        uint16_t holding[kHolding] = {};
        uint16_t input[kInput] = {};
    };
    // Only the registers present in the map exist, and others are answered with exception 2. The
    // hook runs while the state's lock is held, so it must work on the map it is given and not
    // call back into the simulator.
    struct Unit {
        Registers regs;
        WriteHook onWrite;
    };
    struct Delayed {
        // In ms on the clock of Now().
        double due;
        std::string bytes;
    };
    // Guards everything below. The callbacks of the engine and the public methods take it; Find(),
    // Answer() and AnswerUnit() expect it to be held already.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::map<int, Sensor> sensors;
    std::map<int, Unit> units;
    NumberedFaults<ModbusFault> faults;
    std::vector<ModbusRequest> requests;
    std::vector<Delayed> delayed;
    std::string frame;
    // Time of the newest byte; it matters only while frame is not empty.
    double lastByte = -1e9;

    double Now() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    Sensor* Find(int address) {
        auto it = sensors.find(address);
        return it == sensors.end() ? nullptr : &it->second;
    }
    // The answer to a whole request, and when it goes out.
    std::string Answer(const std::string& rq, int& delayMs);
    // f is null when no fault applies. delayMs is written only for a Late fault, so the caller
    // sets it to 0 first.
    std::string AnswerUnit(Unit& u, const std::string& rq, const ModbusFault* f, int& delayMs);
    // The length of the request that begins the frame (0: not known yet).
    static size_t RequestLength(const std::string& frame);
    void Byte(DollarCall& c, char b);
    void Flush(DollarCall& c);
};

// The CRC of Modbus RTU: starts at 0xFFFF and shifts right through the reflected polynomial
// 0xA001, lowest bit first.
uint16_t ModbusSim::Crc16(const std::string& bytes) {
    uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

std::string ModbusSim::WithCrc(std::string bytes) {
    const uint16_t crc = Crc16(bytes);
    // Low byte first, unlike the registers: 01 03 00 00 00 01 has the CRC 0x0A84 and is sent with
    // 84 0A at its end.
    bytes += char(crc & 0xFF);
    bytes += char(crc >> 8);
    return bytes;
}

std::string ModbusSim::Request(int address, int function, int first, int count) {
    std::string rq;
    rq += char(address);
    rq += char(function);
    rq += char(first >> 8);
    rq += char(first & 0xFF);
    rq += char(count >> 8);
    rq += char(count & 0xFF);
    return WithCrc(rq);
}

std::string ModbusSim::WriteOne(int address, int reg, uint16_t value) {
    std::string rq{char(address), char(6)};
    PutWord(rq, uint16_t(reg));
    PutWord(rq, value);
    return WithCrc(rq);
}

std::string ModbusSim::WriteMany(int address, int first, const std::vector<uint16_t>& values) {
    std::string rq{char(address), char(16)};
    PutWord(rq, uint16_t(first));
    PutWord(rq, uint16_t(values.size()));
    // The byte count has a single byte, so it can describe 127 registers at most; AnswerUnit()
    // takes up to 123.
    rq += char(2 * values.size());
    for (uint16_t v : values) PutWord(rq, v);
    return WithCrc(rq);
}

size_t ModbusSim::State::RequestLength(const std::string& frame) {
    // Address, function, two words and the CRC make 8 bytes. A lone first byte gets 8 as well,
    // which does no harm, because the length is worked out anew with every byte.
    if (frame.size() < 2 || frame[1] != 16) return 8;
    if (frame.size() < 7) return 0;
    // Seven bytes up to and including the byte count, the data, and two of CRC: two registers (4
    // bytes) make 13.
    return 9 + static_cast<unsigned char>(frame[6]);
}

std::string ModbusSim::State::AnswerUnit(Unit& u, const std::string& rq, const ModbusFault* f, int& delayMs) {
    using K = ModbusFault::Kind;
    const int address = static_cast<unsigned char>(rq[0]);
    const int function = static_cast<unsigned char>(rq[1]);
    const int first = Word(rq, 2);
    const auto exception = [&](int code) {
        return WithCrc(std::string{char(address), char(function | 0x80), char(code)});
    };
    // These two faults act before the request is looked at, so a write they hit changes no
    // register.
    if (f && f->kind == K::Silent) return {};
    if (f && f->kind == K::Exception) return exception(f->code);
    // Wrong address and wrong function go in ahead of the CRC, so such a reply has a valid CRC and
    // only its content tells.
    std::string reply{char(f && f->kind == K::WrongAddress ? address + 1 : address),
                      char(f && f->kind == K::WrongFunction ? (function == 3 ? 4 : 3) : function)};
    if (function == 3) {
        const int count = Word(rq, 4);
        if (count == 0 || count > 125) return exception(3);
        for (int i = 0; i < count; ++i)
            if (!u.regs.count(first + i)) return exception(2);
        // A short read drops one register but stays consistent: 4 asked for, 3 sent with byte
        // count 6. A wrong count leaves the data alone: 2 registers announce 3 bytes and 4 follow.
        const int n = f && f->kind == K::Short ? count - 1 : count;
        reply += char(f && f->kind == K::WrongCount ? 2 * n - 1 : 2 * n);
        for (int i = 0; i < n; ++i) PutWord(reply, u.regs[first + i]);
    } else if (function == 6) {
        if (!u.regs.count(first)) return exception(2);
        const uint16_t value = Word(rq, 4);
        u.regs[first] = value;
        // Called after the store, so the hook sees the new value and may replace it or change
        // other registers.
        if (u.onWrite) u.onWrite(u.regs, first, value);
        // The answer to a write repeats the request's two words, here register and value, behind a
        // head that may carry a fault.
        reply = reply.substr(0, 2) + rq.substr(2, 4);
    } else if (function == 16) {
        const int count = Word(rq, 4);
        // RequestLength() sized the frame by this byte count, so its match with the register count
        // also keeps the reads at 7 + 2 * i inside the request.
        if (count == 0 || count > 123 || static_cast<unsigned char>(rq[6]) != 2 * count) return exception(3);
        // All registers are checked before the first is stored, so a refused request leaves no
        // half-done write and calls no hook.
        for (int i = 0; i < count; ++i)
            if (!u.regs.count(first + i)) return exception(2);
        // One at a time in ascending order: a hook sees the later registers of the same request
        // with their old values, and what it puts there is overwritten when their turn comes.
        for (int i = 0; i < count; ++i) {
            const uint16_t value = Word(rq, 7 + 2 * size_t(i));
            u.regs[first + i] = value;
            if (u.onWrite) u.onWrite(u.regs, first + i, value);
        }
        reply = reply.substr(0, 2) + rq.substr(2, 4);
    } else {
        return exception(1);
    }
    reply = WithCrc(reply);
    // Reads were shortened above with a valid CRC; a write's answer loses its last CRC byte
    // instead.
    if (f && f->kind == K::Short && function != 3) reply.pop_back();
    // XOR with a nonzero constant always changes the byte, so the CRC is sure to be wrong.
    if (f && f->kind == K::BadCrc) reply.back() = char(reply.back() ^ 0x5A);
    if (f && f->kind == K::Late) delayMs = f->delayMs;
    // Put in front after the CRC is formed, so the true reply follows the stray bytes intact.
    if (f && f->kind == K::Garbage) reply = f->bytes + reply;
    return reply;
}

std::string ModbusSim::State::Answer(const std::string& rq, int& delayMs) {
    const int address = static_cast<unsigned char>(rq[0]);
    // A unit hides a sensor at the same address.
    if (auto it = units.find(address); it != units.end()) return AnswerUnit(it->second, rq, faults.Take(address), delayMs);
    const int function = static_cast<unsigned char>(rq[1]);
    const int first = static_cast<unsigned char>(rq[2]) << 8 | static_cast<unsigned char>(rq[3]);
    const int count = static_cast<unsigned char>(rq[4]) << 8 | static_cast<unsigned char>(rq[5]);
    Sensor* s = Find(address);
    // Nobody at this address means silence, as on a real bus. The fault is taken only after this,
    // so requests to an empty address do not touch the faults.
    if (!s) return {};
    const ModbusFault* f = faults.Take(address);
    using K = ModbusFault::Kind;
    const auto exception = [&](int code) {
        return WithCrc(std::string{char(address), char(function | 0x80), char(code)});
    };
    if (f && f->kind == K::Silent) return {};
    if (f && f->kind == K::Exception) return exception(f->code);
    int size = 0;
    const uint16_t* regs = nullptr;
    if (function == 3) {
        size = kHolding;
        regs = s->holding;
    } else if (function == 4) {
        size = kInput;
        regs = s->input;
    } else {
        // Sensors know only the two read functions, so a write ends here.
        return exception(1);
    }
    if (count == 0 || count > 125) return exception(3);
    // Computed as int, so a start near 65535 cannot wrap round and pass.
    if (first + count > size) return exception(2);
    const int n = f && f->kind == K::Short ? count - 1 : count;
    std::string reply;
    reply += char(f && f->kind == K::WrongAddress ? address + 1 : address);
    reply += char(f && f->kind == K::WrongFunction ? (function == 3 ? 4 : 3) : function);
    reply += char(f && f->kind == K::WrongCount ? 2 * n - 1 : 2 * n);
    for (int i = 0; i < n; ++i) {
        reply += char(regs[first + i] >> 8);
        reply += char(regs[first + i] & 0xFF);
    }
    reply = WithCrc(reply);
    if (f && f->kind == K::BadCrc) reply.back() = char(reply.back() ^ 0x5A);
    if (f && f->kind == K::Late) delayMs = f->delayMs;
    if (f && f->kind == K::Garbage) reply = f->bytes + reply;
    return reply;
}

void ModbusSim::State::Byte(DollarCall& c, char b) {
    std::lock_guard<std::mutex> hold(lock);
    const double now = Now();
    // Tested before the new byte is added, so a byte after a long pause begins a fresh frame
    // instead of completing the old one.
    if (!frame.empty() && now - lastByte > kGapMs) {
        // A frame broken off: the bus's silence ends it.
        requests.push_back({now, frame, false, {}});
        frame.clear();
        changed.notify_all();
    }
    lastByte = now;
    frame += b;
    const size_t length = RequestLength(frame);
    if (length == 0 || frame.size() < length) return;
    const size_t n = frame.size();
    // The last two bytes are the CRC, low byte first, taken over all the bytes before them.
    ModbusRequest rq{now, frame, Crc16(frame.substr(0, n - 2)) == (static_cast<unsigned char>(frame[n - 2]) |
                                                                    static_cast<unsigned char>(frame[n - 1]) << 8),
                     {}};
    frame.clear();
    // A request with a bad CRC gets no answer but is still recorded, with an empty reply.
    if (rq.crcOk) {
        int delayMs = 0;
        rq.reply = Answer(rq.bytes, delayMs);
        if (!rq.reply.empty()) {
            // The delay counts from the request's last byte. The record already holds the reply,
            // even though it has not gone out yet.
            if (delayMs > 0)
                delayed.push_back({now + delayMs, rq.reply});
            else
                c.Send(rq.reply);
        }
    }
    // Recorded after the reply is sent or queued, all under the lock, so a test woken by this
    // finds the record complete.
    requests.push_back(std::move(rq));
    changed.notify_all();
}

void ModbusSim::State::Flush(DollarCall& c) {
    std::lock_guard<std::mutex> hold(lock);
    const double now = Now();
    // Sends whatever is due, in the order it was queued; erase returns the next element, so the
    // loop steps on only when it keeps one.
    for (auto it = delayed.begin(); it != delayed.end();) {
        if (it->due <= now) {
            c.Send(it->bytes);
            it = delayed.erase(it);
        } else {
            ++it;
        }
    }
    // Ends a broken frame when no further byte comes; Byte() alone would notice it only at the
    // next one.
    if (!frame.empty() && now - lastByte > kGapMs) {
        requests.push_back({now, frame, false, {}});
        frame.clear();
        changed.notify_all();
    }
}

namespace {

// The callbacks each hold a shared pointer, so the state lives as long as the model that uses it.
DollarModel ModbusModel(const std::shared_ptr<ModbusSim::State>& st) {
    DollarModel m;
    m.name = "MODBUS-RTU";
    m.line.baud = 19200;
    m.framing = DollarFraming::KeysOnly;
    m.unknown.reset();
    m.keyCodes = AllByteKeys();
    m.key = [st](DollarCall& c, char b) { st->Byte(c, b); };
    // Its tick sends the replies it holds back for a delay.
    m.talksUnasked = true;
    // True only while a reply is held back for its delay.
    m.talksWhen = [st](DollarCall&) {
        std::lock_guard<std::mutex> hold(st->lock);
        return !st->delayed.empty();
    };
    m.tick = [st](DollarCall& c) { st->Flush(c); };
    return m;
}

}  // namespace

ModbusSim::ModbusSim() : ModbusSim(std::make_shared<State>()) {}

// The base is built before state_, so the model copies the pointer first and the move afterwards
// is harmless. The public constructor delegates here because the state must exist before the base
// does.
ModbusSim::ModbusSim(std::shared_ptr<State> state) : DollarSim(ModbusModel(state)), state_(std::move(state)) {}

// A sensor already at this address is replaced by one with defaults. Its serial follows from the
// address: address 5 gets 1005, split into input registers 0 (high word, 0) and 1 (1005).
void ModbusSim::AddSensor(int address) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State::Sensor s;
    s.holding[0] = 6 << 8;
    const uint32_t serial = 1000u + uint32_t(address);
    s.input[0] = uint16_t(serial >> 16);
    s.input[1] = uint16_t(serial & 0xFFFF);
    PutFloat(&s.input[18], 20.0f);
    state_->sensors[address] = s;
}

void ModbusSim::RemoveSensor(int address) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->sensors.erase(address);
}

void ModbusSim::SetSerial(int address, uint32_t serial) {
    SetInput(address, 0, uint16_t(serial >> 16));
    SetInput(address, 1, uint16_t(serial & 0xFFFF));
}

void ModbusSim::SetPressure(int address, float value) {
    std::lock_guard<std::mutex> hold(state_->lock);
    // The float fills input registers 8 and 9 under one lock, so a request cannot read half of an
    // old value. An unknown address is ignored.
    if (State::Sensor* s = state_->Find(address)) PutFloat(&s->input[8], value);
}

void ModbusSim::SetTemperature(int address, float value) {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (State::Sensor* s = state_->Find(address)) PutFloat(&s->input[18], value);
}

void ModbusSim::SetUnits(int address, int pressureCode, int temperatureCode) {
    // The code belongs in the high byte: 6 is stored as 0x0600.
    SetHolding(address, 0, uint16_t(pressureCode << 8));
    SetHolding(address, 1, uint16_t(temperatureCode << 8));
}

void ModbusSim::SetHolding(int address, int reg, uint16_t value) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State::Sensor* s = state_->Find(address);
    // Registers outside the block and unknown addresses are passed over without a sign to the
    // caller.
    if (s && reg >= 0 && reg < kHolding) s->holding[reg] = value;
}

void ModbusSim::SetInput(int address, int reg, uint16_t value) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State::Sensor* s = state_->Find(address);
    if (s && reg >= 0 && reg < kInput) s->input[reg] = value;
}

void ModbusSim::AddUnit(int address, Registers regs, WriteHook onWrite) {
    std::lock_guard<std::mutex> hold(state_->lock);
    // Replaces any unit at this address. The keys of regs decide which registers the bus may read
    // and write.
    state_->units[address] = State::Unit{std::move(regs), std::move(onWrite)};
}

void ModbusSim::SetRegister(int address, int reg, uint16_t value) {
    std::lock_guard<std::mutex> hold(state_->lock);
    // Adds the register if the unit lacks it, which makes it readable on the bus. The write hook
    // is not called, since it belongs to writes from the bus.
    if (auto it = state_->units.find(address); it != state_->units.end()) it->second.regs[reg] = value;
}

uint16_t ModbusSim::Register(int address, int reg) const {
    std::lock_guard<std::mutex> hold(state_->lock);
    auto it = state_->units.find(address);
    if (it == state_->units.end()) return 0;
    auto r = it->second.regs.find(reg);
    // 0 also stands for an unknown unit or register, so it does not prove that the register
    // exists.
    return r == it->second.regs.end() ? 0 : r->second;
}

void ModbusSim::SetFault(int address, const ModbusFault& fault) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->faults.Set(address, fault);
}

void ModbusSim::ClearModbusFaults() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->faults.Clear();
}

std::vector<ModbusRequest> ModbusSim::Requests() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->requests;
}

size_t ModbusSim::RequestCount() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->requests.size();
}

// n is the total since the simulator was made, and broken or unanswered requests count too.
// Returns false if the limit passes first.
bool ModbusSim::WaitForRequests(size_t n, int limitMs) const {
    std::unique_lock<std::mutex> hold(state_->lock);
    return state_->changed.wait_for(hold, std::chrono::milliseconds(limitMs),
                                    [&] { return state_->requests.size() >= n; });
}

}  // namespace vsim
