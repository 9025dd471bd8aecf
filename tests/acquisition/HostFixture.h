#pragma once
// Loads copies of the test plug-in (each copy is a plug-in of its own) and lets a test set their
// behaviour before the host loads them through dlopen, exactly as the program does.
#include "AcqModule.h"
#include "Dialogs.h"
#include "DynLib.h"
#include "IniFile.h"
#include "TestPluginControl.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A channel window stand-in that records what the module asks of it.
struct FakeChannel : KAcqChannel {
    struct Log {
        std::vector<std::string> calls;
    };
    FakeChannel(std::shared_ptr<Log> log, std::string name) : log(std::move(log)), name(std::move(name)) {}
    ~FakeChannel() override { log->calls.push_back("delete " + name); }
    void LoadProfile(TIniFile*) override { log->calls.push_back("load " + name); }
    void SaveProfile(TIniFile*) override { log->calls.push_back("save " + name); }
    void DiscardProfile(TIniFile*) override { log->calls.push_back("discard " + name); }
    void Refresh(bool fetch) override { log->calls.push_back((fetch ? "fetch " : "refresh ") + name); }
    void StartAccumulation() override
    {
        left = accumulations;
        log->calls.push_back("accumulate " + name);
    }
    int AccumulationsLeft() const override { return left; }
    std::shared_ptr<Log> log;
    std::string name;
    int accumulations = 1;
    int left = 0;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/hosttestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        profilePath = dir + "/morva.ini";
        profile = std::make_unique<TIniFile>(profilePath);
        log = std::make_shared<FakeChannel::Log>();
        previousFactory = KAcquisitionModule::SetChannelFactory(
            [this](KAcquisitionModule*, int index, const std::string& source, ChannelSourceKind kind) {
                std::string name = source + "<" + std::to_string(index) + ">";
                log->calls.push_back("create " + name + (kind == skDevice ? " device" : " other") + " init=" +
                                     std::to_string(initCallsSeen()));
                return std::make_unique<FakeChannel>(log, name);
            });
    }
    void TearDown() override
    {
        KAcquisitionModule::SetChannelFactory(previousFactory);
        controls.clear();
        libs.clear();
        std::filesystem::remove_all(dir);
    }

    // A fresh copy of the test plug-in at dir/<subdir>/<name>, with its knobs.
    TestPluginControl* plugin(const std::string& name, const std::string& subdir = "")
    {
        std::string folder = subdir.empty() ? dir : dir + "/" + subdir;
        std::filesystem::create_directories(folder);
        std::string path = folder + "/" + name;
        std::filesystem::copy_file(TEST_PLUGIN, path, std::filesystem::copy_options::overwrite_existing);
        auto lib = std::make_unique<TDynLib>();
        std::string error;
        EXPECT_TRUE(lib->Load(path, &error)) << error;
        auto get = lib->Function<TestPlugin_ControlProc>("TestPlugin_Control");
        EXPECT_NE(get, nullptr);
        TestPluginControl* c = get ? get() : nullptr;
        paths[c] = path;
        controls.push_back(c);
        libs.push_back(std::move(lib));
        lastControl = c;
        return c;
    }
    const std::string& pathOf(TestPluginControl* c) { return paths[c]; }
    // Lets go of the test's own hold on the plug-in's library: from then on only the host keeps it
    // loaded (or not).
    void dropOwnHandle(TestPluginControl* c)
    {
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i] == c && libs[i]) libs[i]->Unload();
    }

    int initCallsSeen() const { return lastControl ? lastControl->initCalls.load() : -1; }

    // Polls until `done` holds, as the acquisition timer polls the plug-ins' threads; false only
    // when a fault keeps it from ever holding.
    static bool eventually(const std::function<bool()>& done) { return waiting::Until(done); }

    std::string dir, profilePath;
    std::unique_ptr<TIniFile> profile;
    std::shared_ptr<FakeChannel::Log> log;
    ScriptedDialogs dialogs;
    std::vector<TestPluginControl*> controls;
    std::map<TestPluginControl*, std::string> paths;
    TestPluginControl* lastControl = nullptr;

private:
    std::vector<std::unique_ptr<TDynLib>> libs;
    KChannelFactory previousFactory;
};
