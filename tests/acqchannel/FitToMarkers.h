#pragma once
// The calibration setup as a user goes through it for a channel that holds markers: "Fit to
// Markers" with the setup's defaults (Frequency, THz, Linear), then OK, which must be accepted.
#include "AcqChannel.h"
#include "CalibrData.h"
#include "CalibrationSetupDlg.h"

#include <QDialog>

#include <gtest/gtest.h>

inline void FitToMarkersInTheSetup(TAcqChannel& channel)
{
    VyrCalibrData record;
    channel.FillCalibrData(record);
    record.OnValidate = [&channel](int type, int xType, bool, double b0, double b1, double b2) {
        return channel.SetCalibration(type, xType, b0, b1, b2);
    };
    TCalibrationSetupDlg setup;
    setup.Bind(&record);
    setup.FitToMarkers();
    ASSERT_TRUE(setup.FormCloseQuery(QDialog::Accepted));
    setup.Bind(nullptr);
    ASSERT_EQ(channel.CustomCalibration, 1);
}
