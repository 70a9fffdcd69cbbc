/*
 * Finds the screen a widget lies on and turns its logical dots per inch into twips per pixel.
 * Without a GUI application there is no screen, and every figure comes from a dots-per-inch of 0,
 * which TwipsPerPixelAt counts as 96.
 */
#include "print/engine/zcScreenScale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

const QScreen* screenOf(const QWidget* on)
{
    // A program without a window system (the HTML export of a console run) has no screen.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    // The widget's own screen wins; a widget not yet on a screen, or no widget at all, falls back
    // to the primary screen.
    if (on && on->screen()) return on->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

zcScreenScale::zcScreenScale(const QWidget* on)
{
    const QScreen* screen = screenOf(on);
    m_twipsPerPixel = TwipsPerPixelAt(screen ? screen->logicalDotsPerInch() : 0);
}

void zcScreenScale::place(QWidget* w, int left, int top, int width, int height) const
{
    w->setGeometry(px(left), px(top), px(width), px(height));
}

float zcScreenScale::TwipsPerPixelX(const QWidget* on)
{
    const QScreen* screen = screenOf(on);
    return TwipsPerPixelAt(screen ? screen->logicalDotsPerInchX() : 0);
}

float zcScreenScale::TwipsPerPixelY(const QWidget* on)
{
    const QScreen* screen = screenOf(on);
    return TwipsPerPixelAt(screen ? screen->logicalDotsPerInchY() : 0);
}
