#pragma once
// The drawing half of history_bench for one room (historyRoomDraw.cpp).
#include <QString>

// Writes a year of one busy room into a new store in `folder`, opens it in the room
// history window and prints the time until drawn beside the baseline: the same rows read
// with one plain SELECT into QLineSeries points, drawn without reduction. Needs a
// QApplication.
void printRoomDrawFigures(const QString& folder);
