#pragma once
#include <stdexcept>
#include <string>

// A configuration error found in the profile: a wrong profile version, bad dock panel data or a
// dock client that the main window does not have. The text names what is wrong; the message adds
// the common heading that the user sees in the error box.
class EBadConfig : public std::runtime_error {
public:
    explicit EBadConfig(const std::string& text) : std::runtime_error("Configuration file error!\n" + text) {}
};
