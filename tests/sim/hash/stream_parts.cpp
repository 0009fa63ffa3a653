/*
 * Turns the named numbers and texts of a DollarCall into binary blocks, streamed lines and sample
 * bursts. Apart from captured handlers, nothing is kept here between calls: due times, fault
 * counts and switches live in the call under string names. RunStreams and StreamSamples compare
 * stored due times with Now(), send what is owed and move the times on; when Behind reports a
 * stream late, its due time is first set to now. The handlers change that same state and answer
 * through HashReply or Refused.
 */
#include "sim/hash/stream_parts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/hash/hash_models.h"

namespace vsim::hash {

void PutFloat(uint8_t* at, double value) {
    const float f = float(value);
    uint32_t bits = 0;
    // Copies the bit pattern, not the number: 1.0 becomes 0x3F800000, which PutBig writes as 3F 80
    // 00 00.
    std::memcpy(&bits, &f, sizeof bits);
    PutBig(at, bits);
}

void PutBig(uint8_t* at, uint32_t value, int bytes) {
    // With bytes = 2, 0x1234 is written as 12 34. bytes must not exceed 4, or the shift passes the
    // width of value.
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

void PutLittle(uint8_t* at, uint64_t value, int bytes) {
    // With bytes = 2, 0x1234 is written as 34 12; up to 8 bytes fit the value.
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

std::string HexOf(const uint8_t* bytes, size_t count) {
    std::string hex;
    for (size_t i = 0; i < count; ++i) hex += DollarFormat("%02X", bytes[i]);
    return hex;
}

bool TakeOne(DollarCall& c, const char* name) {
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

void EmitLine(DollarCall& c, std::string line, bool data) {
    // The replacement always differs from the old character: "A12F" ends in 0, "A120" in 1. An
    // empty line still uses up one count.
    if (TakeOne(c, "bad_sums") && !line.empty()) line.back() = line.back() == '0' ? '1' : '0';
    std::string bytes = line + "\n";
    if (TakeOne(c, "fragments")) bytes = "\r\n" + bytes;
    // The LF counts in the length, so "ABCDE" goes out as "ABC". data is tested first, so other
    // lines leave the count for the next data line.
    if (data && TakeOne(c, "half_lines")) bytes.resize(bytes.size() / 2);
    if (!c.PortMatches()) bytes = DollarGarble(bytes);
    c.Send(bytes);
}

void RunStreams(DollarCall& c, std::vector<LineStream>& streams) {
    for (LineStream& s : streams)
        if (s.on && Behind(c, c.Get(s.next), s.period)) c.Set(s.next, c.Now());
    // One line per round, the earliest due first. With A due at 100 every 50 and B at 120 every
    // 100, a call at 200 sends A, B, A, A. The loop ends only because each period is above 0.
    for (;;) {
        LineStream* due = nullptr;
        for (LineStream& s : streams)
            if (s.on && c.Get(s.next) <= c.Now() && (!due || c.Get(s.next) < c.Get(due->next))) due = &s;
        if (!due) return;
        // Moved on before emit runs, so emit sees the following due time and may change it.
        c.Set(due->next, c.Get(due->next) + due->period);
        due->emit(c);
    }
}

void Supervise(DollarCall& c, const std::function<void(DollarCall&)>& drop) {
    // A time-out of 0 or less turns the check off. last_command_ms is left alone on expiry, so
    // drop runs again at each call until a command is heard and must bear repeating.
    if (c.Int("supervise") && c.Get("remote_timeout_ms") > 0 &&
        c.Now() - c.Get("last_command_ms") > c.Get("remote_timeout_ms")) {
        c.Set("remote", 0);
        drop(c);
    }
}

DollarHandler Heard(DollarHandler handle, std::function<void(DollarCall&)> dataLine) {
    return [handle, dataLine](DollarCall& c) -> DollarReply {
        // Noted before the handler runs, so even a refused command keeps the unit in remote.
        c.Set("last_command_ms", c.Now());
        c.Set("remote", 1);
        DollarReply reply = handle(c);
        if (reply && TakeOne(c, "data_before_reply")) dataLine(c);
        return reply;
    };
}

std::vector<DollarCommand> DetectorTexts(const char* oemHead) {
    return {
        TextQuery("#HWr", "hw"),
        TextQuery("#SWr", "sw"),
        TextQuery("#SNr", "sn"),
        TextQuery(oemHead, "oem"),
        TextQuery("#ASr", "adv"),
        TextQuery("#USr", "user"),
        TextQuery("#CNr", "cpu"),
        {"#USw", "*",
         [](DollarCall& c) -> DollarReply {
             // Refused before anything is stored, so a text of 17 characters leaves the old one in
             // place.
             if (!c.Int("cal_mode") || c.arg().size() > 16) return Refused(c);
             c.SetText("user", c.arg());
             return dollar::HashReply(c, c.arg());
         }},
        {"#MCw", "A",
         [](DollarCall& c) -> DollarReply {
             if (c.arg() != "T" && c.arg() != "F") return Refused(c);
             c.Set("cal_mode", c.arg() == "T");
             return dollar::HashReply(c, c.arg());
         }},
    };
}

DollarCommand SupervisionSwitch() {
    return {"#DHw", "A", [](DollarCall& c) -> DollarReply {
                if (c.arg() != "T" && c.arg() != "F") return Refused(c);
                c.Set("supervise", c.arg() == "F");
                return dollar::HashReply(c, "");
            }};
}

DollarHandler LampSwitch() {
    return [](DollarCall& c) -> DollarReply {
        if (c.arg() != "T" && c.arg() != "F") return Refused(c);
        if (c.arg() == "F") {
            c.Set("lamp", 0);
        } else if (c.Int("lamp") == 0) {
            // Reached only from off: a repeated "on" keeps lamp_since and so does not restart the
            // warm-up.
            c.Set("lamp", 1);
            c.Set("lamp_since", c.Now());
        }
        return dollar::HashReply(c, c.arg());
    };
}

void LogOnChange(DollarCall& c, double errors, long warnings, long state, const std::function<std::string(int)>& entry) {
    if (errors == c.Get("logged_errors") && warnings == c.Int("logged_warnings") && state == c.Int("logged_state")) return;
    std::string log = c.Text("erwg_log");
    if (!log.empty()) log += ',';
    // logged_state still holds the previous state here and is updated only below. Eight commas
    // mean nine entries, so the trim that follows cuts the oldest; an entry with a comma of its
    // own would count as two.
    log += entry(int(c.Int("logged_state")));
    while (std::count(log.begin(), log.end(), ',') >= 8) log.erase(0, log.find(',') + 1);
    c.SetText("erwg_log", log);
    c.Set("logged_errors", errors);
    c.Set("logged_warnings", double(warnings));
    c.Set("logged_state", double(state));
}

void SpareParts(const DollarCall& c, std::vector<std::string>& parts) {
    // Numbering goes on from the list's length: three parts with a count of 5 gain RO_SPARE03 and
    // RO_SPARE04.
    for (long i = long(parts.size()); i < c.Int("parts"); ++i) parts.push_back(DollarFormat("RO_SPARE%02ld:0;", i));
    parts.resize(size_t(std::clamp(c.Int("parts"), 0L, long(parts.size()))));
}

DollarReply ReportReply(DollarCall& c, const std::vector<std::string>& parts) {
    if (c.arg().empty()) {
        std::string all;
        for (const std::string& p : parts) all += p;
        return dollar::HashReply(c, all);
    }
    if (!Digits(c.arg(), 2)) return Refused(c);
    // Parts count from 0: "02" is the third, and with three parts "03" is refused.
    const size_t n = size_t(std::atoi(c.arg().c_str()));
    if (n >= parts.size()) return Refused(c);
    return dollar::HashReply(c, c.arg() + parts[n]);
}

void StreamSamples(DollarCall& c, const std::function<std::string(DollarCall&)>& sample) {
    // The floor avoids a division by zero; a rate of 50 gives 20 ms.
    const double period = 1000.0 / std::max(1e-3, c.Get("rate"));
    if (c.Get("gap_ms") > 0) {
        // The gap becomes an end time and is cleared at once, so it starts only once.
        c.Set("pause_until", c.Now() + c.Get("gap_ms"));
        c.Set("gap_ms", 0);
    }
    if (c.Now() < c.Get("pause_until")) {
        c.Set("next_ms", c.Get("pause_until"));
        return;
    }
    if (c.Int("streaming") == 0) {
        // The due time follows the clock while the stream is off, so switching on brings no
        // backlog.
        c.Set("next_ms", c.Now());
        return;
    }
    if (Behind(c, c.Get("next_ms"), period)) c.Set("next_ms", c.Now());
    std::string bytes;
    for (; c.Get("next_ms") <= c.Now(); c.Set("next_ms", c.Get("next_ms") + period)) {
        if (c.Int("junk_bytes") > 0) {
            bytes.append(size_t(c.Int("junk_bytes")), '\x55');
            c.Set("junk_bytes", 0);
        }
        bytes += sample(c);
        c.Set("samples", c.Get("samples") + 1);
    }
    if (bytes.empty()) return;
    if (!c.PortMatches()) bytes = DollarGarble(bytes);
    // All samples due go out in one call, so split_at counts from the start of the burst, not of a
    // sample.
    c.Send(bytes, size_t(std::max(0L, c.Int("split_at"))), int(c.Int("split_gap_ms")));
}

}  // namespace vsim::hash
