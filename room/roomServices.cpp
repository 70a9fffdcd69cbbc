#include "room/roomServices.h"

namespace roomServices {
std::function<std::unique_ptr<iNotesEditor>()> makeNotesEditor;
} // namespace roomServices
