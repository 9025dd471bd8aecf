/*
 * Shared fixture for the camlink tests: a FakeClock that the library's waits go through, factories
 * for emulated camera and auxiliary devices, and a test base with a temporary host folder of its
 * own. SetUp points the library's host folder and clock at per-test values. TearDown undoes both,
 * clears the driver and runs CCD_Init again so the next test starts with an empty table. A test
 * calls Use before Init, since Use installs the logging emulator that Init enumerates and Vendor
 * filters.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "Emulator.h"
#include "Library.h"
#include "camlink/camlink.h"

// A clock whose waits take no time: they are recorded, and move the clock on.
class FakeClock final : public camlink::Clock {
public:
    // Records the wait and advances the time under the lock, then calls the hook from a copy
    // outside it. Because std::mutex is not recursive, a hook that calls Now or Sleeps would
    // otherwise deadlock.
    void Sleep(std::chrono::milliseconds d) override
    {
        std::function<void(std::chrono::milliseconds)> hook;
        {
            std::lock_guard g(lock);
            sleeps.push_back(d);
            now += d;
            hook = onSleep;
        }
        if (hook) hook(d);
    }
    std::chrono::steady_clock::time_point Now() override
    {
        std::lock_guard g(lock);
        return now;
    }
    std::vector<std::chrono::milliseconds> Sleeps()
    {
        std::lock_guard g(lock);
        return sleeps;
    }
    // Guards sleeps, now and onSleep.
    std::mutex lock;
    std::vector<std::chrono::milliseconds> sleeps;
    // Value-initialised to the clock's epoch; only Sleep moves it on.
    std::chrono::steady_clock::time_point now{};
    std::function<void(std::chrono::milliseconds)> onSleep;
};

// Fills in only identity, ADC width and clock; the defaults are 12 bits and 500.
inline camlink::EmulatedDevice Camera(int sensor, int generation, const std::string& serial, int adc = 12,
                                      int clock = 500)
{
    camlink::EmulatedDevice d;
    d.sensor = sensor;
    d.generation = generation;
    d.serial = serial;
    d.adcBits = adc;
    d.clock = clock;
    return d;
}

inline camlink::EmulatedDevice Aux()
{
    camlink::EmulatedDevice d;
    d.kind = camlink::EmulatedDevice::Kind::Aux;
    return d;
}

// Emulated cameras, a fake clock and a folder of their own for the calibration and firmware files.
class CamlinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array.
        char name[] = "/tmp/camlink-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        // The folder is given with a trailing separator.
        camlink::Lib().HostFolderOverride = folder + "/";
        clock = std::make_shared<FakeClock>();
        camlink::SetClock(clock);
    }
    void TearDown() override
    {
        camlink::SetDriver(nullptr);
        camlink::SetClock(nullptr);
        int32_t n = 0;
        // With the driver cleared, this enumeration leaves the table empty.
        CCD_Init(nullptr, nullptr, &n);  // an empty table for the next test
        camlink::Lib().HostFolderOverride.clear();
        camlink::Lib().AuxDeviceInstance = -1;
        // Deletes the calibration and firmware files the test wrote.
        std::filesystem::remove_all(folder);
    }
    void Use(std::vector<camlink::EmulatedDevice> devices)
    {
        emu = std::make_shared<camlink::Emulator>(std::move(devices));
        emu->KeepLog(true);
        camlink::SetDriver(emu);
    }
    // Runs CCD_Init and returns the count, or -1 when it failed.
    int32_t Init()
    {
        // -7 is never returned for a failure, because failure maps to -1 whatever n holds.
        int32_t n = -7;
        return CCD_Init(nullptr, nullptr, &n) ? n : -1;
    }
    void WriteFile(const std::string& name, const std::string& content)
    {
        std::ofstream f(folder + "/" + name, std::ios::binary);
        f << content;
    }
    std::string Id(int32_t index)
    {
        const char* text = nullptr;
        // EXPECT rather than ASSERT, so a failed lookup is recorded and yields an empty string.
        EXPECT_TRUE(CCD_GetSerialNum(index, &text));
        return text ? text : "";
    }
    std::vector<camlink::EmulatedRequest> Vendor(int instance = -1)
    {
        std::vector<camlink::EmulatedRequest> v;
        // Requires Use to have set emu; a negative instance keeps the vendor requests of every
        // device.
        for (const auto& r : emu->Log())
            if (r.kind == camlink::EmulatedRequest::Kind::Vendor && (instance < 0 || r.instance == instance))
                v.push_back(r);
        return v;
    }
    std::string LastMessage()
    {
        char text[2048];
        CCD_GetLastMessage(text, sizeof text);
        return text;
    }

    std::string folder;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<camlink::Emulator> emu;
};
