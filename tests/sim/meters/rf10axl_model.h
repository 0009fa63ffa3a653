// The spectrofluorometric detector RF-10AXL on the line engine
// (dollar_sim.h, framing KeysOnly: the byte-wise link protocol is played
// in the key handler): 9600 baud (even parity on the real line; a pty does
// not carry it).
//
// Link protocol. The station's side: ENQ (05), the detector ACKs (06);
// STX (02), the command, ETX (03), a check byte = (sum of the command's
// bytes + 3) AND 7F; the detector ACKs a good frame (NAK 15 a bad one, the
// station may send it again); the station closes with EOT (04) and the
// detector carries the command out. A query's answer follows: the
// detector sends ENQ, the station ACKs, then one or more blocks STX, text,
// ETX, check byte (sum of the bytes after STX up to and including ETX,
// AND 7F), each ACKed by the station, and finally EOT.
//
// Commands: Q1 clear errors; V the intensity ("%.3f"); Z autozero; ES
// event out; WMnnn / WXnnn excitation / emission wavelength; C1..C4 time
// constant; G0..G2 sensitivity; I1..I3 gain; H0..H2 output mode; FD0; M1
// EX-scan / M2 EM-scan; KXfff ttt (EX) or KMfff ttt (EM) the scan range;
// J1..J4 scan speed (3000, 600, 120, 24 nm/min); B1, B2; L starts the scan
// (it lasts (to - from + 1) x 60 / speed seconds of the detector's clock);
// FR0 reads the last scan: the text of the scan format (type, range,
// WLEX, WLEM, count, two limits, speed, sensitivity, then 8 characters a
// point), in blocks of at most block_size characters. A command it does
// not know, one with a bad argument, and FR0 while scanning or before any
// scan, are answered with EOT instead of ACK.
//
// State: intensity, ex_wl, em_wl, time_constant (1..4), sensitivity (0..2),
// gain (1..3), output_mode, scan_type (1 EX, 2 EM), scan_from, scan_to,
// scan_speed (1..4), scan_end_ms (-1: no scan yet), scanning, autozeros,
// events, clears, block_size (96);
// faults for the coming exchanges: silent_enq (ENQs left unanswered),
// nak_frames (good frames answered NAK), eot_frames (frames answered EOT),
// bad_sum_blocks (answer blocks with a wrong check byte), short_scans (scan
// texts sent one point short of their count).
#pragma once

#include <string>

#include "sim/dollar/dollar_sim.h"

namespace vsim::meters {

DollarModel Rf10axlModel();

// The spectrum the detector records at wavelength nm (a peak at 420 nm on
// the emission side, at 350 on the excitation side).
double Rf10axlSpectrum(int type, int nm);

}  // namespace vsim::meters
