#pragma once
// The time axis of the history's charts (a room's and the fleet's): the series' x values
// are milliseconds since the epoch, the ticks and their labels round times of the local
// clock as historyPlot::timeTicks chooses them (a date axis of Qt's own spaces its ticks
// evenly from wherever the range starts).
#include "app/historyPlot.h"

class QCategoryAxis;

// An axis for milliseconds with its labels on the ticks.
QCategoryAxis* newHistoryTimeAxis();
// Shows the span on the axis, ticked for a plot `plotWidth` pixels wide.
void setHistoryTimeSpan(QCategoryAxis* axis, historySpan span, double plotWidth);
