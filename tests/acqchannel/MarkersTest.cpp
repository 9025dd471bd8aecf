/*
 * Checks the marker list's ownership rules and the unit conversion of marker values. CopyTo
 * replaces the target's entries with copies that are separate from the source. ConvertMarkerValue
 * is checked for a round trip through frequency and for the inputs it refuses.
 */
#include "SpectrumMarkers.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Markers, CopyReplacesTheTargetWithIndependentCopies)
{
    TSpecMarkersList src, dst;
    for (int i = 0; i < 3; ++i) {
        auto m = std::make_unique<VyrSpecMarker>();
        m->Name = std::string("m") + std::to_string(i);
        m->Position = 10 * i;
        m->Value = 500 + i;
        src.Add(std::move(m));
    }
    src.Add(nullptr);  // tolerated, not copied
    dst.Add(std::make_unique<VyrSpecMarker>());
    dst.Add(std::make_unique<VyrSpecMarker>());
    // The two old markers in dst are replaced, and the null entry in src is skipped, leaving 3.
    src.CopyTo(&dst);
    ASSERT_EQ(dst.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dst[i]->Name, std::string("m") + std::to_string(i));
        EXPECT_EQ(dst[i]->Position, 10 * i);
        EXPECT_NE(dst[i], src[i]);
    }
    src[0]->Name = "changed";
    EXPECT_EQ(dst[0]->Name, "m0");
    // A null target and a copy onto itself leave src unchanged, null entry included, so Count
    // stays 4.
    src.CopyTo(nullptr);
    src.CopyTo(&src);
    EXPECT_EQ(src.Count(), 4);
    EXPECT_TRUE(dst.Delete(1));
    EXPECT_FALSE(dst.Delete(5));
    EXPECT_EQ(dst.Count(), 2);
    dst.Clear();
    EXPECT_EQ(dst.Count(), 0);
}

TEST(Markers, UnitSwitchConvertsThroughFrequency)
{
    double v = 600;
    ASSERT_TRUE(ConvertMarkerValue(v, 2, 0));
    // Unit 2 to unit 0 is c/λ scaled by 1e-12: 299792458 / 600e-9 ≈ 4.9965e14 Hz, or 499.65.
    EXPECT_NEAR(v, 299792458 / 600e-9 * 1e-12, 1e-9);
    ASSERT_TRUE(ConvertMarkerValue(v, 0, 2));
    EXPECT_NEAR(v, 600, 1e-9);
    // 1e-90 nm would be 3e107 Hz.
    for (double bad : {0.0, -1.0, std::nan(""), 1e-90}) {
        double w = bad;
        EXPECT_FALSE(ConvertMarkerValue(w, 2, 0));
        EXPECT_TRUE(w == bad || (std::isnan(w) && std::isnan(bad)));
    }
}
