/*
 * Reads a number from the start of a text, and rounds a double to an int with halves going to the
 * even neighbour.
 */
#include "app/textNumber.h"

#include <cmath>

double leadingNumber(const QString& text)
{
    int i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    int end = i;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    bool digits = false;
    while (end < text.size() && text[end].isDigit()) { ++end; digits = true; }
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && text[end].isDigit()) { ++end; digits = true; }
    }
    // Example: "  -12.5kg" reads "-12.5" as -12.5, while "-." or "abc" have no digits and give 0.
    if (!digits) return 0;
    bool ok = false;
    const double v = text.mid(i, end - i).toDouble(&ok);
    return ok ? v : 0;
}

int roundHalfEven(double v)
{
    const double r = std::nearbyint(v); // the default rounding mode rounds a half to even
    // Results past the int range are clamped, so 3e9 gives 2147483647.
    if (r > 2147483647.0) return 2147483647;
    if (r < -2147483648.0) return -2147483647 - 1;
    return int(r);
}
