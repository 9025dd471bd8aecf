#pragma once

// The program's help: one help window for the whole program, showing the pages of the help folder
// beside the program (see HelpTopics.h).

class THelpWindow;

// Help > Contents: what the program does and the list of topics.
void ShowHelpContents();
// Help > How to Use Help.
void ShowHelpOnHelp();
// The page of a context number that a window asks for; a number the map does not know opens the
// contents.
void ShowHelpTopic(int topic);

// Called once at start-up: answers every window's help requests (ShowHelpContext) with
// ShowHelpTopic, and removes the help window when the application quits.
void InstallHelpHandler();

// The help window, or null while no help was shown.
THelpWindow* HelpWindowIfOpen();
// Deletes the help window (it is made again on the next request).
void ReleaseHelpWindow();
