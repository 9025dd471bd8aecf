/*
 * Drives the camera library's parameter calls against one emulated camera at a time and checks how
 * each request is snapped, capped, refused or restored. The fixture helper builds a camera from a
 * sensor number, controller type and clock, initialises the library, and reads values back through
 * CCD_GetParameter. Tests call that helper again whenever they need another sensor or type. They
 * then set values through the single-parameter, whole-record and extended-record calls and compare
 * what reads back.
 */
#include "CamlinkFixture.h"

#include <cfloat>
#include <cmath>

#include "Sensors.h"

using namespace camlink;

class CamlinkParameters : public CamlinkTest {
protected:
    // Hands the fixture one camera with serial "00001" and requires Init to report exactly one
    // camera. ASSERT_EQ inside a void helper only returns from the helper, so a failed init is
    // recorded but the calling test keeps running.
    void Camera1(int sensor, int generation, int clock = 500)
    {
        Use({Camera(sensor, generation, "00001", 12, clock)});
        ASSERT_EQ(Init(), 1);
    }
    // Reads one parameter of camera 0. v starts at -1, so a failed read also shows as -1 next to
    // the failed expectation that names the id.
    float Get(int32_t id)
    {
        float v = -1;
        EXPECT_TRUE(CCD_GetParameter(0, id, &v)) << id;
        return v;
    }
};

// Exposure snaps to the minimum plus a whole number of steps. For sensor 1 at 500 the step equals
// the 7.296 minimum, so 11 gives round(3.704 / 7.296) = round(0.51) = 1 and 14.592. Type 2 caps at
// 4095 steps and type 4 at 65535. Type 1 has no cap, so 20000 on sensor 2 gives round(19997 / 3) =
// 6666 steps, that is 3 + 19998 = 20001.
TEST_F(CamlinkParameters, ExposureRule)
{
    struct Case {
        int sensor, type, clock;
        float request, expected;
    } cases[] = {
        {1, 2, 500, 10, 7.296f},   // n = round(0.37) = 0
        {1, 2, 500, 11, 14.592f},
        {1, 2, 500, 0, 7.296f},
        {1, 2, 500, -50, 7.296f},
        {22, 2, 500, 1.024f, 2.048f},     // raised to twice the minimum
        {2, 2, 1000, 20000, 12291.0f},    // 3 + 3 + 4095 x 3
        {2, 1, 1000, 20000, 20001.0f},    // type 1 has no cap
        {13, 4, 250, 1e9f, 268439.552f},  // m + s + 65535 s with m = s = 4.096
        {16, 2, 500, 7.2f, 7.164f},       // fixed minimum 3.582
    };
    // Each case rebuilds the camera, so one case's accepted exposure is not the starting point of
    // the next. ASSERT stops at a refused set, since the read-back would then be stale.
    for (const Case& c : cases) {
        Camera1(c.sensor, c.type, c.clock);
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_EXPOSURE, c.request));
        EXPECT_FLOAT_EQ(Get(CCD_PARAM_EXPOSURE), c.expected) << c.sensor << " " << c.request;
    }
}

TEST_F(CamlinkParameters, ScansAndSyncModesByControllerType)
{
    // Type 2 caps scans at 1023 while type 1 keeps 5000.
    Camera1(1, 2);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 5000));
    EXPECT_EQ(Get(CCD_PARAM_SCANS), 1023);
    Camera1(1, 1);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 5000));
    EXPECT_EQ(Get(CCD_PARAM_SCANS), 5000);

    // 3.4 rounds to 3, which no type accepts; 7.6 rounds to 8; 16 only from type 2 on.
    EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 3.4f));
    // A refused sync mode leaves the mode the camera was initialised with.
    EXPECT_EQ(Get(CCD_PARAM_SYNC_MODE), 1);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 7.6f));
    EXPECT_EQ(Get(CCD_PARAM_SYNC_MODE), 8);
    EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 16));
    Camera1(1, 2);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SYNC_MODE, 16));

    // Read-only identifiers and unknown ones.
    for (int id : {1, 2, 3, 7, 8, 11, 12, 13, 15, 99}) EXPECT_FALSE(CCD_SetParameter(0, id, 1)) << id;
    // Ids 12 and 13 are refused for reading as well as writing.
    float v;
    for (int id : {12, 13, 0, 18}) EXPECT_FALSE(CCD_GetParameter(0, id, &v)) << id;
}

TEST_F(CamlinkParameters, CapabilitiesGovernPrescanWaitAndShortIntegration)
{
    Camera1(1, 1);  // 0x212: pre-scan wait, no short integration
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, 2.6f));
    // 2.6 rounds to the nearest whole second.
    EXPECT_EQ(Get(CCD_PARAM_PRESCAN_WAIT), 3);
    EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_SHORT_INTEGRATION, 2));
    // The refused short integration leaves it at 0.
    EXPECT_EQ(Get(CCD_PARAM_SHORT_INTEGRATION), 0);
    Camera1(9, 2);  // 0x41F: short integration; minimum 29.184 ms
    // Without that capability the pre-scan wait is refused on this camera.
    EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, 2));
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SHORT_INTEGRATION, 2.4f));
    EXPECT_EQ(Get(CCD_PARAM_SHORT_INTEGRATION), 2);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SHORT_INTEGRATION, 100));
    // 100 is held to 29, the whole part of the 29.184 ms minimum, while 2.4 rounds down to 2.
    EXPECT_EQ(Get(CCD_PARAM_SHORT_INTEGRATION), 29);
    EXPECT_EQ(Get(CCD_PARAM_CAPABILITIES), 0x41F);
}

// The pre-scan wait is whole seconds, as many as a controller can wait: what is asked beyond
// that, by either setter, becomes the nearest wait there is and reads back as such.
TEST_F(CamlinkParameters, PrescanWaitIsKeptToWhatAControllerCanWait)
{
    Camera1(1, 1);  // capability 0x200
    const struct Case {
        float request, expected;
    } cases[] = {
        {2.6f, 3},        {2.5f, 2},          {0, 0},         {-0.4f, 0},    {-1, 0},
        {-1e6f, 0},       {-1e15f, 0},        {-1e30f, 0},    {65535, 65535}, {65535.4f, 65535},
        {65536, 65535},   {1e6f, 65535},      {1e15f, 65535}, {1e30f, 65535}, {FLT_MAX, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Resetting to 7 before each request makes a read-back of 0 or 65535 come from the
        // request, not from the previous case.
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, 7));
        EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, c.request));
        EXPECT_EQ(Get(CCD_PARAM_PRESCAN_WAIT), c.expected);

        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, 7));
        // The record is read first so every other field keeps its current value and only
        // PrescanWait changes.
        CCDExtendParameters e{};
        ASSERT_TRUE(CCD_GetExtendParameters(0, &e));
        e.PrescanWait = c.request;
        EXPECT_TRUE(CCD_SetExtendParameters(0, &e));
        EXPECT_EQ(e.PrescanWait, c.expected) << "what the camera takes goes back to the caller";
        EXPECT_EQ(Get(CCD_PARAM_PRESCAN_WAIT), c.expected);
    }
    // No number at all is no wait.
    for (float v : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, 7));
        // The single setter refuses a non-number yet still leaves the wait at 0, while the
        // extended setter accepts the record and also stores 0.
        EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_PRESCAN_WAIT, v));
        EXPECT_EQ(Get(CCD_PARAM_PRESCAN_WAIT), 0);
        CCDExtendParameters e{};
        ASSERT_TRUE(CCD_GetExtendParameters(0, &e));
        e.PrescanWait = v;
        EXPECT_TRUE(CCD_SetExtendParameters(0, &e));
        EXPECT_EQ(Get(CCD_PARAM_PRESCAN_WAIT), 0);
    }
}

TEST_F(CamlinkParameters, SetParametersRestoresEverythingOnARefusedMode)
{
    Camera1(1, 2);
    // Scans 5, exposure 11 and sync mode 1, as the reads below confirm.
    CCDParameters p{0, 0, 0, 5, 11, 1};
    ASSERT_TRUE(CCD_SetParameters(0, &p));
    // The call writes back what the camera took: the pixel count, and the 14.592 ms exposure as a
    // whole 15.
    EXPECT_EQ(p.Pixels, 3648);
    EXPECT_EQ(p.Exposure, 15);  // 14.592
    EXPECT_FLOAT_EQ(Get(CCD_PARAM_EXPOSURE), 14.592f);
    // Sync mode 3 is refused. Scans 9 and exposure 100 are not applied either, and the record's
    // SyncMode is rewritten to the camera's current 1.
    CCDParameters bad{0, 0, 0, 9, 100, 3};
    EXPECT_FALSE(CCD_SetParameters(0, &bad));
    EXPECT_EQ(bad.SyncMode, 1);
    EXPECT_EQ(Get(CCD_PARAM_SCANS), 5);
    EXPECT_FLOAT_EQ(Get(CCD_PARAM_EXPOSURE), 14.592f);
}

TEST_F(CamlinkParameters, AreaModeRule)
{
    Camera1(20, 2);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
    EXPECT_EQ(Get(CCD_PARAM_AREA_MODE), 3);
    // A refused mode does not keep the 3 set just before: the read gives 2.
    EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 1));
    EXPECT_EQ(Get(CCD_PARAM_AREA_MODE), 2);
    Camera1(14, 2);  // full frames only
    // The request is accepted but stored as 2.
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
    EXPECT_EQ(Get(CCD_PARAM_AREA_MODE), 2);
}

TEST_F(CamlinkParameters, ParameterChangesEndMeasuringEnabled)
{
    Camera1(1, 2);
    // The flag is set directly in the library's slot so the test can see the setter clear it.
    Lib().Slots[0].MeasuringEnabled = true;
    EXPECT_FALSE(CCD_SetParameter(0, 42, 1));  // even when refused
    EXPECT_FALSE(Lib().Slots[0].MeasuringEnabled);
}

TEST_F(CamlinkParameters, Strips)
{
    // Strip edges are inclusive, so A spans columns 10 to 19 (10 wide), B 0 to 99 (100) and C 5 to
    // 6 (2). Columns run 0 to 1023 and rows 0 to 255.
    Camera1(20, 2);  // 1024 x 256
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
    EXPECT_TRUE(CCD_AddStrip(0, 10, 10, 19, 20));   // A
    EXPECT_TRUE(CCD_AddStrip(0, 0, 30, 99, 40));    // B
    EXPECT_TRUE(CCD_AddStrip(0, 5, 50, 6, 51));     // C
    EXPECT_FALSE(CCD_AddStrip(0, 0, 40, 10, 45));   // touches B's bottom row
    EXPECT_FALSE(CCD_AddStrip(0, 0, 25, 10, 45));   // encloses B
    EXPECT_FALSE(CCD_AddStrip(0, 10, 60, 10, 61));  // left = right
    EXPECT_FALSE(CCD_AddStrip(0, 0, 60, 1024, 61)); // past the active pixels
    EXPECT_FALSE(CCD_AddStrip(0, 0, 250, 1, 256));  // past the rows
    EXPECT_EQ(Get(CCD_PARAM_STRIP_COUNT), 3);
    // In strip mode the width is the sum of strip widths, and the height reads 1.
    EXPECT_EQ(Get(CCD_PARAM_WIDTH), 10 + 100 + 2);
    EXPECT_EQ(Get(CCD_PARAM_HEIGHT), 1);
    CCDExtendParameters e{};
    ASSERT_TRUE(CCD_GetExtendParameters(0, &e));
    EXPECT_EQ(e.Pixels, 112);
    EXPECT_EQ(e.Rows, 1);

    // Deleting index 0 removes A and shifts B and C down. With two left, index 2 is refused.
    EXPECT_TRUE(CCD_DeleteStrip(0, 0));
    EXPECT_FALSE(CCD_DeleteStrip(0, 2));
    ASSERT_TRUE(CCD_GetExtendParameters(0, &e));
    ASSERT_EQ(e.StripCount, 2);
    EXPECT_EQ(e.Strips[0].Top, 30);
    EXPECT_EQ(e.Strips[1].Top, 50);

    // Six more make eight strips, the limit.
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(CCD_AddStrip(0, 0, 100 + 10 * k, 1, 101 + 10 * k));
    EXPECT_FALSE(CCD_AddStrip(0, 0, 200, 1, 201));  // a ninth
    EXPECT_TRUE(CCD_ClearStrips(0));
    EXPECT_EQ(Get(CCD_PARAM_STRIP_COUNT), 0);
}

TEST_F(CamlinkParameters, ExtendedRecordTakesOnlyStripsThatAddStripWouldTake)
{
    Camera1(20, 2);
    CCDExtendParameters e{};
    ASSERT_TRUE(CCD_GetExtendParameters(0, &e));
    e.AreaMode = 3;
    e.StripCount = 2;
    e.Strips[0] = {0, 0, 9, 9};
    e.Strips[1] = {0, 20, 9, 29};
    e.Scans = 4;
    // A copy is passed because the setter writes accepted values back into the record.
    CCDExtendParameters good = e;
    ASSERT_TRUE(CCD_SetExtendParameters(0, &good));
    // Two 10-wide strips give width 20 and one row.
    EXPECT_EQ(good.Rows, 1);
    EXPECT_EQ(Get(CCD_PARAM_WIDTH), 20);

    struct Case {
        const char* what;
        int32_t count;
        CCDStrip second;
    } cases[] = {
        {"count above 8", 9, {0, 20, 9, 29}},
        {"negative count", -1, {0, 20, 9, 29}},
        {"overlapping rows", 2, {0, 5, 9, 29}},
        {"past the sensor", 2, {0, 20, 2000, 29}},
        {"negative", 2, {-5, 20, 9, 29}},
    };
    for (const Case& c : cases) {
        CCDExtendParameters bad = e;
        bad.StripCount = c.count;
        bad.Strips[1] = c.second;
        // Each bad record also changes Scans, so the checks below show a refused record applies
        // nothing at all.
        bad.Scans = 7;
        EXPECT_FALSE(CCD_SetExtendParameters(0, &bad)) << c.what;
        CCDExtendParameters now{};
        ASSERT_TRUE(CCD_GetExtendParameters(0, &now));
        EXPECT_EQ(now.StripCount, 2) << c.what;
        EXPECT_EQ(now.Strips[1].Top, 20) << c.what;
        EXPECT_EQ(now.Scans, 4) << c.what;
    }
}

TEST_F(CamlinkParameters, ExtendedRecordRulesOfType2)
{
    Camera1(3, 2);  // high sensitivity sensor
    CCDExtendParameters e{};
    ASSERT_TRUE(CCD_GetExtendParameters(0, &e));
    e.Scans = 0;
    e.Exposure = 11;
    e.HighSensitivity = 1;
    e.SyncMode = 5;  // refused: restored, but the high sensitivity stays
    e.Clock = 1;
    e.Capabilities = 0;
    EXPECT_FALSE(CCD_SetExtendParameters(0, &e));
    // A refused record is rewritten with the camera's values: scans 0 becomes 1, clock 1 becomes
    // 500, and capabilities become 0x3F.
    EXPECT_EQ(e.Scans, 1);
    EXPECT_EQ(e.Clock, 500);
    EXPECT_EQ(e.SyncMode, 1u);
    EXPECT_EQ(e.Capabilities, 0x3Fu);
    EXPECT_EQ(Get(CCD_PARAM_HIGH_SENSITIVITY), 1);
    e.SyncMode = 4;
    EXPECT_TRUE(CCD_SetExtendParameters(0, &e));
    // With high sensitivity kept on this sensor, 11 snaps to 10.24.
    EXPECT_FLOAT_EQ(e.Exposure, 10.24f);
}

TEST_F(CamlinkParameters, ClockTableOfTheNewerControllers)
{
    struct Case {
        int sensor, type;
        float request;
        int32_t clock, index;
    } cases[] = {{12, 4, 1000, 1000, 2}, {12, 4, 700, 666, 9}, {13, 4, 260, 250, 8}, {16, 4, 500, 500, 3}};
    for (const Case& c : cases) {
        Camera1(c.sensor, c.type);
        // ClockIndex takes the clock by reference and rewrites it to the table entry it matched,
        // for example 700 to 666 at index 9.
        int32_t clock = static_cast<int32_t>(c.request);
        EXPECT_EQ(ClockIndex(Lib().Slots[0], clock), c.index) << c.sensor << " " << c.request;
        EXPECT_EQ(clock, c.clock);
    }
    Camera1(16, 5);  // sensor 16 has no index from generation 5 on
    int32_t clock = 500;
    // With no entry it returns -1 and leaves the clock unchanged.
    EXPECT_EQ(ClockIndex(Lib().Slots[0], clock), -1);
    EXPECT_EQ(clock, 500);

    Camera1(12, 4);  // capability 0x800: the clock can be set
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_CLOCK, 700));
    EXPECT_EQ(Get(CCD_PARAM_CLOCK), 666);
    Camera1(13, 4);
    // Sensor 13 on type 4 refuses the set even though 260 has a table entry, and the clock stays
    // at 500.
    EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_CLOCK, 260));
    EXPECT_EQ(Get(CCD_PARAM_CLOCK), 500);
}

TEST_F(CamlinkParameters, AreaSensorsOfGeneration5TakeOneScan)
{
    Camera1(13, 5);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 20));
    // Sensor 13 on generation 5 is held to one scan while sensor 3 keeps 20.
    EXPECT_EQ(Get(CCD_PARAM_SCANS), 1);
    Camera1(3, 5);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 20));
    EXPECT_EQ(Get(CCD_PARAM_SCANS), 20);
}

TEST_F(CamlinkParameters, ContinuousModeOnlyForSensor24)
{
    Camera1(24, 6);
    ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 10));
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
    // Mode 3 is accepted on sensor 24 but stored as 2.
    EXPECT_EQ(Get(CCD_PARAM_AREA_MODE), 2);
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 4));
    EXPECT_EQ(Get(CCD_PARAM_AREA_MODE), 4);
    EXPECT_EQ(Get(CCD_PARAM_SCANS), 6);  // floor(65536 / 10752)
    EXPECT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, 10));
    // While in mode 4, scans stay capped at 6.
    EXPECT_EQ(Get(CCD_PARAM_SCANS), 6);
    Camera1(20, 6);
    // Sensor 20 on generation 6 refuses mode 3, which it took on generation 2.
    EXPECT_FALSE(CCD_SetParameter(0, CCD_PARAM_AREA_MODE, 3));
    EXPECT_EQ(Get(CCD_PARAM_AREA_MODE), 2);
}
