// The camera server on loopback against guesses at the key: slowed from one address, and keeping no
// other address waiting.
#include "ServerUnderAttack.h"

#include <poll.h>

#include <gtest/gtest.h>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

TEST_F(ServerUnderAttack, FailedProofsFromOneAddressAreSlowedMoreAndMore)
{
    start([](ServerOptions& o) {
        o.guessDelay = 100ms;
        o.maxGuessDelay = 60s;
        o.handshakeTimeout = 60s;
    });
    const auto begin = Clock::now();
    for (int k = 0; k < 5; ++k) {
        RawClient c(port());
        EXPECT_EQ(c.handshake(kWrongKey, 60s), Op::AuthRefused) << k;
    }
    EXPECT_GE(Clock::now() - begin, 100ms + 200ms + 400ms + 800ms);
}

TEST_F(ServerUnderAttack, GuessesFromOneAddressKeepNoOtherAddressWaiting)
{
    start([](ServerOptions& o) {
        o.guessDelay = 60s;  // longer than anything here may take
        o.handshakeTimeout = 120s;
    });
    {
        RawClient first(port(), "127.0.0.5");
        ASSERT_EQ(first.handshake(kWrongKey), Op::AuthRefused);
    }
    RawClient second(port(), "127.0.0.5");
    ASSERT_TRUE(second.readHello());
    second.sendBytes(second.proofFrame(kWrongKey));
    // The second guess waits its turn, a key holder elsewhere does not.
    auto holder = admitted("127.0.0.1");
    ASSERT_TRUE(holder->keys);
    pollfd p{second.socket.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}
