// The VRELM DAD driver's one transaction, shared by its command files: the
// request out, the reply line back with the mean of the clocks around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CommLink;
struct DeviceContext;

namespace vrelmdad {

struct Reply {
    int result = 0;     // the link's result (1460 silence); 0 with text
    double time = 0;    // mean of the clock before the request and after the reply
    std::string text;   // the reply without its LF

    // The decimal that fills its field of `width` characters at pos (npos:
    // up to the reply's end), blanks and a sign in front as the detectors
    // write them: 0 with *out, else DRV_UNEXPECTED (2), *out untouched, for
    // a field past the reply's end, cut short, garbled behind its first
    // digits or past 32 bits. Numbers: count fields stride characters
    // apart, all or none to out.
    int Number(size_t pos, long* out, size_t width = std::string::npos) const;
    int Numbers(size_t first, size_t stride, int count, long* out, size_t width) const;
    // A channel's reading in its field of `width` characters (left- or
    // right-aligned among blanks), and the status digit behind it (its low
    // two bits); the same results.
    int Reading(size_t pos, size_t width, long* out) const;
    int Flag(size_t pos, uint32_t* out) const;
    // Fixed positions past the end read as NUL, never as what an earlier
    // reply left in the link's buffer.
    char At(size_t pos) const;
    bool Begins(const std::string& head) const;
};

// The request (ending in LF) with the link's time-out, or timeoutMs for this
// query alone. "???" is a reply like any other here.
Reply Query(DeviceContext* dev, const char* request, uint32_t timeoutMs = 0);
// A stream's switch-off with the link's time-out: as Query, but the stream
// lines the detector sent before it read the command are passed over, and
// the first other line is the reply (CCDD_QueryPastStream).
Reply QuerySwitchOff(DeviceContext* dev, const char* request);

// For fuzz targets: a stand-in for the instrument. Every query leaves the
// request in the link's txText and calls answer, which writes the reply
// line (without its LF) into rxText and gives the query's result; the
// drivers' own reading of replies runs as with a link. Null puts the link
// back. Process-wide.
typedef int (*Answer)(CommLink* link);
void SetAnswer(Answer answer);

}  // namespace vrelmdad
