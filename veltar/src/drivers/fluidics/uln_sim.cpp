// The simulated module bus (VELTAR_ULAN=sim): the program's own stand-in for
// the RS-485 bus, with LCT5100 column ovens as its modules.
//
// An oven as the bus sees it: 16-bit little-endian objects.
//   30  status word (0 while no error is pending), cleared by command 31;
//   301 measured temperature x 10, signed; each read moves it 0.5 degC towards
//       the setpoint while heating, towards the room's 22.0 degC when not;
//   311 setpoint x 10, signed (written);
//   321 state word: bit 1 heating on, bit 6 temperature away from the
//       setpoint by more than 0.5 degC (0/64 idle, 2 ready, 66 not ready);
//   331 / 341 commands: heating on / off.
// It answers the identification query (service 240) with its ".mt" text.
// Words set by a test stay as set until the module is reset.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "drivers/fluidics/uln_bus.h"
#include "foundation/bytes.h"

namespace {

constexpr int kRoomTenths = 220;
constexpr int kStepTenths = 5;
constexpr char kOvenIdent[] = ".mt LCT5100 v2.1 .dy column oven";

struct Oven {
    std::string ident = kOvenIdent;
    bool heat = false;
    bool holdHeat = false;
    int temperature = kRoomTenths;  // tenths of a degree
    int setpoint = 250;
    uint16_t status = 0;
    std::map<int, uint16_t> fixed;  // words a test set
    std::map<int, int> failures;    // object -> requests still to fail
    std::vector<std::string> requests;

    uint16_t StateWord() const {
        const bool away = std::abs(temperature - setpoint) > kStepTenths;
        return static_cast<uint16_t>((heat ? 0x02 : 0) | (away ? 0x40 : 0));
    }
    void Step() {
        const int target = heat ? setpoint : kRoomTenths;
        if (temperature < target) temperature = std::min(target, temperature + kStepTenths);
        else if (temperature > target) temperature = std::max(target, temperature - kStepTenths);
    }
    // Whether this request is one a test asked to fail.
    bool Fails(int object) {
        auto it = failures.find(object);
        if (it == failures.end() || it->second <= 0) return false;
        if (--it->second == 0) failures.erase(it);
        return true;
    }
    void Note(std::string what, bool ok) { requests.push_back(ok ? what : what + "!"); }
};

// A request as the log of the bus lists it: its letter and the object
// ("R311"), built by appending (an insert before a number's text is what
// g++ 12 warns of as an overlapping copy).
std::string Request(char kind, int object) {
    std::string text(1, kind);
    text += std::to_string(object);
    return text;
}

struct Bus {
    std::mutex lock;
    std::map<int, Oven> modules;
    int openCount = 0;
    Bus() { PowerOn(); }
    void PowerOn() {
        modules.clear();
        modules[3] = Oven{};
        modules[17] = Oven{};
    }
    Oven* At(int address) {
        auto it = modules.find(address);
        return it == modules.end() ? nullptr : &it->second;
    }
};

Bus& TheBus() {
    static Bus bus;
    return bus;
}

struct SimConn {
    int address;
};

int AddressOf(void* conn) { return static_cast<SimConn*>(conn)->address; }

void* SimOpen(const char*, int address, int, int, int) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    auto* conn = new (std::nothrow) SimConn{address};
    if (conn) ++bus.openCount;
    return conn;
}

void SimClose(void* conn) {
    if (!conn) return;
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    --bus.openCount;
    delete static_cast<SimConn*>(conn);
}

int SimIdentify(void*, int address, int service, int, const void*, int, void* reply, int replySize) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    Oven* oven = bus.At(address);
    if (!oven) return -1;
    const bool ok = service == ULN_SERVICE_IDENTIFY && !oven->Fails(ULN_SIM_IDENT);
    oven->Note("I", ok);
    if (!ok) return -1;
    const int length = static_cast<int>(oven->ident.size());
    if (reply && replySize > 0) std::memcpy(reply, oven->ident.data(), static_cast<size_t>(std::min(length, replySize)));
    return length;
}

int SimRead(void* conn, int object, void* buffer, int size) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    Oven* oven = bus.At(AddressOf(conn));
    if (!oven) return -1;
    int word = -1;
    switch (object) {
        case 30: word = oven->status; break;
        case 301:
            oven->Step();
            word = static_cast<uint16_t>(static_cast<int16_t>(oven->temperature));
            break;
        case 311: word = static_cast<uint16_t>(static_cast<int16_t>(oven->setpoint)); break;
        case 321: word = oven->StateWord(); break;
        default: break;
    }
    if (auto it = oven->fixed.find(object); it != oven->fixed.end()) word = it->second;
    const bool ok = word >= 0 && size >= 2 && !oven->Fails(object);
    oven->Note(Request('R', object), ok);
    if (!ok) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    StoreLE16(out, static_cast<uint16_t>(word));
    return 0;
}

int SimWrite(void* conn, int object, const void* data, int size) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    Oven* oven = bus.At(AddressOf(conn));
    if (!oven) return -1;
    int16_t value = 0;
    if (size >= 2) {
        const auto* in = static_cast<const uint8_t*>(data);
        value = static_cast<int16_t>(LoadLE16(in));
    }
    const bool ok = object == 311 && size == 2 && !oven->Fails(object);
    oven->Note(Request('W', object) + "=" + std::to_string(value), ok);
    if (!ok) return -1;
    oven->setpoint = value;
    return 0;
}

int SimCommand(void* conn, int object, const void*, int) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    Oven* oven = bus.At(AddressOf(conn));
    if (!oven) return -1;
    const bool ok = (object == 31 || object == 331 || object == 341) && !oven->Fails(object);
    oven->Note(Request('C', object), ok);
    if (!ok) return -1;
    if (object == 31) {
        oven->status = 0;
        oven->fixed.erase(30);
    }
    else if (!oven->holdHeat) oven->heat = object == 331;
    return 0;
}

template <typename F>
auto WithOven(int address, F f) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    return f(bus.At(address));
}

}  // namespace

const ULN_Backend ULN_SimBackend = {"sim", SimOpen, SimClose, SimIdentify, SimRead, SimWrite, SimCommand};

void ULN_SimReset() {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    bus.PowerOn();
}

void ULN_SimClear() {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    bus.modules.clear();
}

void ULN_SimAddOven(int address) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    bus.modules[address] = Oven{};
}

void ULN_SimRemove(int address) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    bus.modules.erase(address);
}

void ULN_SimSetIdent(int address, const std::string& reply) {
    WithOven(address, [&](Oven* o) {
        if (o) o->ident = reply;
    });
}

void ULN_SimSetObject(int address, int object, uint16_t word) {
    WithOven(address, [&](Oven* o) {
        if (o) o->fixed[object] = word;
    });
}

uint16_t ULN_SimObject(int address, int object) {
    return WithOven(address, [&](Oven* o) -> uint16_t {
        if (!o) return 0;
        if (auto it = o->fixed.find(object); it != o->fixed.end()) return it->second;
        switch (object) {
            case 30: return o->status;
            case 301: return static_cast<uint16_t>(static_cast<int16_t>(o->temperature));
            case 311: return static_cast<uint16_t>(static_cast<int16_t>(o->setpoint));
            case 321: return o->StateWord();
            default: return 0;
        }
    });
}

void ULN_SimFail(int address, int object, int count) {
    WithOven(address, [&](Oven* o) {
        if (o) o->failures[object] = count;
    });
}

void ULN_SimHoldHeat(int address, bool holdHeat) {
    WithOven(address, [&](Oven* o) {
        if (o) o->holdHeat = holdHeat;
    });
}

std::vector<std::string> ULN_SimRequests(int address) {
    return WithOven(address, [&](Oven* o) { return o ? o->requests : std::vector<std::string>{}; });
}

void ULN_SimClearRequests(int address) {
    WithOven(address, [&](Oven* o) {
        if (o) o->requests.clear();
    });
}

int ULN_SimOpenCount() {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> hold(bus.lock);
    return bus.openCount;
}
