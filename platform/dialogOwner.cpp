/*
 * Keeps the dialog owner in one process-wide pointer, which setDialogOwner swaps and returns.
 */
#include "platform/dialogOwner.h"

#include <utility>

namespace platform {

namespace {
QWidget* gOwner = nullptr;
} // namespace

QWidget* dialogOwner() { return gOwner; }

QWidget* setDialogOwner(QWidget* window) { return std::exchange(gOwner, window); }

} // namespace platform
