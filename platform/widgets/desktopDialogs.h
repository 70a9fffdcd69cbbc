#pragma once
// The desktop's own dialogs behind the platform's interfaces: a program with windows calls
// useDesktopDialogs once at its start, so its message boxes are QMessageBoxes and a
// document nothing opened is told over its active window. Programs without windows (the
// poller) leave it out and link no widgets.

namespace platform {

void useDesktopDialogs();

} // namespace platform
