// The lines a CCD detector sends unasked (absorbance samples, spectra,
// status records) and the checks its replies share with them: integrity sums,
// letter runs and hex fields. The decoders take a line's bytes only and
// answer what it holds, so they are checked (and fuzzed) without a device;
// the parsers on a device take their results.
#pragma once

#include <cstdint>

struct DeviceContext;

// ---- Checks shared with the command replies -------------------------------------
// 1 when the 16-bit sum of the first n characters equals the 4 upper-case hex
// digits that start one character after them (text holds n + 5 characters).
int CCDD_CheckLineSum(const char* text, uint32_t n);
// 1 when the characters at 0, step, 2 x step ... (count of them) are the
// first letter and its successors; 1 at once for count 0.
int CCDD_CheckLetterRun(const char* text, uint32_t count, uint32_t step, char first);
// Pairs of upper-case hex digits into count bytes: 0, or 13 at the first
// character outside "0"-"9", "A"-"F".
int CCDD_HexToBytes(const char* text, uint8_t* bytes, uint32_t count);
int CCDD_HexToBytesW(const wchar_t* text, uint8_t* bytes, uint32_t count);

// The decimal number that fills its field of `width` characters at p (0:
// up to the text's end), read as the detectors' decimals are (blanks and a
// sign in front of the digits), but only when the field holds it to its
// end with every one of its characters there: 0 with *value, or 13 when
// the field is cut short, holds anything else or a number past 32 bits.
int CCDD_FieldDecimal(const char* p, uint32_t width, int32_t* value);
// A channel's reading in its field: the same, the number left-aligned
// (blanks behind it), right-aligned or zero-padded.
int CCDD_ChannelDecimal(const char* p, uint32_t width, int32_t* value);
// A channel's status digit: true with its low two bits, false for any
// other character.
bool CCDD_StatusDigit(char c, uint32_t* flag);

// The channels of a detector model (the family's "Model" list): 1, 2 or 4.
int CCDD_ModelChannels(uint32_t model);

// ---- Absorbance lines ---------------------------------------------------------------
struct CcdAbsorbance {
    int channels;
    long value[4];  // 0.01 mAU
    uint32_t flags; // status digits, channel k in bits 2k and 2k + 1
    bool summed;    // "AXs" with its sum
};
// 0 with *out filled, or 13 when the line is neither a summed line with a
// good sum nor a plain line with the channels' letters.
int CCDD_DecodeAbsorbanceLine(const char* line, uint32_t length, int channels, CcdAbsorbance* out);

// ---- Spectrum lines -------------------------------------------------------------------
#define CCDD_SPECTRUM_POINTS 1024

struct CcdSpectrum {
    bool shortForm;      // "SZs"
    uint32_t first;      // x of the first point
    uint32_t step;
    uint32_t count;      // points the header names
    uint32_t width;      // characters a point
    uint32_t seq;        // "SZs" only
    int state;           // device state of the long tail, -1 without it
    uint32_t consumed;   // bytes up to and including the LF
    uint32_t stored;     // points decoded (at most CCDD_SPECTRUM_POINTS)
    double x[CCDD_SPECTRUM_POINTS];
    double y[CCDD_SPECTRUM_POINTS];
    uint8_t flag[CCDD_SPECTRUM_POINTS];
};
// 0; 24 when the line is shorter than its header or its points need; 13 for a
// bad form (other letters, markers, header digits or tail); 23 for a bad sum.
// *badLine tells whether a rejection counts as a bad spectrum line (every
// one but the too-short lines and the lines of other letters).
int CCDD_DecodeSpectrumLine(const char* line, uint32_t length, CcdSpectrum* out, bool* badLine);

// ---- Status lines ----------------------------------------------------------------------
#define CCDD_STATUS_RECORD 48
// A status line or "SYr" reply of at least 104 bytes: 0 with the 48-byte
// record, 1 for the "ERR" record, 13 for a bad form, sum or hex digit.
int CCDD_DecodeStatusLine(const char* line, uint32_t length, uint8_t record[CCDD_STATUS_RECORD]);

// ---- Stream switch and status request -------------------------------------------------
#define CCDD_STREAM_INTENSITY 1  // "IX"
#define CCDD_STREAM_SPECTRUM 2   // "SA"; any other value the absorbance stream "AX"
// Switches a stream on ("s") or off ("u"). 0; 1 refused ("ERR"); 2 another
// reply; or the transaction's error. A good reply to switching on is also
// taken as an absorbance line. Switching off or failing drains what the
// link still holds, unless the reader thread runs (it takes those lines).
int CCDD_SetStreamMode(DeviceContext* dev, int stream, int on);
// What the link still holds after the streams stopped: purge, 100 ms, read up
// to chunk bytes (at most 256) without waiting, again while bytes came and
// 5 s have not passed.
void CCDD_DrainLink(DeviceContext* dev, uint32_t chunk);
// The status record of the next sub-record in turn ("#SYr", or the QOZ
// boards' "#SXr"); fetch 0 only answers the stored "Status". 0, 13, 6
// without the family's private record, or the transaction's error; the
// outputs (each may be null) take the value and time of "Status".
int MOLA_ReadStatus(DeviceContext* dev, int fetch, uint32_t* value, double* time);
// The QOZ boards' status read: state and 32-bit error word. 0; 1 refused;
// 2 a malformed reply; or the transaction's error.
int MOLA_CmdSXr(DeviceContext* dev, int fetch, uint32_t* state, double* time);

// ---- Parsers on a device (the reader thread's router calls them) --------------------
// An absorbance line taken on the device's time base: the sample continues
// the base when it comes within 250 ms of its period, a gap after an
// autozero on a QOZ board is filled with zero points, and any other sample
// re-synchronises the base to the clock ("Sync" + 1). The values go into
// "Absorbance" A-D and the queues of the enabled channels' signals. Without
// the family's private record the line is only checked.
int CCDD_ParseAbsorbanceLine(DeviceContext* dev, const char* line, uint32_t length);
// The same at the clock reading now (ms of the program clock).
int CCDD_ParseAbsorbanceLineAt(DeviceContext* dev, const char* line, uint32_t length, double now);
// A spectrum line into the family's spectrum arrays, its time on the
// spectra's own base (a missed sequence number or a line more than 250 ms
// off its period re-synchronises: "Sync" + 1); a rejected line counts in
// the bad spectrum lines.
int CCDD_ParseSpectrumLine(DeviceContext* dev, const char* line, uint32_t length, uint32_t* consumed);
int CCDD_ParseSpectrumLineAt(DeviceContext* dev, const char* line, uint32_t length, uint32_t* consumed, double now);
// A status line of at least 105 bytes (or the "SYr" reply of at least 104):
// the device's state, lamps, errors, inputs and outputs, the stream rates,
// and the sub-record's values into their parameters, the "Info" block and
// the enabled diagnostic signals. 0; 1 for the "ERR" record ("Status" then
// has read status 1); 13 for a bad form, sum or hex digit.
int CCDD_ParseStatusLine(DeviceContext* dev, const char* line);
int CCDD_ParseStatusLineAt(DeviceContext* dev, const char* line, double now);
// "Signal" 1 (which 12) or 2 (13) takes the last value of the diagnostic
// quantity code at time t and is pushed as its signal (16 or 17) under the
// spacing of the debug period. 0 or the push's result.
int CCDD_PushDiagSample(DeviceContext* dev, int which, int code, double t);
