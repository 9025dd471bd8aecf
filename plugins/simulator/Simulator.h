#pragma once
// The simulator's settings, shared between the plug-in and its setup dialog.

struct SimSettings {
    int specType = 0;        // 0 bandwidth-limited pulse, 1 chirped pulse, 2 calibration marks, 3 baselines
    double s2nRatio = 1000.0;
    bool doBaseline = false;
};

constexpr double SimDefaultS2N = 1000.0;

// The settings the next acquisition uses (read on the host's thread).
SimSettings SimCurrentSettings();

// Applies new settings when the plug-in is initialised and its settings lock is free within a
// short wait (an acquisition held at the host's start barrier keeps it); false otherwise.
bool SimApplySettings(const SimSettings& settings);
