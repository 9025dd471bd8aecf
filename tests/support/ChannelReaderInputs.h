#pragma once
// The inputs of size n that the channel side's readers are checked and measured on, made one way
// for both: what a scaling check counts at n and 8n is what a benchmark times.
#include "SensDBFile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace reader_inputs {

// A calibration file of n markers for a channel of `elements` elements.
inline std::string CalibrationFileWithMarkers(int n, int elements)
{
    std::string text = "[Calibration]\nChannelElements=" + std::to_string(elements) +
                       "\nCustomCalibration=1\nCalibrXType=0\nCalibrB0=3e14\nCalibrB1=1e11\nMarkersCount=" +
                       std::to_string(n) + "\n";
    for (int j = 0; j < n; ++j)
        text += "Marker" + std::to_string(j) + "=M" + std::to_string(j) + "," + std::to_string(j % elements) + ",375,1,0\n";
    return text;
}

// A channel's hot list of n calibrations in section [S], each with its markers, equalisation and
// delay curve, named in their order.
inline std::string HotList(int n)
{
    std::string text = "[S]\nSpecCalibrCount=" + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        const std::string p = "SpecCalibr" + std::to_string(i);
        char name[16];
        std::snprintf(name, sizeof name, "C%06d", i);
        text += p + "CalibrName=" + name + "\n" + p + "ChannelElements=2048\n" + p + "CustomCalibration=1\n" + p +
                "CalibrXType=0\n" + p + "CalibrB0=3e14\n" + p + "CalibrB1=1e11\n" + p + "CalibrB2=0\n" + p +
                "MarkersCount=2\n" + p + "Marker0=A,10,331,1,0\n" + p + "Marker1=B,2000,419,1,0\n" + p +
                "EQNames=Lamp\n" + p + "DelayCalibr=Stretcher\n";
    }
    return text;
}

// A sensitivity database file of n curves, named in their order; empty when it cannot be written.
inline std::string SensDatabase(int n)
{
    KSpecSensData curve;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("Curve" + std::to_string(100000 + i));
    std::vector<TNamedSensCurve> list;
    for (const std::string& name : names) list.push_back({name, &curve});
    std::string bytes;
    return WriteSensDatabase(list, bytes) ? bytes : std::string();
}

} // namespace reader_inputs
