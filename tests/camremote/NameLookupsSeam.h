#pragma once
// What the tests see of the host-name lookups beyond what the program does with them: a name
// service of the test's making for the lookups to come, and the lookup threads, which show from
// outside only as lookups that are or are not repeated.
#include "NameLookups.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace camremote {

struct NameLookupsSeam {
    // Lookups to come use `lookup` (none: getaddrinfo); those under way keep theirs.
    static void Use(NameLookups& lookups, NameLookups::Lookup lookup)
    {
        std::lock_guard g(lookups.lock_);
        lookups.lookup_ = std::move(lookup);
    }
    // Lookup threads started so far, and those not joined yet.
    static uint64_t Started(const NameLookups& lookups)
    {
        std::lock_guard g(lookups.lock_);
        return lookups.started_;
    }
    static size_t Unjoined(const NameLookups& lookups)
    {
        std::lock_guard g(lookups.lock_);
        return lookups.workers_.size();
    }
};

}  // namespace camremote
