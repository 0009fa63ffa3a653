// Arbitrary bytes as what the bench multimeters send: the 34401A's reading
// stream and the LAN models' definite-length blocks in a buffer of the
// reader's size, the identification reply, the calibration string and a
// portmapper answer of the LAN search. Cutting never keeps more than it was
// given nor reads past it, and yields no more readings than there are
// separators; every reading is a finite number, and in the stream only a
// field that holds a digit gives one.
//
// A LAN reply is one block ended by its LF, and where that LF stands against
// the block's head decides how its length is read: the bytes are also cut
// with an LF put in at each place of the head behind their first '#', so
// that odd length fields meet an LF where they would point it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/meters/hp34401a.h"

namespace {

void CutAndCheck(int lan, const std::string& text) {
    // Exactly the bytes given, so a read past them shows.
    std::vector<char> buffer(text.begin(), text.end());
    std::vector<double> readings;
    const size_t kept = HP34401A_CutReadings(lan, buffer.data(), buffer.size(), readings);
    if (kept > text.size()) __builtin_trap();
    const size_t marks = static_cast<size_t>(std::count(text.begin(), text.end(), lan ? '#' : ','));
    if (readings.size() > marks) __builtin_trap();
    for (double reading : readings)
        if (!std::isfinite(reading)) __builtin_trap();
    if (!lan) {
        size_t numbered = 0;  // comma-ended fields with a digit
        bool digit = false;
        for (char c : text) {
            if (c == ',') {
                numbered += digit ? 1 : 0;
                digit = false;
            } else if (c >= '0' && c <= '9') {
                digit = true;
            }
        }
        if (readings.size() > numbered) __builtin_trap();
    }
    // What stays is the tail of what came.
    if (kept && text.compare(text.size() - kept, kept, buffer.data(), kept) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int lan = 0; lan < 2; ++lan) CutAndCheck(lan, text);
    // '#', the digit, up to nine length digits: the head's places.
    const size_t hash = text.find('#');
    if (hash != std::string::npos) {
        for (size_t at = hash + 2; at <= std::min(size, hash + 11); ++at) {
            std::string reply = text;
            reply.insert(at, 1, '\n');
            CutAndCheck(1, reply);
        }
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
