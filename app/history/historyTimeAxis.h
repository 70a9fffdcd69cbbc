#pragma once
// The time axis of the history's charts (a room's and the fleet's): the series' x values
// are milliseconds since the epoch, the ticks and their labels round times of the local
// clock as historyPlot::timeTicks chooses them (a date axis of Qt's own spaces its ticks
// evenly from wherever the range starts).
#include "app/history/historyPlot.h"

class QCategoryAxis;
class QValueAxis;

// An axis for milliseconds with its labels on the ticks.
QCategoryAxis* newHistoryTimeAxis();
// Shows the span on the axis, ticked for a plot `plotWidth` pixels wide.
void setHistoryTimeSpan(QCategoryAxis* axis, historySpan span, double plotWidth);

// A value axis of whole numbers from 0 over at least `top`: steps of 1, 2 or 5 times a power
// of ten, six at most, each label a number of its own (never "0, 0, 0" below 1).
void setWholeSteps(QValueAxis* axis, double top);
