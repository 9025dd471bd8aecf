/*
 * Tests TAcqChannel through the ChannelTest fixture. Each test queues spectra on a QueueModule and
 * lets the channel fetch them with Refresh(true), usually through deliver. It then checks the
 * shown samples, flags, view counters and the message boxes recorded by ScriptedDialogs. Answers
 * to boxes must be queued before the Refresh that raises them, in the order the boxes appear.
 * Sensitivity curves come from the Curves helper, whose resolver is installed only while the
 * helper lives.
 */
#include "ChannelFixture.h"
#include "SensitivityCurve.h"
#include "ChannelsList.h"

#include <gmock/gmock.h>

#include <cmath>
#include <map>
#include <memory>

using ::testing::ElementsAreArray;

TEST_F(ChannelTest, TitleNamesKindSourceAndChannelUnlessAnAliasIsSet)
{
    EXPECT_EQ(channel.GetTitle(true), "Device:Simulator<2>");
    channel.Alias = "Pump";
    EXPECT_EQ(channel.GetTitle(true), "Pump");
    EXPECT_EQ(channel.GetTitle(false), "Device:Simulator<2>");
    TAcqChannel file(&module, 0, "a.txt", skFile), pre(&module, 1, "p", skPreprocessor),
        odd(&module, 3, "q", static_cast<ChannelSourceKind>(7));
    EXPECT_EQ(file.GetTitle(true), "File:a.txt<0>");
    EXPECT_EQ(pre.GetTitle(true), "Preprocessor:p<1>");
    EXPECT_EQ(odd.GetTitle(true), "???:q<3>");
}

TEST_F(ChannelTest, AccumulationShowsTheMeanOnceTheCycleIsComplete)
{
    // For a count of 3, each shown sample is the average of that sample over the three spectra: (1
    // + 2 + 6) / 3 = 3 and (1 + 8 + 9) / 3 = 6.
    struct Case {
        int count;
        std::vector<std::vector<double>> spectra;
        std::vector<double> mean;
    } cases[] = {
        {1, {{1, 2, 3, 4}}, {1, 2, 3, 4}},
        {2, {{1, 2, 3, 4}, {3, 2, 1, 0}}, {2, 2, 2, 2}},
        {3, {{1, 1, 1, 1}, {2, 4, 6, 8}, {6, 7, 8, 9}}, {3, 4, 5, 6}},
    };
    // Each case builds its own module, view and channel, so redraws start at zero. Before each
    // spectrum nothing is shown yet, and AccumulationsLeft counts down from the full count. Only
    // the last spectrum sets NewData and redraws, once.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        QueueModule m;
        CountingView v;
        TAcqChannel ch(&m, 0, "Q", skDevice);
        ch.SetView(&v);
        ch.NAccumulations = c.count;
        ch.StartAccumulation();
        for (size_t k = 0; k < c.spectra.size(); ++k) {
            EXPECT_FALSE(ch.NewData);
            EXPECT_EQ(v.redraws, 0);
            EXPECT_EQ(ch.AccumulationsLeft(), c.count - static_cast<int>(k));
            m.queue.push_back(c.spectra[k]);
            ch.Refresh(true);
        }
        EXPECT_EQ(ch.AccumulationsLeft(), 0);
        EXPECT_TRUE(ch.NewData);
        EXPECT_EQ(v.redraws, 1);
        EXPECT_THAT(std::vector<double>(ch.SpData.y, ch.SpData.y + ch.SpData.n_samples), ElementsAreArray(c.mean));
    }
}

TEST_F(ChannelTest, ACompletedChannelShowsItsMeanAgainWhileAnotherChannelAccumulates)
{
    // The module acquires four times for a channel of four; this channel of two sees all four.
    channel.NAccumulations = 2;
    channel.StartAccumulation();
    deliver({2, 2});
    deliver({4, 6});
    // The completed cycle averages (2 + 4) / 2 = 3 and (2 + 6) / 2 = 4.
    EXPECT_THAT(y(), ElementsAreArray({3.0, 4.0}));
    for (double v : {100.0, 200.0}) {
        channel.NewData = false;
        deliver({v, v});
        EXPECT_TRUE(channel.NewData);
        EXPECT_THAT(y(), ElementsAreArray({3.0, 4.0}));
    }
    // Three redraws: one for the completed mean and one for each of the two later deliveries,
    // while y keeps the mean.
    EXPECT_EQ(view.redraws, 3);
}

TEST_F(ChannelTest, NewCountsTakeEffectWithTheNextCycle)
{
    // Accumulation count raised in the middle of a cycle: this cycle still averages two.
    channel.NAccumulations = 2;
    channel.StartAccumulation();
    deliver({2, 2, 2, 2});
    channel.NAccumulations = 4;
    deliver({4, 4, 4, 4});
    // The cycle was started for two, so it ends after two spectra with mean (2 + 4) / 2 = 3.
    EXPECT_EQ(channel.AccumulationsLeft(), 0);
    EXPECT_THAT(y(), ElementsAreArray(Filled(4, 3.0)));

    // Element count changed in the middle of a cycle of four: the sum restarts, the cycle keeps its
    // length, and the mean is that of the spectra of the new size.
    channel.StartAccumulation();
    deliver({9, 9, 9, 9});
    // The spectrum of nines still counts toward the cycle of four, so three two-element spectra
    // finish it: (1 + 3 + 5) / 3 = 3 and (2 + 4 + 6) / 3 = 4.
    deliver({1, 2});
    EXPECT_EQ(channel.ChannelElements, 2);
    deliver({3, 4});
    deliver({5, 6});
    EXPECT_EQ(channel.AccumulationsLeft(), 0);
    EXPECT_THAT(y(), ElementsAreArray({3.0, 4.0}));
}

TEST_F(ChannelTest, FirstDataSetsTheElementCountWithoutAsking)
{
    // Going from zero elements to the first count raises no box, unlike a later change.
    EXPECT_EQ(channel.ChannelElements, 0);
    deliver(Filled(16, 1.0));
    EXPECT_EQ(channel.ChannelElements, 16);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(channel.NewData);
}

namespace {

// Describes one element-count change from 1024 to 512. answer is the reply to the calibration box;
// calibrated and baseline say what is set beforehand; the rest is the expected outcome, including
// how many boxes appear.
struct CountChange {
    const char* name;
    int answer;
    bool calibrated;
    bool baseline;
    // expected
    int calibration;
    double b1;
    int marker;  // -1: markers gone
    int boxes;
};

} // namespace

TEST_F(ChannelTest, ElementCountChangeAsksAboutCalibrationAndDropsTheBaseline)
{
    // Rescaling halves the element count, so B1 doubles from 1e11 to 2e11 and the marker moves
    // from 400 to 200. The x there stays 3e14 + 400·1e11 = 3e14 + 200·2e11 = 3.4e14. Removing the
    // calibration also removes the marker, while with no calibration the marker stays at 400.
    const CountChange cases[] = {
        {"rescale", mrNo, true, false, 1, 2.0e11, 200, 1},
        {"remove", mrYes, true, false, 0, 1.0e11, -1, 1},
        {"baseline only", mrNo, false, true, 0, 0.0, 400, 1},
        {"both", mrNo, true, true, 1, 2.0e11, 200, 2},
    };
    for (const CountChange& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs d;
        QueueModule m;
        TAcqChannel ch(&m, 1, "Sim", skDevice);
        m.queue.push_back(Filled(1024, 1.0));
        ch.Refresh(true);
        auto marker = std::make_unique<VyrSpecMarker>();
        marker->Position = 400;
        ch.Markers.Add(std::move(marker));
        if (c.calibrated) {
            ASSERT_TRUE(ch.SetCalibration(1, 0, 3.0e14, 1.0e11, 0));
        }
        if (c.baseline) {
            ASSERT_TRUE(ch.SetBaseline(Filled(1024, 0.5)));
        }
        const double before = lmvn_getx(&ch.SpData, 0, 400);
        d.shown.clear();
        // The baseline box comes first and takes only OK, so its answer is queued ahead of the
        // Yes/No reply.
        if (c.baseline) d.answers.push_back(mrOk);
        d.answers.push_back(c.answer);
        m.queue.push_back(Filled(512, 1.0));
        ch.Refresh(true);

        EXPECT_EQ(ch.ChannelElements, 512);
        ASSERT_EQ(static_cast<int>(d.shown.size()), c.boxes);
        EXPECT_EQ(d.shown[0].text.startsWith("Device:Sim<1>:\nThe number of channel elements has changed!\n"), true);
        if (c.baseline) {
            EXPECT_EQ(d.shown[0].text.toStdString(),
                      "Device:Sim<1>:\nThe number of channel elements has changed!\nBaseline for this channel is "
                      "invalid and will be cleared.");
            EXPECT_EQ(d.shown[0].buttons, mbOK);
        }
        if (c.calibrated) {
            EXPECT_EQ(d.shown.back().text.toStdString(),
                      "Device:Sim<1>:\nThe number of channel elements has changed!\nCustom calibration for this "
                      "channel is invalid.\nPress YES to remove calibration, or NO to rescale.");
            EXPECT_EQ(d.shown.back().buttons, mbYesNo);
        }
        EXPECT_TRUE(ch.GetBaseline().empty());
        EXPECT_EQ(ch.CustomCalibration, c.calibration);
        if (c.calibration) {
            EXPECT_DOUBLE_EQ(ch.CalibrB1, c.b1);
            EXPECT_DOUBLE_EQ(ch.CalibrB0, 3.0e14);
        }
        if (c.marker < 0) {
            EXPECT_EQ(ch.Markers.Count(), 0);
        } else {
            ASSERT_EQ(ch.Markers.Count(), 1);
            EXPECT_EQ(ch.Markers[0]->Position, c.marker);
            if (c.calibrated) {
                EXPECT_DOUBLE_EQ(lmvn_getx(&ch.SpData, 0, c.marker), before);
            }
        }
    }
}

TEST_F(ChannelTest, CalibrationIsValidatedBeforeItIsInstalled)
{
    deliver(Filled(1024, 1.0));
    // A quadratic axis is x = b0 + i·(b1 + i·b2), with its turning point at i = -b1 / (2·b2). For
    // 1024 elements, that point must lie at or before -2 or at or after 1025. For example, b1 =
    // 2049 with b2 = -1 puts it at 1024.5 and is refused; b1 = 2050 puts it at 1025 and passes;
    // and -1e10 / (2·-1e7) = 500 is refused. A linear axis that goes negative at either end is
    // refused. NaN or infinite coefficients are refused.
    struct Case {
        const char* name;
        int type, xType;
        double b0, b1, b2;
        bool ok;
    } cases[] = {
        {"linear", 1, 0, 3e14, 1e11, 0, true},
        {"linear in wavelength", 1, 1, 4e-7, 3e-10, 0, true},
        {"no calibration", 0, 0, 3e14, 1e11, 0, false},
        {"unknown type", 3, 0, 3e14, 1e11, 0, false},
        {"unknown domain", 1, 2, 3e14, 1e11, 0, false},
        {"zero step", 1, 0, 3e14, 0, 0, false},
        {"negative end", 1, 0, 3e14, -1e12, 0, false},
        {"negative start", 1, 0, -1, 1e12, 0, false},
        {"start beyond range", 1, 0, 2e100, 1, 0, false},
        {"quadratic turning inside", 2, 0, 1e14, 1e10, -1e7, false},
        {"quadratic turning beyond", 2, 0, 1e14, 1e10, -4e6, true},
        {"quadratic turning just before n+1", 2, 0, 1e14, 2049, -1, false},
        {"quadratic turning at n+1", 2, 0, 1e14, 2050, -1, true},
        {"quadratic turning just after -2", 2, 0, 1e14, -3, -1, false},
        {"quadratic turning at -2", 2, 0, 1e14, -4, -1, true},
        {"vertex far beyond any integer", 2, 0, 1e14, 1e10, -1e-90, true},
        {"NaN step", 1, 0, 3e14, std::nan(""), 0, false},
        {"infinite start", 2, 0, INFINITY, 1e10, 1, false},
        {"NaN curvature", 2, 0, 1e14, 1e10, std::nan(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting these before each case shows that a refused calibration neither installs its
        // type nor sets NewData.
        channel.CustomCalibration = 0;
        channel.NewData = false;
        EXPECT_EQ(channel.SetCalibration(c.type, c.xType, c.b0, c.b1, c.b2), c.ok);
        EXPECT_EQ(channel.CustomCalibration, c.ok ? c.type : 0);
        EXPECT_EQ(channel.NewData, c.ok);
        if (c.ok) {
            EXPECT_EQ(channel.SpData.x_type, c.xType);
            for (int i : {0, 511, 1023})
                EXPECT_DOUBLE_EQ(lmvn_x_raw(&channel.SpData, i), c.b0 + i * (c.b1 + i * (c.type == 2 ? c.b2 : 0)));
        }
    }
    // A channel that has fetched nothing refuses even a valid linear calibration.
    TAcqChannel empty(&module, 0, "E", skDevice);
    EXPECT_FALSE(empty.SetCalibration(1, 0, 3e14, 1e11, 0));
}

TEST_F(ChannelTest, QuadraticAxisIsATableAndLinearReplacesIt)
{
    deliver(Filled(8, 1.0));
    ASSERT_TRUE(channel.SetCalibration(2, 0, 1e14, 1e12, 1e9));
    // A quadratic calibration stores the axis as a table of positions and plots once.
    EXPECT_EQ(channel.SpData.x_mode, LMVN_XMODE_TABLE);
    EXPECT_EQ(view.plots, 1);
    deliver(Filled(8, 1.0));  // new data comes with the source's axis and is calibrated again
    EXPECT_EQ(channel.SpData.x_mode, LMVN_XMODE_TABLE);
    // 1e14 + 7·(1e12 + 7·1e9) = 1.07049e14, recomputed for the new data.
    EXPECT_DOUBLE_EQ(lmvn_x_raw(&channel.SpData, 7), 1e14 + 7 * (1e12 + 7 * 1e9));
    ASSERT_TRUE(channel.SetCalibration(1, 1, 4e-7, 1e-9, 0));
    EXPECT_EQ(channel.SpData.x_mode, LMVN_XMODE_LINEAR);
    EXPECT_DOUBLE_EQ(lmvn_x_raw(&channel.SpData, 7), 4e-7 + 7e-9);
}

namespace {

// Sensitivity curves by name for the equalisation.
class Curves {
public:
    // Installs a resolver that finds curves by name and returns null for an unknown name. The
    // destructor puts the previous resolver back, so the curves are reachable only while this
    // object lives.
    Curves()
    {
        previous_ = TAcqChannel::SetSensitivityResolver([this](const std::string& name) -> const KSpecSensData* {
            auto it = curves_.find(name);
            return it == curves_.end() ? nullptr : it->second.get();
        });
    }
    ~Curves() { TAcqChannel::SetSensitivityResolver(previous_); }
    // Knots at 100, 400, 700, 1000 THz with these values.
    void add(const std::string& name, std::vector<double> values)
    {
        auto c = std::make_unique<KSpecSensData>();
        EXPECT_TRUE(c->SetPoints({1e14, 4e14, 7e14, 1e15}, std::move(values)));
        curves_[name] = std::move(c);
    }
    // operator[] inserts an empty entry for an unknown name, which the resolver then reports as
    // null.
    const KSpecSensData* get(const std::string& name) { return curves_[name].get(); }

private:
    std::map<std::string, std::unique_ptr<KSpecSensData>> curves_;
    SpecSensResolver previous_;
};

} // namespace

TEST_F(ChannelTest, EqualisationDividesByTheProductOfTheCurves)
{
    Curves curves;
    curves.add("flat2", {2, 2, 2, 2});
    curves.add("flat4", {4, 4, 4, 4});
    curves.add("zero", {0, 0, 0, 0});
    // Each factor is 1 over the product of the named curves, and unknown names are skipped, so
    // flat2 and flat4 give 1 / 8 = 0.125. A zero curve contributes 1e10 instead, so zero with
    // three flat2 gives 1e10 / 8 = 1.25e9.
    struct Case {
        std::vector<std::string> names;
        double factor;
    } cases[] = {
        {{}, 1.0},
        {{"flat2"}, 0.5},
        {{"flat2", "flat4"}, 0.125},
        {{"missing", "flat4"}, 0.25},
        {{"zero"}, 1e10},
        {{"zero", "flat2", "flat2", "flat2"}, 1.25e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.size());
        channel.EQNames = c.names;
        // The first delivery gives BuildEqualization a spectrum to work from; the second is shown
        // with the factors applied, as 8 times the factor.
        deliver(Filled(6, 8.0));
        channel.BuildEqualization();
        if (c.names.empty()) {
            EXPECT_TRUE(channel.GetEQFactors().empty());
        } else {
            EXPECT_THAT(channel.GetEQFactors(), ElementsAreArray(Filled(6, c.factor)));
        }
        deliver(Filled(6, 8.0));
        EXPECT_THAT(y(), ElementsAreArray(Filled(6, 8.0 * c.factor)));
        // ApplyEqualization(true) undoes the factors on the shown spectrum, bringing it back to 8.
        channel.ApplyEqualization(true);
        EXPECT_THAT(y(), ElementsAreArray(Filled(6, 8.0)));
    }
    // Bypassed: the spectrum is shown as measured.
    channel.EQNames = {"flat2"};
    channel.BuildEqualization();
    channel.Bypass = true;
    deliver(Filled(6, 8.0));
    EXPECT_THAT(y(), ElementsAreArray(Filled(6, 8.0)));
}

TEST_F(ChannelTest, EqualisationFollowsTheCalibratedAxisAfterAnElementCountChange)
{
    Curves curves;
    curves.add("slope", {1, 4, 7, 10});  // S = 1 + 3·(f - 100 THz)/(300 THz)
    deliver(Filled(100, 1.0));
    // The calibrated axis is x = 3e14 + 2e12·i over 100 elements; rescaling to 50 elements doubles
    // the step to 4e12.
    ASSERT_TRUE(channel.SetCalibration(1, 0, 3e14, 2e12, 0));
    channel.EQNames = {"slope"};
    channel.BuildEqualization();
    dialogs.answers.push_back(mrNo);  // rescale
    deliver(Filled(50, 1.0));
    ASSERT_EQ(channel.GetEQFactors().size(), 50u);
    const KSpecSensData* s = curves.get("slope");
    // The factors are rebuilt on the rescaled axis, and Evaluate takes it in THz. For example, k =
    // 25 gives f = 4e14, which is 400 THz, the second knot.
    for (int k : {0, 25, 49}) {
        const double f = 3e14 + 4e12 * k;
        EXPECT_DOUBLE_EQ(channel.GetEQFactors()[static_cast<size_t>(k)], 1.0 / s->Evaluate(f * 1e-12, 0)) << k;
        EXPECT_DOUBLE_EQ(channel.SpData.y[k], 1.0 / s->Evaluate(f * 1e-12, 0)) << k;
    }
}

TEST_F(ChannelTest, BaselineIsSubtractedFromTheEqualisedSpectrum)
{
    Curves curves;
    curves.add("flat2", {2, 2, 2, 2});
    deliver({1, 1, 1, 1});
    EXPECT_FALSE(channel.SetBaseline({1, 2, 3}));
    ASSERT_TRUE(channel.SetBaseline({1, 2, 3, 4}));
    channel.EQNames = {"flat2"};
    channel.BuildEqualization();
    deliver({10, 20, 30, 40});
    // The spectrum is equalised first and the baseline is subtracted afterwards: 10 / 2 - 1 = 4
    // and 40 / 2 - 4 = 16.
    EXPECT_THAT(y(), ElementsAreArray({4.0, 8.0, 12.0, 16.0}));
    channel.ClearBaseline();
    deliver({10, 20, 30, 40});
    EXPECT_THAT(y(), ElementsAreArray({5.0, 10.0, 15.0, 20.0}));
}

TEST_F(ChannelTest, WidthIsMeasuredAtHalfHeightInFrequency)
{
    // A triangle over a linear frequency axis: peak 10 at sample 50, zero beyond 20 samples away.
    std::vector<double> tri(101);
    // A slope of 0.5 per sample puts the half height, 5, at samples 40 and 60.
    for (int i = 0; i <= 100; ++i) tri[static_cast<size_t>(i)] = std::max(0.0, 10.0 - std::abs(i - 50) * 0.5);
    deliver(tri);
    // Calibration needs data, so the triangle is delivered once before it and once after. The
    // second fetch is measured on x = 3e14 + 1e11·i, which puts the edges at 3.4e14 and 3.6e14.
    ASSERT_TRUE(channel.SetCalibration(1, 0, 3e14, 1e11, 0));
    deliver(tri);
    ASSERT_TRUE(channel.FWHMValid);
    EXPECT_EQ(channel.PeakIndex, 50);
    EXPECT_DOUBLE_EQ(channel.PeakValue, 10.0);
    EXPECT_DOUBLE_EQ(channel.BaseLevel, 0.0);
    EXPECT_DOUBLE_EQ(channel.PeakX, 3e14 + 50e11);
    EXPECT_NEAR(std::min(channel.EdgeA, channel.EdgeB), 3e14 + 40e11, 1.0);
    EXPECT_NEAR(std::max(channel.EdgeA, channel.EdgeB), 3e14 + 60e11, 1.0);

    // On the source's wavelength axis the crossings are still frequencies.
    channel.CustomCalibration = 0;
    deliver(tri);
    ASSERT_TRUE(channel.FWHMValid);
    // The source axis steps 3.6e-7 / 100 per sample from 4e-7. A longer wavelength means a lower
    // frequency, so sample 60 gives the lower edge.
    const double step = 3.6e-7 / 100;
    EXPECT_NEAR(channel.PeakX, LMVN_SPEED_OF_LIGHT / (4e-7 + 50 * step), 1e3);
    EXPECT_NEAR(std::max(channel.EdgeA, channel.EdgeB), LMVN_SPEED_OF_LIGHT / (4e-7 + 40 * step), 1e9);
    EXPECT_NEAR(std::min(channel.EdgeA, channel.EdgeB), LMVN_SPEED_OF_LIGHT / (4e-7 + 60 * step), 1e9);

    TAcqChannel empty(&module, 0, "E", skDevice);
    EXPECT_FALSE(empty.ComputeFWHM());
}

TEST_F(ChannelTest, AFailedFetchEndsTheCycleWithOneErrorBox)
{
    deliver(Filled(4, 1.0));
    channel.NewData = false;
    channel.NAccumulations = 3;
    channel.StartAccumulation();
    module.fail = true;
    channel.Refresh(true);
    EXPECT_TRUE(channel.FetchFailed());
    // A failed fetch ends the cycle of three at once, keeps NewData false and raises one error
    // box. The status text comes from the module's GetStatusText.
    EXPECT_EQ(channel.AccumulationsLeft(), 0);
    EXPECT_FALSE(channel.NewData);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.toStdString(), "Device:Simulator<2>: Unable to get channel data!");
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
    EXPECT_EQ(view.status, "Ready");

    // Refresh without fetching only shows the status.
    module.fail = false;
    module.queue.push_back(Filled(4, 2.0));
    channel.Refresh(false);
    // Refresh(false) leaves the queued spectrum in place; the next Refresh(true) takes it and
    // clears the failure.
    EXPECT_EQ(module.queue.size(), 1u);
    channel.Refresh(true);
    EXPECT_FALSE(channel.FetchFailed());
}

TEST_F(ChannelTest, CopyHandsOnAnAscendingSpectrumNamedAfterTheDelayCalibration)
{
    deliver({1, 2, 3, 4});  // wavelength ascending: frequency descending, still ascending in its own domain
    // x = 4e14 - 1e12·i falls as i rises, so the copy is reversed: its first sample is the
    // channel's last one, 4.
    ASSERT_TRUE(channel.SetCalibration(1, 0, 4e14, -1e12, 0));  // frequency descending
    channel.DelayCalibr = "Stage A";
    lmvn_data dest;
    lmvn_init(&dest, 1);
    EXPECT_FALSE(channel.CopySpectrum(nullptr));
    ASSERT_TRUE(channel.CopySpectrum(&dest));
    EXPECT_EQ(dest.n_samples, 4);
    EXPECT_EQ(lmvn_direction(&dest), 1);
    EXPECT_EQ(dest.y[0], 4.0);
    EXPECT_EQ(channel.SpData.y[0], 1.0);  // the channel keeps its order
    EXPECT_STREQ(dest.name, "Stage A");

    // The name outlives the setting and the channel.
    {
        TAcqChannel other(&module, 0, "X", skDevice);
        module.queue.push_back({5, 6});
        other.Refresh(true);
        other.DelayCalibr = std::string(40, 'q');
        ASSERT_TRUE(other.CopySpectrum(&dest));
        // Changing DelayCalibr after the copy must not alter dest.name, and the name must survive
        // the channel leaving scope.
        other.DelayCalibr = "changed";
    }
    EXPECT_EQ(std::string(dest.name), std::string(40, 'q'));
    lmvn_free(&dest, 1);

    TAcqChannel empty(&module, 0, "E", skDevice);
    lmvn_init(&dest, 1);
    EXPECT_FALSE(empty.CopySpectrum(&dest));
}

TEST_F(ChannelTest, ASpectrumWithNonFiniteSamplesIsRefusedAndTheLastGoodOneStays)
{
    TChannelsList list;
    // The global ChannelsList points at this local list, so it is reset at the end, before the
    // list is destroyed.
    ChannelsList = &list;
    std::vector<std::string> statusLines;
    list.OnStatusText = [&](const std::string& t) { statusLines.push_back(t); };
    channel.Alias = "Pump";
    deliver({1, 2, 3, 4});
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double b : bad) {
        SCOPED_TRACE(b);
        channel.NewData = false;
        channel.NAccumulations = 2;
        channel.StartAccumulation();
        statusLines.clear();
        // Each refused spectrum ends the cycle of two at once and raises no box. The status line,
        // prefixed with the alias, reaches both the view and the list exactly once.
        deliver({5, b, 7, 8});
        EXPECT_FALSE(channel.NewData);
        EXPECT_FALSE(channel.FetchFailed());  // the loop goes on
        EXPECT_EQ(channel.AccumulationsLeft(), 0);
        EXPECT_THAT(y(), ElementsAreArray({1.0, 2.0, 3.0, 4.0}));
        const std::string text = "Pump: Data refused: the spectrum holds values that are not finite numbers.";
        EXPECT_EQ(view.status, text);
        EXPECT_THAT(statusLines, ElementsAreArray({text}));
        // What the links take is the last good spectrum.
        lmvn_data dest;
        lmvn_init(&dest, 1);
        ASSERT_TRUE(channel.CopySpectrum(&dest));
        EXPECT_THAT(std::vector<double>(dest.y, dest.y + dest.n_samples), ElementsAreArray({1.0, 2.0, 3.0, 4.0}));
        lmvn_free(&dest, 1);
    }
    EXPECT_TRUE(dialogs.shown.empty());
    // The next good spectrum goes through as usual.
    channel.NAccumulations = 1;
    channel.StartAccumulation();
    deliver({4, 3, 2, 1});
    EXPECT_TRUE(channel.NewData);
    EXPECT_THAT(y(), ElementsAreArray({4.0, 3.0, 2.0, 1.0}));
    ChannelsList = nullptr;
}

TEST_F(ChannelTest, EqualisationThatCouldNotBeBuiltIsBuiltWithTheNextData)
{
    Curves curves;
    curves.add("flat2", {2, 2, 2, 2});
    // Settings read before any data: the element count is known, the spectrum is not.
    channel.ChannelElements = 4;
    channel.EQNames = {"flat2"};
    // The element count is set but no spectrum has been fetched, so no factors can be built yet.
    channel.BuildEqualization();
    EXPECT_TRUE(channel.GetEQFactors().empty());
    deliver({8, 8, 8, 8});
    // The next fetch builds the factors, 1 / 2, and applies them at once: 8 / 2 = 4.
    EXPECT_THAT(channel.GetEQFactors(), ElementsAreArray(Filled(4, 0.5)));
    EXPECT_THAT(y(), ElementsAreArray(Filled(4, 4.0)));
}
