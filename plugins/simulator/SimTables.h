#pragma once
#include <array>
#include <cstdint>

// The simulated spectra: 2048 samples each, peak 65536.
constexpr int SimPoints = 2048;
using SimTable = std::array<uint32_t, SimPoints>;

// Pulse slot 0..3 of the bandwidth-limited (chirped false) or the chirped set.
const SimTable& SimPulseTable(bool chirped, int slot);
// 45 marks 2 THz apart.
const SimTable& SimCalibrationTable();
