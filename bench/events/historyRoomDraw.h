#pragma once
// The drawing half of history_bench for one room (historyRoomDraw.cpp).
#include "events/eventStore.h"
#include "historystore/historyRecord.h"

#include <QString>

#include <vector>

// Writes a year of one busy room into a new store in `folder`, opens it in the room
// history window and prints the time until drawn beside the baseline: the same rows read
// with one plain SELECT into QLineSeries points, drawn without reduction. Needs a
// QApplication. Returns the window's time until drawn (the median of three), 0 on failure.
double printRoomDrawFigures(const QString& folder);

// The busy room's year the figures draw: its host, its changes oldest first, its events.
struct benchRoomYear {
    QString host;
    qint64 fromMs = 0, toMs = 0;
    std::vector<historyChange> history;
    std::vector<storeOp> events;
};
benchRoomYear roomYear();
