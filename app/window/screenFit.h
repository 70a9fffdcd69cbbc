#pragma once
// Keeping windows and tips whole on the screen they show on: a tip beside the pointer moves
// left of it or above it at the screen's right or bottom edge; a window that would be larger
// than the screen's work area is made to fit it, and placed inside it.
#include <QPoint>
#include <QSize>

class QWidget;

// Where a tip of this size goes for the pointer (global): below and right of it, as far as
// the screen under the pointer allows.
QPoint tipPlace(const QSize& size, const QPoint& pointer);
// Sizes the top-level window w to `wanted`, no larger than the work area of the screen it
// opens on (over's, when given: the window it opens from), and places it inside that area,
// its frame included (centred over `over` where that fits).
void fitToScreen(QWidget* w, const QSize& wanted, const QWidget* over);
