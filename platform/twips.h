#pragma once
// Twips (1/1440 inch) per pixel of a screen: the forms and the grid's sizes are designed in
// twips, and the print component and the room list both turn them into pixels by it.
#include <cmath>

namespace platform {

// A screen of dotsPerInch, 15 at the usual 96; one that is not a positive number (no
// screen to ask) counts as 96.
inline float twipsPerPixelAt(double dotsPerInch)
{
    if (!(dotsPerInch > 0) || !std::isfinite(dotsPerInch)) dotsPerInch = 96;
    return float(1440.0 / dotsPerInch);
}

} // namespace platform
