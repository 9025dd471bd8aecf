#pragma once
#include <functional>

// Dialogs ask for a help topic by its context number; the program's help window answers by
// installing a handler (topics are anchors of the help pages). Without a handler nothing happens.
using HelpContextHandler = std::function<void(int topic)>;

// Installs the handler (an empty one removes it) and returns the previous one.
HelpContextHandler SetHelpContextHandler(HelpContextHandler handler);
void ShowHelpContext(int topic);

// The environment preferences page.
inline constexpr int HelpTopicEnvPrefs = 19;
