// Arbitrary bytes as what the bench multimeters send: the 34401A's reading
// stream and the LAN models' definite-length blocks in a buffer of the
// reader's size, the identification reply, the calibration string and a
// portmapper answer of the LAN search. Cutting never keeps more than it was
// given nor reads past it, and yields no more readings than there are
// separators.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/meters/hp34401a.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int lan = 0; lan < 2; ++lan) {
        // Exactly the bytes given, so a read past them shows.
        std::vector<char> buffer(data, data + size);
        std::vector<double> readings;
        const size_t kept = HP34401A_CutReadings(lan, buffer.data(), size, readings);
        if (kept > size) __builtin_trap();
        const size_t marks = static_cast<size_t>(std::count(text.begin(), text.end(), lan ? '#' : ','));
        if (readings.size() > marks) __builtin_trap();
        // What stays is the tail of what came.
        if (kept && text.compare(size - kept, kept, buffer.data(), kept) != 0) __builtin_trap();
    }
    const std::string line = text.substr(0, text.find('\0'));
    const Hp34401aIdentity id = HP34401A_ParseIdentity(line.c_str());
    if (id.family < -1 || id.family > 1) __builtin_trap();
    if (id.family >= 0 && (id.model.size() > line.size() || id.serial.size() > line.size())) __builtin_trap();
    std::string serial;
    if (HP34401A_SerialFromCal(line.c_str(), &serial) && serial.size() + 5 > line.size() + 1) __builtin_trap();
    HP34401A_PortmapReplyPort(data, size);
    return 0;
}
