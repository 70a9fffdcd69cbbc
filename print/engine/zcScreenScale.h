#pragma once
// Twips (1/1440 inch) per pixel of the screen: the forms are designed in twips and the
// preview page is drawn at the screen's scale, 15 at the usual 96 dots per inch.

#include "platform/twips.h"

#include <cmath>

class QWidget;

class zcScreenScale {
public:
    // The screen a widget lies on (for none, the primary screen), one figure for both
    // directions as the forms use it.
    explicit zcScreenScale(const QWidget* on);

    // A screen of dotsPerInch; one that is not a positive number (no screen to ask)
    // counts as 96.
    static float TwipsPerPixelAt(double dotsPerInch) { return platform::twipsPerPixelAt(dotsPerInch); }
    // Of the screen a widget lies on (for none, the primary screen), horizontal and vertical.
    static float TwipsPerPixelX(const QWidget* on = nullptr);
    static float TwipsPerPixelY(const QWidget* on = nullptr);

    float TwipsPerPixel() const { return m_twipsPerPixel; }
    int px(double twips) const { return int(std::lround(twips / double(m_twipsPerPixel))); }
    int tw(double pixels) const { return int(std::lround(pixels * double(m_twipsPerPixel))); }
    // Sets a control's geometry given in twips.
    void place(QWidget* w, int left, int top, int width, int height) const;

private:
    float m_twipsPerPixel;
};
