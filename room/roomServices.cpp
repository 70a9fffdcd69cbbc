/*
 * Keeps the one room-list pointer, which roomList reads and setRoomList swaps.
 */
#include "room/roomServices.h"

#include <utility>

namespace roomServices {

namespace {
iRoomList* gList = nullptr;
} // namespace

iRoomList* roomList() { return gList; }

iRoomList* setRoomList(iRoomList* list) { return std::exchange(gList, list); }

} // namespace roomServices
