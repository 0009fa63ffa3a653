// Writes the simulation signal the fraction table page plays its fraction
// windows against: 30 minutes of a UV trace at 5 points a second, time in
// minutes in the first column and the signal in mAU in the second, tab
// separated. Three well-separated peaks, then two that overlap (a shoulder
// at 21.4 min on the flank of a larger one at 22.2 min), on a baseline that
// drifts upward with a slow wave and carries a little reproducible noise.
// Run at build time, so the file can always be made again from here.
//
//   make_sim_signal <output path>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

struct Peak {
    double centre;  // min
    double height;  // mAU
    double width;   // standard deviation, min
    double tail;    // exponential tail time constant, min (0 = symmetric)
};

constexpr Peak kPeaks[] = {
    {3.20, 180.0, 0.090, 0.02},
    {7.85, 420.0, 0.120, 0.04},
    {13.40, 95.0, 0.150, 0.03},
    {21.40, 140.0, 0.160, 0.03},
    {22.20, 310.0, 0.180, 0.05},
};

// A Gaussian convolved roughly with an exponential tail: the Gaussian on
// the front, a slower decay behind the apex.
double PeakAt(const Peak& p, double t) {
    const double d = t - p.centre;
    if (d <= 0 || p.tail <= 0) return p.height * std::exp(-0.5 * d * d / (p.width * p.width));
    const double sigma = p.width + p.tail * d / (d + p.width);
    return p.height * std::exp(-0.5 * d * d / (sigma * sigma));
}

// A small linear congruential generator: the same file on every build.
uint32_t g_seed = 20261213u;
double Noise() {
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        g_seed = g_seed * 1664525u + 1013904223u;
        sum += (g_seed >> 8) / 16777216.0;
    }
    return sum - 2.0;  // roughly normal, standard deviation about 0.58
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sim_signal <output path>\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr double kMinutes = 30.0;
    constexpr int kPerMinute = 300;
    for (int i = 0; i <= kMinutes * kPerMinute; ++i) {
        const double t = static_cast<double>(i) / kPerMinute;
        double y = 2.0 + 0.35 * t + 1.5 * std::sin(t / 4.0);
        for (const Peak& p : kPeaks) y += PeakAt(p, t);
        y += 0.25 * Noise();
        std::fprintf(f, "%.5f\t%.4f\n", t, y);
    }
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
