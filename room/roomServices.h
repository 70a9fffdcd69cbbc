#pragma once
// What the room engine needs of the room list and of the notes editor, as narrow
// interfaces. The real room list and main window fill them at start-up; tests fill them
// with fakes. Nothing here pulls in a widget header, so the engine runs in unit tests
// without a display. (The address dialog's interface is room/iIpAddrDialog.h, the window
// its dialogs open over platform/dialogOwner.h; the shell and the browser are reached
// through room/VistrelCommon.h.)
#include "platform/notesEditor.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;
class roomObj;

// What a room tells whoever watches the whole fleet (the events and alerts).
enum class roomNews {
    replyHandled, // a reply (or the worker's own result) has been handled in full
    workerLost,   // the connection worker died under this room
};

// The room list as a room sees it (reached through roomServices::roomList()).
class iRoomList {
public:
    virtual ~iRoomList() = default;
    // Re-render the grid row of the room with this host.
    virtual void updateRowData(const QString& host) = 0;
    // One connection more (true) or less (false) is open.
    virtual void updateOpenConnections(bool open) = 0;
    // The room handled a reply in full, or lost its worker (news says which); whoever
    // watches the whole fleet hears it from the room list. The room's status is what its
    // row shows now.
    virtual void roomPolled(roomObj& room, roomNews news) = 0;
};

namespace roomServices {

// The room list every room tells of its polls, rows and connections: the main window or the
// poller names its list before any room exists and takes it back as it goes; a test names
// its own. nullptr: none, and a room tells nobody.
iRoomList* roomList();
// Names the list (nullptr: none); returns the one it replaces.
iRoomList* setRoomList(iRoomList* list);

} // namespace roomServices

// A room's notes editor window; rooms get one from platform::notesEditorMaker().
using platform::iNotesEditor;
