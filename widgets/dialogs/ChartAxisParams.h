#pragma once
// The axis dialog's functions for the chart layer's axes. Header only, so that the dialogs library
// needs no charts; whoever includes this links the charts.
#include "AxisParamsDlg.h"
#include "Chart.h"

// Copies the axis' range, increment and automatic flag. A null axis: nothing.
inline void GetAxisParams(TChartAxis* axis, TAxisParams& params)
{
    if (!axis) return;
    params.minimum = axis->Minimum();
    params.maximum = axis->Maximum();
    params.increment = axis->Increment();
    params.automatic = axis->Automatic();
}

// Automatic: both ends and the axis scale themselves; manual: the range in one call. The increment
// comes from the record in both cases (an automatic axis may keep a fixed increment). A null axis:
// nothing.
inline void SetAxisParams(TChartAxis* axis, const TAxisParams& params)
{
    if (!axis) return;
    if (params.automatic) {
        axis->SetAutomaticMinimum(true);
        axis->SetAutomaticMaximum(true);
        axis->SetAutomatic(true);
    } else {
        axis->SetAutomatic(false);
        axis->SetMinMax(params.minimum, params.maximum);
    }
    axis->SetIncrement(params.increment);
}
