// What the streaming "#" units share: bytes of their binary blocks, their
// streamed lines with the faults a reader must survive, paced streams, the
// time-out supervision, and the stored-record readout.
//
// State names these helpers use (each model lists them with its own):
//   lines:     bad_sums, fragments, half_lines (counts, each used once),
//              data_before_reply, remote, supervise, last_command_ms,
//              remote_timeout_ms
//   samples:   rate, streaming, next_ms, junk_bytes, split_at, split_gap_ms,
//              gap_ms, pause_until, samples
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/dollar/dollar_sim.h"

namespace vsim::hash {

// Byte layouts of the status blocks: IEEE single and 32-bit words big-endian,
// other words little-endian; a block as upper-case hex digit pairs.
void PutFloat(uint8_t* at, double value);
void PutBig(uint8_t* at, uint32_t value, int bytes = 4);
void PutLittle(uint8_t* at, uint64_t value, int bytes);
std::string HexOf(const uint8_t* bytes, size_t count);

// True (and one less) when the count `name` is above 0.
bool TakeOne(DollarCall& c, const char* name);

// One streamed line (without its LF) out, with the faults that are due:
// bad_sums (the last character changed), fragments ("\r\n" before it),
// half_lines (data lines only: the first half and no LF). A port at another
// rate hears it as noise.
void EmitLine(DollarCall& c, std::string line, bool data);

// Streams of lines, each due every `period` ms from the state value `next`
// while `on`; Run sends every line due up to now in time order (ties in the
// order of the list) and lets a stream that fell behind go on from now.
struct LineStream {
    const char* next;
    double period;
    bool on;
    std::function<void(DollarCall&)> emit;
};
void RunStreams(DollarCall& c, std::vector<LineStream>& streams);

// The time-out supervision: while supervise is 1, a unit that heard no
// command for remote_timeout_ms leaves remote and calls `drop` (it switches
// its streams off).
void Supervise(DollarCall& c, const std::function<void(DollarCall&)>& drop);
// A command handler that the supervision hears (remote := 1, the time
// noted); with data_before_reply above 0 the reply comes right behind a line
// of `dataLine`.
DollarHandler Heard(DollarHandler handle, std::function<void(DollarCall&)> dataLine);

// The detectors' texts: "#HWr" "#SWr" "#SNr", the OEM name by `oemHead`
// ("#DOr", "#EXr"), "#ASr", "#USr", "#CNr" from the texts hw, sw, sn, oem,
// adv, user, cpu; "#USw" + up to 16 characters into user, only in
// calibration mode; "#MCwT" / "#MCwF" (cal_mode), echoed.
std::vector<DollarCommand> DetectorTexts(const char* oemHead);
// "#DHwT" / "#DHwF": time-out supervision off / on, answered "DHw".
DollarCommand SupervisionSwitch();
// "#LPwT" / "#LPwF": the lamp (state lamp, lamp_since) on, warming up from
// now, or off; echoed.
DollarHandler LampSwitch();

// The error and warning log (text erwg_log, entries joined by ",", the last
// eight kept): when errors, warnings or state differ from logged_errors,
// logged_warnings, logged_state, entry(previous state) is added.
void LogOnChange(DollarCall& c, double errors, long warnings, long state, const std::function<std::string(int)>& entry);
// Spare parts "RO_SPAREnn:0;" up to the count parts (parts cut to it).
void SpareParts(const DollarCall& c, std::vector<std::string>& parts);

// "#ZIv" (the whole item list) and "#ZIv%02d" (one part, echoed with its
// number); "ZIvERR" for a part beyond the list.
DollarReply ReportReply(DollarCall& c, const std::vector<std::string>& parts);

// A stream of samples of `sample(c)` bytes each, 1000 / rate ms apart while
// streaming is 1, written once per tick (split after split_at bytes with a
// pause of split_gap_ms when split_at is above 0), junk_bytes bytes 0x55
// before the next sample, a gap of gap_ms from now (its samples never sent;
// the stream goes on from the gap's end).
void StreamSamples(DollarCall& c, const std::function<std::string(DollarCall&)>& sample);

}  // namespace vsim::hash
