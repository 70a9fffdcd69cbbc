#pragma once
// Manufacturing test mode (the command line's /M): set by the main window before anything
// else and fixed for the run; the title, the Edit menu and the room engine read it.
// (Kept as the program-wide Boolean its readers know.)
extern bool gTestMode;

namespace platform {
// Sets the mode; returns the mode it replaces (tests restore it).
bool setTestMode(bool on);
} // namespace platform
