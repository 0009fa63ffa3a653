// Pieces shared by the maker's acquisition units (the Ethernet and USB A/D
// converters and the resistor tester): the stream clock that turns a unit's
// wrapping sample-time counter into program-clock times, and how a unit's
// text records describe its signal. Their tables, stream threads and
// identification are built with the driver kit (drivers/common).
#pragma once

#include <cstdint>

struct DeviceContext;
struct DeviceProgress;
struct DeviceInfo;

// One kind of sample's clock: the raw time of the last sample of the previous
// batch and the program-clock time rebuilt for it (both 0 at the start).
struct StreamClock {
    double prev;
    double acc;
};

// Times of the n samples of one batch from their raw times (ms, wrapping
// after wrapMs): the clock advances by the device time up to the batch's last
// sample and is tied to now at the first batch and when it strays resyncMs
// or more from it, though never so that the batch starts before the previous
// batch's last time (after it by half the counter's gap, unless that gap is
// a restart); earlier samples step back by the counter differences.
// times may alias nothing.
void STC_RebuildTimes(StreamClock* clock, const double* raw, double* times, int n, double now, double wrapMs,
                      double resyncMs);

// Copies text record `textIndex` into the quantity of `signalIndex`'s record,
// unit record into its unit, and the low 4 bits of the decimals record into
// its decimals.
void ACQ_DescribeSignal(DeviceContext* dev, int signalIndex, int quantityIndex, int unitIndex, int decimalsIndex);

// 1 when signal s exists and is enabled.
int ACQ_SignalOn(const DeviceContext* dev, int s);

// The maker's info record of an acquisition unit. 1; 0 without out.
int ACQ_FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* version, const wchar_t* title,
                 const wchar_t* description, uint32_t typeMask, const wchar_t* category);
