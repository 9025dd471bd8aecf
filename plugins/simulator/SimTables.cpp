#include "SimTables.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

// A 50-fs Gaussian pulse sampled 2048 times; 45.5 samples are the 2 THz shear. Its intensity
// spectrum is exp(-k·x²) with x the sample distance from the centre (1024). The chirped pulse has
// the same duration and a broader spectrum; its spectral phase is the quadratic one of a linearly
// chirped Gaussian, -(a/2)·k·x², with a from the ratio of the two bandwidths.
namespace {

constexpr double kBandwidthLimited = 6.8745e-5;
constexpr double kChirped = 4.7015e-5;
constexpr double centre = 1024.0;
constexpr double shear = 45.5;
constexpr double fringePeriod = 15.1705;  // samples per fringe of replicas 1.5 ps apart
constexpr double pi = 3.14159265358979323846;

// Scales the function so that its largest sample is 65536, and rounds.
SimTable tabulate(const std::function<double(double)>& f)
{
    std::array<double, SimPoints> raw{};
    for (int i = 0; i < SimPoints; ++i) raw[i] = f(i);
    double peak = *std::max_element(raw.begin(), raw.end());
    SimTable t{};
    for (int i = 0; i < SimPoints; ++i) t[i] = static_cast<uint32_t>(std::floor(65536.0 * raw[i] / peak + 0.5));
    return t;
}

struct Tables {
    SimTable pulse[2][4];
    SimTable calibration{};
};

Tables build()
{
    Tables t;
    for (int set = 0; set < 2; ++set) {
        const double k = set ? kChirped : kBandwidthLimited;
        const double a = set ? std::sqrt(kBandwidthLimited / kChirped - 1.0) : 0.0;
        auto phase = [&](double x) { return -(a / 2.0) * k * x * x; };
        t.pulse[set][0] = tabulate([&](double i) { return std::exp(-k * (i - centre) * (i - centre)); });
        t.pulse[set][1] = tabulate([&](double i) {
            double x = i - centre - shear;
            return std::exp(-k * x * x);
        });
        t.pulse[set][2] = tabulate([&](double i) {
            double x = i - centre;
            return std::exp(-(k / 2.0) * x * x) * (1.0 + std::cos(2.0 * pi * x / fringePeriod)) / 2.0;
        });
        t.pulse[set][3] = tabulate([&](double i) {
            double x = i - centre;
            double a1 = std::exp(-(k / 2.0) * x * x);
            double a2 = std::exp(-(k / 2.0) * (x - shear) * (x - shear));
            double fringe = 2.0 * pi * x / fringePeriod + phase(x) - phase(x - shear);
            return a1 * a1 + a2 * a2 + 2.0 * a1 * a2 * std::cos(fringe);
        });
    }
    for (int m = 0; m < 45; ++m) {
        int i = 22 + static_cast<int>(std::floor(45.5 * m));
        t.calibration[i] = m == 22 ? 65536 : 32768;
    }
    return t;
}

const Tables& tables()
{
    static const Tables t = build();
    return t;
}

} // namespace

const SimTable& SimPulseTable(bool chirped, int slot)
{
    return tables().pulse[chirped ? 1 : 0][std::clamp(slot, 0, 3)];
}

const SimTable& SimCalibrationTable()
{
    return tables().calibration;
}
