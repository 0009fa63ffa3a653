// Stream lines on a MOLA family device. Absorbance: values into "Absorbance" A-D and
// the enabled channels' queues, the time base kept, re-synchronised when a
// line comes late, and the gap after a QOZ board's autozero filled.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_lines.h"

namespace {

namespace sl = vsim::ccd;

class MolaAbsorbance : public ::testing::Test {
protected:
    void SetUp() override {
        dev = DEV_Create(MOLA_CreateQoz18);
        ASSERT_NE(dev, nullptr);
        dev->params[MOLA_P_MODEL].val.u = 1;  // DAD400-2: two channels
        ASSERT_EQ(DEV_BuildSignals(dev), 0);
        for (int k = 0; k < 4; ++k) ASSERT_NE(DEV_AttachDataQueue(&dev->params[MOLA_P_ABSORBANCE + k]), nullptr);
        mp = MOLA_Private(dev);
        ASSERT_NE(mp, nullptr);
    }
    void TearDown() override {
        if (!dev) return;
        for (int k = 0; k < 4; ++k) DEV_DetachDataQueue(&dev->params[MOLA_P_ABSORBANCE + k]);
        DEV_Free(dev);
    }

    static std::string Line(long a, long b, bool summed = true, bool spoil = false) {
        return sl::AbsorbanceLine(summed, sl::ChannelFields({{a, 1}, {b, 0}}, 10, sl::Pad::Left), 4, spoil);
    }
    int Take(const std::string& line, double now) {
        return CCDD_ParseAbsorbanceLineAt(dev, line.data(), uint32_t(line.size()), now);
    }
    uint32_t Sync() const { return dev->params[MOLA_P_SYNC].val.u; }
    // Every point queued for channel k, oldest first.
    std::vector<std::pair<double, double>> Points(int k) {
        std::vector<std::pair<double, double>> out;
        DataQueue* q = dev->params[MOLA_P_ABSORBANCE + k].queue;
        DataBlock b;
        while (DEV_PopDataBlock(q, &b)) {
            for (uint32_t j = 0; j < b.count; ++j) out.emplace_back(b.times[j], b.values[j]);
            DEV_FreeDataBlock(&b);
        }
        return out;
    }

    DeviceContext* dev = nullptr;
    MolaPrivate* mp = nullptr;
};

TEST_F(MolaAbsorbance, KeepsTheTimeBaseAndResynchronisesLateLines) {
    ASSERT_EQ(Take(Line(-1234, 50000), 10000), 0);
    EXPECT_EQ(Sync(), 1u);  // the first line finds no base
    EXPECT_DOUBLE_EQ(dev->params[35].val.d, -12.34);
    EXPECT_DOUBLE_EQ(dev->params[36].val.d, 500.0);
    EXPECT_DOUBLE_EQ(dev->params[35].time, 10000);
    EXPECT_EQ(mp->absFlags, 1u);
    // Early and late within 250 ms: on the base.
    ASSERT_EQ(Take(Line(1, 2), 10180), 0);
    ASSERT_EQ(Take(Line(3, 4), 10160), 0);
    EXPECT_EQ(Sync(), 1u);
    EXPECT_DOUBLE_EQ(mp->absSampleTime, 10200);
    // 300 ms late: the sample takes the clock.
    ASSERT_EQ(Take(Line(5, 6), 10600), 0);
    EXPECT_EQ(Sync(), 2u);
    EXPECT_DOUBLE_EQ(mp->absSampleTime, 10600);
    EXPECT_EQ(mp->absSampleCount, 4u);
    EXPECT_EQ(mp->absPacketCount, 4u);
    const auto a = Points(0);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[1], (std::pair<double, double>{10100, 0.01}));
    EXPECT_EQ(a[3], (std::pair<double, double>{10600, 0.05}));
    EXPECT_EQ(Points(1).size(), 4u);
    EXPECT_TRUE(Points(2).empty());  // no such channel on this model
}

TEST_F(MolaAbsorbance, FillsTheGapAfterAnAutozeroOnAQozBoard) {
    mp->qozBoard = 1;
    ASSERT_EQ(Take(Line(700, 800), 5000), 0);
    mp->autozeroTime = 5050;
    ASSERT_EQ(Take(Line(10, 20), 5050 + 1200), 0);
    EXPECT_EQ(Sync(), 1u);
    EXPECT_EQ(mp->autozeroTime, 0.0);
    EXPECT_DOUBLE_EQ(mp->absSampleTime, 5000 + 1200);
    EXPECT_EQ(mp->absSampleCount, 1u + 12u + 1u);
    for (int k = 0; k < 2; ++k) {
        const auto pts = Points(k);
        ASSERT_EQ(pts.size(), 1u + 12u + 1u) << k;
        for (int j = 0; j < 12; ++j) EXPECT_EQ(pts[1 + j], (std::pair<double, double>{5000 + 100.0 * j, 0})) << j;
        EXPECT_DOUBLE_EQ(pts.back().first, 6200);
    }
    // Not on the other boards, and not for gaps of 5 s or more.
    mp->qozBoard = 0;
    mp->autozeroTime = 6300;
    ASSERT_EQ(Take(Line(1, 1), 6300 + 1200), 0);
    EXPECT_EQ(Sync(), 2u);
    mp->qozBoard = 1;
    mp->autozeroTime = 7500;
    ASSERT_EQ(Take(Line(1, 1), 7500 + 5000), 0);
    EXPECT_EQ(Sync(), 3u);
    EXPECT_EQ(Points(0).size(), 2u);
}

TEST_F(MolaAbsorbance, RefusedLinesChangeNothingAndDisabledSignalsGetNoPoints) {
    EXPECT_EQ(Take(Line(1, 2, true, true), 100), ERROR_INVALID_DATA);
    EXPECT_EQ(mp->absPacketCount, 0u);
    EXPECT_EQ(Sync(), 0u);
    // The same fields as a plain line pass.
    dev->signals[1].disabled = 1;
    EXPECT_EQ(Take(Line(1, 2, false), 100), 0);
    EXPECT_DOUBLE_EQ(dev->params[36].val.d, 0.02);
    EXPECT_EQ(Points(0).size(), 1u);
    EXPECT_TRUE(Points(1).empty());
}

}  // namespace

namespace {

// Spectrum lines on the device: the arrays, the sequence and the spectra's
// time base, the bad-line counter.
class MolaSpectrum : public MolaAbsorbance {
protected:
    static std::string Short(unsigned seq, int n = 5) {
        std::string pts;
        double sent = 0;
        for (int j = 0; j < n; ++j) pts += sl::EncodeSzPoint(10.0 * j, &sent);
        return sl::SpectrumShortLine(200, n, 3, seq, pts, 8, "ABCDEF");
    }
    static std::string Long(int n = 4) {
        std::string pts;
        double sent = 0;
        for (int j = 0; j < n; ++j) pts += sl::EncodeHex13Point(j, 0, 4, &sent);
        return sl::SpectrumLongLine(300, 2, n, 4, pts, 3, "ABCDEF");
    }
    int Take(const std::string& line, double now) {
        uint32_t used = 0;
        const int r = CCDD_ParseSpectrumLineAt(dev, line.data(), uint32_t(line.size()), &used, now);
        if (r == 0) {
            EXPECT_EQ(used, line.size());
        }
        return r;
    }
};

TEST_F(MolaSpectrum, StoresSpectraOnTheirOwnTimeBase) {
    ASSERT_EQ(Take(Short(7), 1000), 0);
    EXPECT_EQ(Sync(), 1u);
    EXPECT_EQ(mp->scanCount, 5);
    EXPECT_DOUBLE_EQ(mp->scanX[4], 204);
    EXPECT_NEAR(mp->scanY[4], 40.0, 1e-9);
    EXPECT_EQ(mp->deviceState, 8);
    ASSERT_EQ(Take(Short(8), 1090), 0);
    EXPECT_EQ(Sync(), 1u);
    EXPECT_DOUBLE_EQ(mp->spectrumTime, 1100);
    // A number skipped: re-synchronised.
    ASSERT_EQ(Take(Short(10), 1200), 0);
    EXPECT_EQ(Sync(), 2u);
    // The long form counts its own numbers, also past 16 bits.
    mp->spectrumSeq = 0xFFFF;
    mp->spectrumTime = 1200;
    ASSERT_EQ(Take(Long(), 1300), 0);
    ASSERT_EQ(Take(Long(), 1400), 0);
    EXPECT_EQ(Sync(), 2u);
    EXPECT_EQ(mp->spectrumSeq, 0x10001u);
    EXPECT_EQ(mp->deviceState, 3);
    EXPECT_DOUBLE_EQ(mp->scanX[3], 306);
    EXPECT_EQ(mp->spectrumCount, 5u);
}

TEST_F(MolaSpectrum, CountsBadLines) {
    std::string spoilt = Short(1);
    spoilt[20] ^= 1;  // a point changed under its sum
    EXPECT_EQ(Take(spoilt, 0), 23);
    EXPECT_EQ(Take("SZs\n", 0), 24);
    EXPECT_EQ(mp->badSpectrumLines, 1u);
    EXPECT_EQ(mp->spectrumCount, 0u);
}

}  // namespace

namespace {

// Status records on the device: header fields, rates, sub-records into
// their parameters and "Info", the diagnostic signals and their spacing.
class MolaStatus : public MolaAbsorbance {
protected:
    static sl::StatusRecord Record(int sub, uint32_t statusWord = 0x00000100) {
        sl::StatusRecord r;
        r.SetHeader(sub, 20, 1, 2, 2, 1, statusWord, (1ull << 3) | (1ull << 57), 0x0081);
        return r;
    }
    int Take(const sl::StatusRecord& r, double now) {
        const std::string line = sl::StatusLine("STs", r, true);
        return CCDD_ParseStatusLineAt(dev, line.data(), now);
    }
    const ParamRecord& P(int i) const { return dev->params[i]; }
};

TEST_F(MolaStatus, StoresTheHeaderAndRates) {
    ASSERT_EQ(Take(Record(6), 2000), 0);
    EXPECT_EQ(P(33).val.u, 20u);
    EXPECT_EQ(mp->deviceState, 20);
    EXPECT_EQ(P(51).val.u, 1u);
    EXPECT_EQ(P(52).val.u, 2u);
    EXPECT_EQ(P(MOLA_P_LAMP).val.u, 1u);
    EXPECT_EQ(P(56).val.u, 2u);
    EXPECT_EQ(P(11).val.u, 1u);
    EXPECT_EQ(P(50).val.u, 0x81u);
    EXPECT_EQ(mp->statusWord, 0x100u);
    const uint8_t* errors = static_cast<const uint8_t*>(P(34).val.blob.data);
    EXPECT_EQ(errors[0], 0x08);
    EXPECT_EQ(errors[7], 0x02);
    EXPECT_DOUBLE_EQ(P(33).time, 2000);
    EXPECT_EQ(P(33).status, 0u);
    // Rates of the three counters once 1.5 s have passed since their marks
    // (which start at the clock's zero).
    EXPECT_DOUBLE_EQ(P(90).val.d, 1 * 1000.0 / 2000);
    EXPECT_DOUBLE_EQ(P(91).val.d, 0);
    mp->absPacketCount = 30;
    ASSERT_EQ(Take(Record(6), 3000), 0);  // 1 s after the marks: unchanged
    EXPECT_DOUBLE_EQ(P(91).val.d, 0);
    ASSERT_EQ(Take(Record(6), 3500), 0);
    EXPECT_DOUBLE_EQ(P(90).val.d, 2 * 1000.0 / 1500);
    EXPECT_DOUBLE_EQ(P(91).val.d, 30 * 1000.0 / 1500);
    EXPECT_DOUBLE_EQ(P(91).time, 3500);
    EXPECT_EQ(mp->statusCount, 3u);
}

TEST_F(MolaStatus, RefusesAndMarksTheErrRecord) {
    const std::string err = sl::StatusErrLine("STs", true);
    EXPECT_EQ(CCDD_ParseStatusLineAt(dev, err.data(), 500), 1);
    EXPECT_EQ(P(33).status, 1u);
    EXPECT_DOUBLE_EQ(P(33).time, 500);
    EXPECT_EQ(mp->statusCount, 0u);
    const std::string spoilt = sl::StatusLine("STs", Record(0), true, 4, true);
    EXPECT_EQ(CCDD_ParseStatusLineAt(dev, spoilt.data(), 600), ERROR_INVALID_DATA);
    EXPECT_EQ(mp->statusCount, 0u);
    // With no absorbance stream switched on, the last samples are stale.
    ASSERT_EQ(Take(Record(6, 0), 700), 0);
    EXPECT_EQ(P(35).status, 1u);
}

TEST_F(MolaStatus, SubRecordsFillTheirParametersAndInfo) {
    sl::StatusRecord r0 = Record(0);
    for (int k = 0; k < 4; ++k) r0.PutFloat(24 + 4 * k, 10.5f + k);
    ASSERT_EQ(Take(r0, 100), 0);
    EXPECT_DOUBLE_EQ(P(41).val.d, 11.5);
    EXPECT_DOUBLE_EQ(P(107).val.d, 11.5);
    float info = 0;
    std::memcpy(&info, static_cast<const uint8_t*>(P(87).val.blob.data) + 4, 4);
    EXPECT_EQ(info, 11.5f);

    sl::StatusRecord r1 = Record(1);
    r1.PutBe32(36, 7200);
    r1.PutBe32(40, 36000);
    r1.PutBe32(44, 1800);
    ASSERT_EQ(Take(r1, 200), 0);
    EXPECT_DOUBLE_EQ(P(53).val.d, 10.0);
    EXPECT_DOUBLE_EQ(P(54).val.d, 0.5);
    EXPECT_DOUBLE_EQ(mp->deviceAge, 2.0);
    uint32_t word = 0;
    std::memcpy(&word, static_cast<const uint8_t*>(P(87).val.blob.data) + 24 + 16, 4);
    EXPECT_EQ(word, 36000u);

    sl::StatusRecord r4 = Record(4);
    r4.PutFloat(24, 24.25f);
    r4.PutFloat(40, 80.5f);
    r4.PutFloat(44, 0.25f);
    ASSERT_EQ(Take(r4, 300), 0);
    EXPECT_DOUBLE_EQ(P(100).val.d, 80.5);
    EXPECT_DOUBLE_EQ(P(101).val.d, 250.0);  // A to mA
    EXPECT_DOUBLE_EQ(mp->diagValue[0], 24.25);

    sl::StatusRecord r3 = Record(3);
    r3.PutBe32(24, 123);
    ASSERT_EQ(Take(r3, 400), 0);
    EXPECT_EQ(P(122).val.u, 123u);
}

TEST_F(MolaStatus, DiagnosticSignalsAreSpacedByTheDebugPeriod) {
    // V_d2 (signal 4) and "Signal" 1 (signal 16) showing VSYS.
    dev->signals[4].disabled = 0;
    dev->signals[16].disabled = 0;
    ASSERT_NE(DEV_AttachDataQueue(&dev->params[100]), nullptr);
    ASSERT_NE(DEV_AttachDataQueue(&dev->params[112]), nullptr);
    dev->params[66].val.u = 0;  // VSYS
    mp->debugPeriod = 30000;
    for (int s = 0; s < 70; ++s) ASSERT_EQ(Take(Record(4), 1000.0 * s), 0);
    EXPECT_EQ(DEV_CountQueuedPoints(dev->params[100].queue), 3u);  // at 0, 30 and 60 s
    EXPECT_EQ(DEV_CountQueuedPoints(dev->params[112].queue), 3u);
    // At the default period every record is pushed.
    mp->debugPeriod = 750;
    for (int s = 70; s < 75; ++s) ASSERT_EQ(Take(Record(4), 1000.0 * s), 0);
    EXPECT_EQ(DEV_CountQueuedPoints(dev->params[100].queue), 8u);
    DEV_DetachDataQueue(&dev->params[100]);
    DEV_DetachDataQueue(&dev->params[112]);
}

}  // namespace

namespace {

// Good lines of every kind, cut short and with bytes changed at random, go
// through the router into a device: each is held in a block of its own size,
// so a read past its end stops the test under the address sanitizer.
TEST_F(MolaAbsorbance, MutatedLinesStayWithinTheirBytes) {
    std::vector<std::string> lines;
    lines.push_back(Line(-1234, 5678));
    lines.push_back(Line(1, 2, false));
    double s = 0;
    std::string pts;
    for (int j = 0; j < 40; ++j) pts += sl::EncodeSzPoint(j, &s);
    lines.push_back(sl::SpectrumShortLine(200, 40, 3, 9, pts, -1, ""));
    lines.push_back(sl::SpectrumShortLine(200, 40, 3, 9, pts, 2, "ABCDEFGH"));
    lines.push_back(sl::SpectrumLongLine(200, 1, 13, 3, pts.substr(0, 39), 0, "ABCDEF"));
    sl::StatusRecord r;
    for (int sub = 0; sub < 8; ++sub) {
        r.SetHeader(sub, 2, 1, 1, 3, 2, 0x100, 1ull << 57, 0xFF);
        lines.push_back(sl::StatusLine(sub % 2 ? "STs" : "SYs", r, true));
    }
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string line = lines[rng() % lines.size()];
        const int edits = int(rng() % 4);
        for (int e = 0; e < edits; ++e) line[rng() % line.size()] = char(rng() % 256);
        if (rng() % 3 == 0) line.resize(rng() % line.size() + 1);
        std::vector<char> held(line.begin(), line.end());
        CCDD_RouteStreamLine(dev, held.data(), uint32_t(held.size()));
    }
    EXPECT_LE(mp->scanCount, CCDD_SPECTRUM_POINTS);
}

}  // namespace
