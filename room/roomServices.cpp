#include "room/roomServices.h"

namespace roomServices {
std::function<std::unique_ptr<iNotesEditor>()> makeNotesEditor;
std::function<void(roomObj&, roomNews)> roomWatcher;
} // namespace roomServices
