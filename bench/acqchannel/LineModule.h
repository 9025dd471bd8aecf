#pragma once
// A source of one 2048-sample channel for the benchmarks of the channel code.
#include "AcqModule.h"
#include "lmvn.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline constexpr int N = 2048;

// Hands out the same Gaussian line every time, as a source's GetChannelData does (fresh buffer).
class LineModule : public KAcquisitionModule {
public:
    LineModule() : KAcquisitionModule("Driver.Bench", nullptr, "")
    {
        line.resize(N);
        for (int i = 0; i < N; ++i) line[static_cast<size_t>(i)] = 100 + 4000 * std::exp(-std::pow((i - 1000) / 150.0, 2));
    }
    std::string GetStatusText() const override { return "Ready"; }
    bool CanDo(AcqOperation op) override { return op == aoGetData; }
    bool GetChannelData(int, lmvn_data* d) override
    {
        auto* y = static_cast<double*>(std::malloc(N * sizeof(double)));
        std::memcpy(y, line.data(), N * sizeof(double));
        if (lmvn_hasdata(d)) lmvn_free(d, 1);
        d->n_samples = N;
        d->y = y;
        d->x_type = LMVN_DOMAIN_WAVELENGTH;
        d->x_mode = LMVN_XMODE_LINEAR;
        d->x_scale.c.a = 3.6e-7 / (N - 1);
        d->x_scale.c.b = 4e-7;
        return true;
    }
    std::vector<double> line;
};
