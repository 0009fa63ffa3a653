// Pieces the "#" line units of the CCD family share (for the model files).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/ccd/ccd_sim.h"

namespace vsim::ccd::family {

// The state every "#" line unit keeps (named in ccd_family.cpp's opening
// comment); a model adds its own after these.
void AddCommonState(DollarModel& m);

DollarCommand Cmd(const char* head, const char* form, DollarHandler handler);

// The three letters of the command ("LPr" of "#LPrT"), a reply that begins
// with them, and the refusal form ("LPrERR").
std::string Letters(const DollarCall& c);
DollarReply Reply(const DollarCall& c, const std::string& data);
DollarReply Refuse(const DollarCall& c);
// A command that is answered with its three letters and nothing else.
DollarHandler Ack();
// Same, counting itself in the value `name`.
DollarHandler Count(const char* name);

// A count knob taken down by one; true when it was above 0.
bool Take(DollarCall& c, const char* name);
// The sum width to write (the normal one changed by "sum_width_delta").
int Width(const DollarCall& c, int normal);
bool SpoilReply(DollarCall& c);  // "bad_sum_replies"
bool SpoilLine(DollarCall& c);   // "bad_sum_lines"

// Whether the time in the value `name` lies ahead; whether the lamp is lit
// (on, not broken, warm); the device state code (see ccd_family.cpp).
bool Until(const DollarCall& c, const char* name);
bool Lit(const DollarCall& c);
int State(const DollarCall& c);

// Seconds of the unit's own clock ("device_s" plus the instrument clock).
uint32_t DeviceSeconds(const DollarCall& c);
// The current absorbance or intensity readings of n channels (n changed by
// "lie_count"), in 0.01 units with their status digits.
std::vector<ChannelValue> AbsChannels(const DollarCall& c, int n);
std::vector<ChannelValue> IntChannels(const DollarCall& c, int n);
Pad ValuePad(const DollarCall& c);  // "abs_pad": 0 left, 1 zero-padded with sign, 2 right

// Wavelengths of n channels: "WLr" reply data ("A254B280", or "254" for a
// unit that sends one channel without its letter) and the write of the same.
std::string WavelengthData(const DollarCall& c, int n, bool letters);
DollarReply WriteWavelengths(DollarCall& c, int n, bool letters, int low, int high);

// A range reply ("WRrL200U400", "WSrX200Y400"): letters, the two marks.
std::string RangeData(const DollarCall& c, char lo, const char* from, char hi, const char* to);
// "#WSwX%03dY%03d": stored as given (within low..high, from <= to), else ERR.
DollarReply WriteScanRange(DollarCall& c, int low, int high);

// Text fields: the read answers the text, the write takes exactly n
// characters (blanks kept) and answers them.
DollarHandler TextRead(const char* text);
DollarHandler TextWrite(const char* text, size_t n);

// A number the unit keeps: the read answers `format` of its value, the
// write takes the argument as a decimal number within lo..hi and echoes it.
DollarHandler NumberRead(const char* name, const char* format);
DollarHandler NumberWrite(const char* name, const char* format, long lo, long hi);
DollarHandler SwitchRead(const char* name);   // "T" / "F"
DollarHandler SwitchWrite(const char* name);  // takes "T" / "F", echoes it

// Identification: "DTr" + dtr(c), "SWr", "MDr" + mdr(c), "HWr", "SNr" from
// the texts "firmware", "hardware", "serial"; a text "ERR" gives the
// refusal, "???" that the unit does not know the command.
std::vector<DollarCommand> Identification(std::function<std::string(const DollarCall&)> dtr,
                                          std::function<std::string(const DollarCall&)> mdr);

// A scan reply of kind 'A' (absorbance), 'I' (intensity) or 'P' (pixels)
// over first..last with w digits a point, recorded in `shared` under the
// reply's letters; faults: "extra_points", "lie_count", "point_flag",
// "bad_sum_replies", "sum_width_delta", "scan_tail".
std::string Scan(DollarCall& c, Shared& shared, const std::string& letters, char kind, int first, int last, int w,
                 int state);

// Unasked lines: each stream has its due time in the value `next`, is on
// while on(c), and sends line(c) every period(c) ms. Lines go out in time
// order across the streams, through Emit.
struct Stream {
    const char* next;
    const char* counter;
    std::function<bool(DollarCall&)> on;
    std::function<double(DollarCall&)> period;
    std::function<std::string(DollarCall&)> line;
};
void RunStreams(DollarCall& c, const std::vector<Stream>& streams, const std::function<void(DollarCall&)>& reset);
// Whether any of the streams is switched on now (a unit's talksWhen).
bool StreamsMayTalk(DollarCall& c, const std::vector<Stream>& streams);
// One unasked line with the stream faults: "short_lines" ("??" lines
// first), "junk_bytes" (bytes without LF first), "reset" (half the line,
// then the unit resets), "stall_ms" (half, a pause, the rest),
// "split_lines" (two writes); a port at another rate gets noise.
void Emit(DollarCall& c, std::string line, const std::function<void(DollarCall&)>& reset);
// The faults every unit's unasked bytes share, once any stray bytes before
// them are out: "reset" (half of them, then the unit resets), "stall_ms"
// (half, a pause, the rest), else whole or, with `split`, in two writes gapMs
// apart; a port at another rate gets noise.
void SendBroken(DollarCall& c, std::string bytes, bool split, int gapMs,
                const std::function<void(DollarCall&)>& reset);
// A unit's reset: streams off, lamp off, state "Reset" for "reset_ms".
void ResetUnit(DollarCall& c);
bool Resetting(const DollarCall& c);

// The spectrum stream period of a unit as its link carries it: n points of
// `bytesPerPoint` characters, the absorbance load at `rateHz`, the link
// (TCP, or the serial rate).
double LinkSpectrumPeriod(int n, int bytesPerPoint, double rateHz, bool tcp, unsigned baud);

}  // namespace vsim::ccd::family
