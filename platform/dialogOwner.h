#pragma once
// The window that owns the dialogs opened from below the windows (a room's message boxes,
// its notes and address dialog, a refused action's box): the program's main window names
// itself at its start and takes itself back as it goes. A program without windows (the
// poller) names none, and those dialogs, where there are any, have no owner.
class QWidget;

namespace platform {

QWidget* dialogOwner();
// Names the owner (nullptr: none); returns the one it replaces.
QWidget* setDialogOwner(QWidget* window);

} // namespace platform
