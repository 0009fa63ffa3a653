// The commands of the VRELM06 filter detectors and their lamp tester on the
// "#" line (drivers/dollar/hash_line.h): what each sends, which reply it
// takes, how it is read and which records it fills. The three drivers (and
// the diode-array test unit built on the same electronics) differ only in
// where their records lie, which the layout names.
//
// Reads ("r") stamp every record they fill with the midpoint of the
// exchange whatever its outcome, and after a complete exchange set their
// statuses to the result; writes ("w") set neither. Results: 0, 1 the
// unit's refusal, 2 a reply of the wrong form (or a command the firmware
// lacks, then nothing is sent), link errors as the link gives them.
#pragma once

#include <cstdint>

struct DeviceContext;

// Where a driver keeps what the commands fill; -1 where it has no such
// record. Over-range flag bits are bits of the "t_edat" word.
struct Vrelm06Layout {
    int lamp = -1, sound = -1, drift = -1, filter = -1, autoLamp = -1, status = -1, life = -1, lamps = -1;
    int absA = -1, absB = -1, intA = -1, intB = -1, lampVoltage = -1, wlA = -1, wlB = -1;
    int edat = -1, firmware = -1;  // "t_edat", "t_sw"
    bool dual = false;             // two channels A and B in "#ABr", "#ITr", "#WFr"
    uint32_t filterFrom = 0;       // firmware number "Filter" needs (0: none gated)
    uint32_t autoLampFrom = 0;
    uint32_t absBits[2] = {0x1, 0x2};
    uint32_t intBits[2] = {0x10, 0x20};
    uint32_t voltageBit = 0x2;
};

// ---- Replies (no exchange; the fuzz target runs these) -----------------------------------------
// A reply carrying `count` values (1 or 2): "XXr" + for each value, on a
// two-channel reply, its letter ('A', 'B') first, then `width` characters
// that are all the number (a sign and digits) times scale, then (withFlag)
// one flag character that is not '0' for an over-range value (*flags bit i).
// Error form: the code and "ERR" at the start (1); no echo, a letter out of
// place, a field that is not its number or a reply that ends before its
// last field (and flag): 2. values and flags are written only on 0.
int VRL_ParseValues(const char* reply, const char* code, int count, bool lettered, int width, bool withFlag,
                    double scale, double* values, uint32_t* flags);
// "#LLr": "LLrL", the number of lamps in two hex digits, 'H' at offset 6,
// the life time in 0.01 h from offset 7 to the end.
int VRL_ParseLamps(const char* reply, double* lamps, double* hours);
// "#STr": the state word, all hex digits from offset 3.
int VRL_ParseStatus(const char* reply, double* word);
// "#LPr": exactly "LPrT" (1) or "LPrF" (0); any reply containing "LPrERR" 1.
int VRL_ParseLamp(const char* reply, double* on);
// A setting's reply to its read or write by code ("SOr", "SOw", "DLr",
// "DLw", "TCr", "TCw", "ALr", "ALw"): sound on unless 'F', auto lamp start on
// only for 'T', drift and filter as numbers. The error forms of "TCr" and
// "ALr" may stand anywhere in the reply.
int VRL_ParseSetting(const char* reply, const char* code, double* value);
// A command without value ("LPw", "MDw", "ZRw", "SGw"): the echo.
int VRL_ParsePlain(const char* reply, const char* code);
// The state word's name (translated by the caller), or null for state 5
// and states above 8.
const wchar_t* VRL_StateName(uint32_t word);

// ---- Reads ---------------------------------------------------------------------------------------
// mode 1 asks the unit; any other mode only copies the first record's
// value and time into the outputs that are given and answers 0.
int VRL_ReadLamp(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
int VRL_ReadSound(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
int VRL_ReadDrift(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
int VRL_ReadFilter(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
int VRL_ReadAutoLamp(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
int VRL_ReadStatus(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
int VRL_ReadLampLife(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
// The absorbances ("#ABr") into absA (and absB).
int VRL_ReadAbsorbance(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
// The intensities ("#ITr") into intA (and intB).
int VRL_ReadIntensity(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
// The lamp voltage ("#LUr").
int VRL_ReadLampVoltage(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time);
// The wavelengths ("#WFr") into wlA (and wlB). *changed (when given): the
// single wavelength moved by more than the double's resolution.
int VRL_ReadWavelength(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time,
                       bool* changed = nullptr);

// ---- Writes and commands --------------------------------------------------------------------------
int VRL_SetLamp(DeviceContext* dev, bool on);
int VRL_WriteSound(DeviceContext* dev, const Vrelm06Layout& l, uint32_t on);
int VRL_WriteDrift(DeviceContext* dev, const Vrelm06Layout& l, uint32_t level);
// An index above 3 is sent as 3.
int VRL_WriteFilter(DeviceContext* dev, const Vrelm06Layout& l, uint32_t index);
int VRL_WriteAutoLamp(DeviceContext* dev, const Vrelm06Layout& l, uint32_t on);
// 1 absorbance mode, 2 test mode.
int VRL_SetMode(DeviceContext* dev, int digit);
int VRL_Autozero(DeviceContext* dev);
// Beeps: 0 is sent as 1, above 3 as 3.
int VRL_Beep(DeviceContext* dev, int beeps);
// The unsubscribe ('u') or subscribe ('s') form for "AB" or "IT".
int VRL_Subscription(DeviceContext* dev, const char* data, char form);
// Whether the identified firmware allows a command gated at `from`.
bool VRL_FirmwareAllows(const DeviceContext* dev, const Vrelm06Layout& l, uint32_t from);

// ---- Start-up --------------------------------------------------------------------------------------
struct DeviceProgress;
// The lamp switched on and waited for: "Setting lamp on" at 20 %, "#LPwT",
// then "#LPr" every 250 ms with "Wait for lamp" from 20 to 50 % until the
// lamp is on, 15 s have passed, a read fails or the progress is cancelled
// (both durations on the kit's rule clock). *write: the switch's result
// (nothing waited for unless 0); the result: the last lamp read's.
int VRL_LampOnAndWait(DeviceContext* dev, const Vrelm06Layout& l, DeviceProgress* progress, int* write);
