// Two computers' camera libraries measuring with one server's camera: a busy camera is asked
// again until the call's deadline, not given up at the first answer.
#include "CamlinkFixture.h"
#include "FakeBackend.h"
#include "RemoteCameras.h"
#include "RemoteServer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

RemoteOptions Patient(const std::string& folder)
{
    RemoteOptions o;
    o.client.connectTimeout = 5s;
    o.client.callTimeout = 5s;
    // Room for the first client's whole measurement on a loaded machine.
    o.measureMargin = 60s;
    o.pollPause = 2ms;
    o.keyFile = folder + "/no.key";
    return o;
}

// Waits (up to 20 s) until the server's camera is in `state`.
bool CameraIn(FakeBackend& backend, int32_t state)
{
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (backend.state != state)
        if (std::chrono::steady_clock::now() >= until) return false;
        else std::this_thread::sleep_for(1ms);
    return true;
}

class RemoteBusyCamera : public CamlinkTest {};

}  // namespace

TEST_F(RemoteBusyCamera, ASecondClientOfABusyServerCameraMeasuresOnceTheFirstHasCollected)
{
    FakeBackend backend;
    ServerOptions so;
    so.port = 0;
    CameraServer server(backend, so);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());

    // This computer's library measures through its remote path; the other computer's library
    // is a second client of its own.
    auto previous = camlink::SetRemotePath(std::make_unique<RemoteCameras>(Patient(folder)));
    struct Restore {
        std::unique_ptr<camlink::RemotePath>& previous;
        ~Restore()
        {
            CCDDCOM_SetDCOMRemoteName(0, "LOCALHOST");
            camlink::SetRemotePath(std::move(previous));
        }
    } restore{previous};
    camlink::SetDriver(std::make_shared<camlink::Emulator>(std::vector<camlink::EmulatedDevice>{}));
    ASSERT_TRUE(CCDDCOM_SetDCOMRemoteName(0, address.c_str()));
    ASSERT_EQ(Init(), 1);
    RemoteCameras other(Patient(folder));
    int32_t count = 0;
    ASSERT_TRUE(other.Identify(0, 0, address, nullptr, count).present);

    CCDParameters p{};
    ASSERT_TRUE(CCD_GetParameters(0, &p));
    const size_t samples = static_cast<size_t>(p.Pixels) * static_cast<size_t>(p.Scans);
    std::vector<int32_t> first(samples, -1), second(samples, -1);
    std::vector<int32_t> expected(samples);
    for (size_t k = 0; k < samples; ++k) expected[k] = static_cast<int32_t>(10 * k);

    ASSERT_TRUE(CCD_InitMeasuringData(0, first.data()));
    auto firstDone = std::async(std::launch::async, [] { return CCD_StartWaitMeasuring(0); });
    ASSERT_TRUE(CameraIn(backend, 1));
    ASSERT_TRUE(other.InitMeasuringData(0, second.data()));
    auto secondDone = std::async(std::launch::async, [&] { return other.StartWaitMeasuring(0); });
    // The server turns the second client away while the first one's measurement is not
    // collected: it asks again instead of failing. (A machine too slow to ask in this time only
    // makes the test weaker.)
    EXPECT_EQ(secondDone.wait_for(300ms), std::future_status::timeout) << "the second client gave up at once";

    backend.finish();
    ASSERT_EQ(firstDone.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(firstDone.get(), 1);
    EXPECT_EQ(first, expected);
    // Collected: the second client's start goes through, and its measurement is its own.
    ASSERT_TRUE(CameraIn(backend, 1));
    backend.finish();
    ASSERT_EQ(secondDone.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(secondDone.get(), 1);
    EXPECT_EQ(second, expected);
}
