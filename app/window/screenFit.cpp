/*
 * Both functions work within the available geometry of one screen and fall back to the primary
 * screen; when there is no screen, nothing is fitted.
 */
#include "app/window/screenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint tipPlace(const QSize& size, const QPoint& pointer)
{
    QPoint at = pointer + QPoint(2, 18);
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return at;
    const QRect area = screen->availableGeometry();
    // QRect's right() and bottom() are inclusive, hence the + 1. A tip that would cross the bottom
    // goes 2 pixels above the pointer instead.
    if (at.x() + size.width() > area.right() + 1) at.setX(area.right() + 1 - size.width());
    if (at.y() + size.height() > area.bottom() + 1) at.setY(pointer.y() - 2 - size.height());
    // The left and top limits are applied last, so they win when the tip is larger than the area.
    at.setX(std::max(at.x(), area.left()));
    at.setY(std::max(at.y(), area.top()));
    return at;
}

void fitToScreen(QWidget* w, const QSize& wanted, const QWidget* over)
{
    const QScreen* screen = over ? over->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return w->resize(wanted);
    const QRect area = screen->availableGeometry();
    // The window system's frame is not known before the window is shown: room for a
    // usual title bar and border is kept.
    const QSize frame(16, 40);
    // For example, an area of 1920 by 1040 and a wanted size of 2000 by 900 give 1904 by 900,
    // unless the minimum size hint, capped at the area, is larger.
    const QSize size = wanted.boundedTo(area.size() - frame).expandedTo(w->minimumSizeHint().boundedTo(area.size()));
    w->resize(size);
    QPoint at = over ? over->frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2)
                     : area.center() - QPoint(size.width() / 2, size.height() / 2);
    // std::max keeps the upper bound at or above the lower one, as std::clamp requires, so a
    // window that is too wide is placed at the area's left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width() - frame.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height() - frame.height())));
    w->move(at);
}
