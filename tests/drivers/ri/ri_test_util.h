// What the CCD test devices' tests share: a device of either row without a
// link, scans built from a formula, packets as the wire carries them, and
// the steepest-slope search written out from the evaluation's rules, so a
// test knows the edge before the driver says where it is.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/ri/ri.h"

namespace ritest {

using DevicePtr = std::unique_ptr<DeviceContext, int (*)(DeviceContext*)>;

inline DevicePtr Make(DriverCreateFn create) {
    DevicePtr dev(DEV_Create(create), DEV_Free);
    // No smoothing between scans unless a test asks for it.
    ParamValue v{};
    v.u = 0;
    dev->ops.OpWrite(dev.get(), RI_TIME_CONSTANT, &v);
    dev->params[RI_FILTER].val.u = 0;
    return dev;
}

inline std::vector<float> Scan(uint32_t n, const std::function<double(double)>& f) {
    std::vector<float> s(n);
    for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<float>(f(i));
    return s;
}

// A logistic step at position p (x units), e-fold width w.
inline std::function<double(double)> Step(double p, double w, bool rising, double dark = 200, double bright = 3000) {
    return [=](double x) {
        const double up = 1 / (1 + std::exp(-(x - p) / w));
        return rising ? dark + (bright - dark) * up : bright - (bright - dark) * up;
    };
}

inline std::function<double(double)> Gauss(std::vector<std::pair<double, double>> peaks, double sigma,
                                           double base = 300) {
    return [=](double x) {
        double y = base;
        for (const auto& [p, h] : peaks) y += h * std::exp(-(x - p) * (x - p) / (2 * sigma * sigma));
        return y;
    };
}

// Evaluates one scan on x = 0 .. n - 1 as the scan handler would.
inline void Evaluate(DeviceContext* dev, const std::vector<float>& samples, double time = 1000, uint32_t counter = 1) {
    ScanState* s = RI_Scan(dev);
    const auto n = static_cast<uint32_t>(samples.size());
    for (uint32_t i = 0; i < n; ++i) s->x[i] = i;
    dev->ops.OpInfo == VANTURI_Info ? VANTURI_EvaluateScan(dev, s, time, n, counter, samples.data())
                                       : DUNOKRI_EvaluateScan(dev, s, time, n, counter, samples.data());
}

// Least-squares slopes over windows of 2h + 1 points (0 where a window does
// not fit) and the index of the first steepest one.
inline int SteepestIndex(const std::vector<float>& y, uint32_t h, bool rising, double* ext) {
    const auto n = static_cast<int64_t>(y.size());
    int best = -1;
    double bestSlope = 0;
    for (int64_t i = 0; i < n; ++i) {
        double slope = 0;
        if (i >= h && i + h < n) {
            double mx = 0, my = 0;
            for (int64_t j = i - h; j <= i + h; ++j) {
                mx += j;
                my += y[j];
            }
            mx /= 2 * h + 1;
            my /= 2 * h + 1;
            double sxy = 0, sxx = 0;
            for (int64_t j = i - h; j <= i + h; ++j) {
                sxy += (j - mx) * (y[j] - my);
                sxx += (j - mx) * (j - mx);
            }
            slope = sxy / sxx;
        }
        if (best < 0 || (rising ? slope > bestSlope : slope < bestSlope)) {
            best = static_cast<int>(i);
            bestSlope = slope;
        }
    }
    if (ext) *ext = bestSlope;
    return best;
}

// Little-endian fields of packets and frames.
inline std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string F32(float f) { return Le32(std::bit_cast<uint32_t>(f)); }
inline std::string ScanData(uint32_t counter, float period, float from, float to, const std::vector<float>& samples) {
    std::string d = Le32(counter) + F32(period) + F32(from) + F32(to);
    for (float f : samples) d += F32(f);
    return d;
}
inline std::string AuxData(uint32_t counter, float period, float a, float b) {
    return Le32(counter) + F32(period) + F32(a) + F32(b) + F32(0) + F32(0);
}
inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace ritest
