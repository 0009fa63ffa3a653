// What the byte-by-byte units share: every byte value as a key for the line
// engine (so that each byte reaches the unit's own frame reader), and a list
// of faults by a number (a register, a bus address; -1 for every one) with
// the Skip/Times counts of the line simulators.
#pragma once

#include <string>
#include <vector>

namespace vsim {

inline std::string AllByteKeys() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += char(i);
    return s;
}

template <class Fault>
class NumberedFaults {
public:
    // Setting a number again replaces its fault and starts its counts anew.
    void Set(int key, const Fault& fault) {
        for (Slot& s : slots_)
            if (s.key == key) {
                s = Slot{key, fault};
                return;
            }
        slots_.push_back(Slot{key, fault});
    }
    void Clear() { slots_.clear(); }
    // The fault that applies to this request: its own number's first, then -1's.
    const Fault* Take(int key) {
        for (int pass = 0; pass < 2; ++pass)
            for (Slot& s : slots_) {
                if (s.key != (pass == 0 ? key : -1)) continue;
                ++s.seen;
                if (s.seen > s.fault.skip && (s.fault.times < 0 || s.used < s.fault.times)) {
                    ++s.used;
                    return &s.fault;
                }
            }
        return nullptr;
    }

private:
    struct Slot {
        int key;
        Fault fault;
        int seen = 0;
        int used = 0;
    };
    std::vector<Slot> slots_;
};

}  // namespace vsim
