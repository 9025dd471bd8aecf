// The channels registry, its pickers and the spectra links, over channels fed by a queue.
#include "ChannelFixture.h"
#include "ChannelsList.h"
#include "IniFile.h"
#include "SpectraLinks.h"

#include <filesystem>

namespace {

// Each test gets a fresh registry installed as the global ChannelsList, a profile file in its own
// temporary directory, a picker stub that records every call, and five lmvn records. The stub
// answers with whatever `answer` holds when it is asked.
class LinksTest : public ::testing::Test {
protected:
    LinksTest()
    {
        // The global is set before any channel is made, so every channel built by make() shows up
        // in `channels`: three make() calls give Count() 3.
        ChannelsList = &channels;
        module.Enabled = true;  // a driver ticked in the drivers list
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal. Each test's profile then lands in a directory no other test shares.
        char tmpl[] = "/tmp/linkstestXXXXXX";
        dir = mkdtemp(tmpl);
        profile = std::make_unique<TIniFile>(dir + "/morva.ini");
        // Besides recording the call, the stub returns the picked indices. An empty `answer` acts
        // as a cancel: SelectChannel then returns nullptr and ConnectBtnClick leaves the row
        // unlinked.
        channels.PickChannels = [this](const std::string& caption, const std::vector<std::string>& items, bool multiple,
                                       int selected) {
            picks.push_back({caption, items, multiple, selected});
            return answer;
        };
        lmvn_init(records, 5);
    }
    ~LinksTest() override
    {
        lmvn_free(records, 5);
        // The globals point into this fixture, so they are cleared here, before its members are
        // destroyed.
        SpectraLinks = nullptr;
        ChannelsList = nullptr;
        std::filesystem::remove_all(dir);
    }
    // The index becomes the number in the default title: make(1) is titled "Device:Sim<1>".
    std::unique_ptr<TAcqChannel> make(int index, const std::string& source = "Sim")
    {
        return std::make_unique<TAcqChannel>(&module, index, source, skDevice);
    }
    // Refresh(true) takes the queued vector, so its length becomes the channel's sample count: {1,
    // 2, 3} fetches as n_samples 3. It also sets NewData, which some tests clear afterwards.
    void give(TAcqChannel& c, std::vector<double> y)
    {
        module.queue.push_back(std::move(y));
        c.Refresh(true);
    }
    std::unique_ptr<TSpectraLinks> makeLinks()
    {
        // makeLinks also points the global SpectraLinks at the new instance, and the destructor
        // clears it again.
        auto l = std::make_unique<TSpectraLinks>(profile.get(), &channels, nullptr);
        SpectraLinks = l.get();
        return l;
    }

    struct Pick {
        std::string caption;
        std::vector<std::string> items;
        bool multiple;
        int selected;
    };
    ScriptedDialogs dialogs;
    QueueModule module;
    TChannelsList channels;
    std::string dir;
    std::unique_ptr<TIniFile> profile;
    std::vector<Pick> picks;
    std::vector<int> answer;
    lmvn_data records[5];
};

} // namespace

// Empty registry first: the pickers return nothing and open no dialog. Then titles come from alias
// or default, FindChannel matches case-sensitively, a destroyed channel leaves the list, and
// AddChannel(nullptr) is ignored.
TEST_F(LinksTest, RegistryKeepsChannelsInOrderAndFindsThemByExactTitle)
{
    EXPECT_EQ(channels.SelectChannel("Connect Main to..."), nullptr);
    channels.ShowChannels();
    EXPECT_TRUE(picks.empty());  // nothing registered: no dialog

    auto a = make(0), b = make(1), c = make(2);
    ASSERT_EQ(channels.Count(), 3);
    EXPECT_EQ(channels.ItemText(1), "Device:Sim<1>");
    EXPECT_EQ(channels.ItemIndex(), 0);
    b->Alias = "Probe";
    b->UpdateTitle();
    EXPECT_EQ(channels.ItemText(1), "Probe");
    EXPECT_EQ(channels.FindChannel("Probe"), b.get());
    EXPECT_EQ(channels.FindChannel("probe"), nullptr);
    EXPECT_EQ(channels.FindChannel("Device:Sim<2>"), c.get());
    // Destroying b drops it from the registry, so c moves from index 2 to index 1.
    b.reset();
    EXPECT_EQ(channels.Count(), 2);
    EXPECT_EQ(channels.Channel(1), c.get());
    channels.AddChannel(nullptr);
    EXPECT_EQ(channels.Count(), 2);
}

TEST_F(LinksTest, PickersAnswerTheChosenChannels)
{
    auto a = make(0), b = make(1), c = make(2);
    CountingView va, vb, vc;
    a->SetView(&va);
    b->SetView(&vb);
    c->SetView(&vc);

    // Index 1 in the answer selects the second item, b. The items list the current titles in
    // registry order.
    answer = {1};
    EXPECT_EQ(channels.SelectChannel("Connect Main to..."), b.get());
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].caption, "Connect Main to...");
    EXPECT_FALSE(picks[0].multiple);
    EXPECT_EQ(picks[0].items, (std::vector<std::string>{"Device:Sim<0>", "Device:Sim<1>", "Device:Sim<2>"}));
    answer = {};
    EXPECT_EQ(channels.SelectChannel("x"), nullptr);

    // The multi-select picker shows each chosen channel's view once and leaves the unchosen one
    // alone.
    answer = {0, 2};
    channels.ShowChannels();
    EXPECT_EQ(picks.back().caption, "View channel(s)");
    EXPECT_TRUE(picks.back().multiple);
    EXPECT_EQ(va.shows, 1);
    EXPECT_EQ(vb.shows, 0);
    EXPECT_EQ(vc.shows, 1);
}

// Rows are numbered 1 to 5: Main, Non-delayed replica, Delayed replica, Reference, Signal. A title
// with no live channel, such as Device:Gone<4>, restores as "None".
TEST_F(LinksTest, ProfileRestoresLinksByTitleAndSavesThemBack)
{
    auto a = make(0), b = make(1);
    b->Alias = "Probe";
    profile->WriteString("SpectraLinks.Classic", "Main", "Device:Sim<0>");
    profile->WriteString("SpectraLinks.Classic", "Reference", "Probe");
    profile->WriteString("SpectraLinks.Classic", "Signal", "Device:Gone<4>");
    profile->WriteBool("SpectraLinks.Classic", "AutoUpdate", true);
    auto links = makeLinks();
    EXPECT_EQ(links->LinkedChannel(1), a.get());
    EXPECT_EQ(links->LinkedChannel(4), b.get());
    EXPECT_EQ(links->LinkedChannel(5), nullptr);
    EXPECT_EQ(links->SourceText(5), "None");
    EXPECT_EQ(links->SourceText(2), "None");
    EXPECT_TRUE(links->AutoUpdate);
    EXPECT_FALSE(links->ConnectPending);

    links->Unlink(1);
    links->AutoUpdate = false;
    // Main is saved as "None" after the unlink. Signal is saved as "None" because its title never
    // resolved. The replica rows were never read, so they stay missing.
    links->SaveProfile();
    // The rows this instance left alone are not written: the two it never had stay missing.
    const char* expected[][2] = {{"Main", "None"},       {"Non-delayed replica", "?"}, {"Delayed replica", "?"},
                                 {"Reference", "Probe"}, {"Signal", "None"},           {"AutoUpdate", "0"}};
    for (auto& kv : expected) EXPECT_EQ(profile->ReadString("SpectraLinks.Classic", kv[0], "?"), kv[1]) << kv[0];

    // Only rows 1 to 5 accept links, a null channel is refused, and an unknown title links
    // nothing.
    EXPECT_FALSE(links->Link(0, a.get()));
    EXPECT_FALSE(links->Link(6, a.get()));
    EXPECT_FALSE(links->Link(1, nullptr));
    EXPECT_FALSE(links->LinkByTitle(2, "Nobody"));
}

// Row 1 and row 3 both follow a's rename. Destroying a clears both rows but leaves b's link on row
// 5.
TEST_F(LinksTest, RenamingAndClosingAChannelUpdateEveryRowLinkedToIt)
{
    auto a = make(0), b = make(1);
    auto links = makeLinks();
    links->Link(1, a.get());
    links->Link(3, a.get());
    links->Link(5, b.get());
    a->Alias = "Pump";
    a->UpdateTitle();
    EXPECT_EQ(links->SourceText(1), "Pump");
    EXPECT_EQ(links->SourceText(3), "Pump");
    EXPECT_EQ(links->SourceText(5), "Device:Sim<1>");
    a.reset();
    EXPECT_EQ(links->LinkedChannel(1), nullptr);
    EXPECT_EQ(links->SourceText(3), "None");
    EXPECT_EQ(links->LinkedChannel(5), b.get());
}

TEST_F(LinksTest, ConnectingMarksNewDataAndFetchTakesTheLinkedSpectra)
{
    auto a = make(0), b = make(1), c = make(2);
    give(*a, {1, 2, 3});
    give(*b, {4, 5});
    give(*c, {6, 7, 8, 9});
    // The marks set by give() are cleared, so only the connect below makes data count as new.
    for (auto* ch : {a.get(), b.get(), c.get()}) ch->NewData = false;
    auto links = makeLinks();
    links->AutoUpdate = true;
    EXPECT_FALSE(links->HasNewData());
    EXPECT_FALSE(links->HasLinkedData());
    EXPECT_TRUE(links->CanRestartAcquisition());

    links->SelectedRow = 1;
    answer = {0};
    // The connect acts on SelectedRow, and the caption names that row. ConnectPending alone makes
    // HasNewData true, even though a's mark was cleared. While anything is new, a restart is
    // refused.
    links->ConnectBtnClick();
    EXPECT_EQ(picks.back().caption, "Connect Main to...");
    EXPECT_EQ(links->LinkedChannel(1), a.get());
    EXPECT_TRUE(links->ConnectPending);
    EXPECT_TRUE(links->HasNewData());
    EXPECT_TRUE(links->HasLinkedData());
    EXPECT_FALSE(links->CanRestartAcquisition());
    links->Link(3, b.get());
    links->Link(4, c.get());
    c->NewData = true;

    EXPECT_FALSE(links->FetchSpectra(nullptr, 5));
    EXPECT_FALSE(links->FetchSpectra(records, 0));
    // Row r fills records[r-1]. With count 3: row 1 gives records[0] a's 3 samples, row 3 gives
    // records[2] b's 2, row 2 is unlinked and untouched, and row 4 (records[3]) lies beyond the
    // count, so c keeps its mark.
    ASSERT_TRUE(links->FetchSpectra(records, 3));
    EXPECT_EQ(records[0].n_samples, 3);
    EXPECT_EQ(records[2].n_samples, 2);
    EXPECT_EQ(records[1].n_samples, 0);  // no link: untouched
    EXPECT_EQ(records[3].n_samples, 0);  // beyond the count
    EXPECT_TRUE(c->NewData);
    EXPECT_FALSE(links->ConnectPending);
    EXPECT_TRUE(links->HasNewData());  // c still has its mark
    // A full-count fetch takes c's 4 samples and clears the last mark.
    ASSERT_TRUE(links->FetchSpectra(records, 5));
    EXPECT_EQ(records[3].n_samples, 4);
    EXPECT_FALSE(links->HasNewData());

    links->SelectedRow = 3;
    links->DisconnectBtnClick();
    EXPECT_EQ(links->LinkedChannel(3), nullptr);
    answer = {};
    links->SelectedRow = 2;
    links->ConnectBtnClick();
    EXPECT_EQ(links->LinkedChannel(2), nullptr);
    EXPECT_FALSE(links->ConnectPending);

    // A link to a channel without data fetches nothing.
    auto empty = make(3);
    // A links object with no profile still links. The channel has no data, so the fetch fails.
    TSpectraLinks other(nullptr, &channels, nullptr);
    other.Link(1, empty.get());
    EXPECT_FALSE(other.FetchSpectra(records, 5));
    SpectraLinks = links.get();
}

// Main and Signal are always shown. Replicas shows rows 2 and 3, and either delayFromRef or useRef
// shows Reference.
TEST_F(LinksTest, OnlyTheRowsTheReconstructionUsesAreShown)
{
    struct Case {
        bool replicas, delayFromRef, useRef;
        std::array<bool, 5> shown;
    } cases[] = {
        {false, false, false, {true, false, false, false, true}},
        {true, false, false, {true, true, true, false, true}},
        {false, true, false, {true, false, false, true, true}},
        {false, false, true, {true, false, false, true, true}},
        {true, true, true, {true, true, true, true, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(TSpectraLinks::RowsShown(c.replicas, c.delayFromRef, c.useRef), c.shown);
}
