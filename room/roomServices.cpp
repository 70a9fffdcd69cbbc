#include "room/roomServices.h"

namespace roomServices {
std::function<void(roomObj&, roomNews)> roomWatcher;
} // namespace roomServices
