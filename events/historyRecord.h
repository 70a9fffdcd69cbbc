#pragma once
// The rooms' history's records moved to history/historyRecord.h; this name stays while
// code of the windows still includes it.
#include "history/historyRecord.h"
