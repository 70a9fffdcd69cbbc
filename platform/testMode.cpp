/*
 * Holds the program-wide test-mode flag, off until setTestMode changes it.
 */
#include "platform/testMode.h"

#include <utility>

bool gTestMode = false;

namespace platform {
bool setTestMode(bool on) { return std::exchange(gTestMode, on); }
} // namespace platform
