#pragma once
// When the camera server answers a wrong proof of the key, per address.
//
// A client with a wrong key, and anyone who guesses one proof at a time, waits for each answer:
// from the second wrong proof in a row from one address on, the answer comes later and later, so
// that such a client does not keep the server busy. It does not hold back a guesser that opens
// many connections at once (a right proof is answered at once, so a missing answer tells a wrong
// one): what protects the cameras is the key's strength.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace camremote {

class GuessPacing {
public:
    using Clock = std::chrono::steady_clock;

    // The second wrong proof in a row is answered `first` after the address's previous answer,
    // each later one twice as long as the one before, up to `most`; and none more than `most`
    // after it came. An address is forgotten `forget` after its last wrong proof, and at most
    // `addresses` are remembered (the one quiet longest goes first).
    GuessPacing(Clock::duration first, Clock::duration most, size_t addresses = 4096,
                Clock::duration forget = std::chrono::minutes(10));

    // A wrong proof from `address` came at `now`: when its answer goes.
    Clock::time_point WrongProof(const std::string& address, Clock::time_point now);

    size_t Remembered() const { return addresses_.size(); }

private:
    struct Address {
        bool guessed = false;
        Clock::duration next{};     // the wait of the next wrong proof's answer
        Clock::time_point answered;  // the last wrong proof's answer goes (or went) then
        Clock::time_point last;      // the last wrong proof came then
    };
    Clock::duration first_, most_;
    size_t bound_;
    Clock::duration forget_;
    std::map<std::string, Address> addresses_;
};

}  // namespace camremote
