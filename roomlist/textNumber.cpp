#include "roomlist/textNumber.h"

#include <cmath>

int roundHalfEven(double v)
{
    const double r = std::nearbyint(v); // the default rounding mode rounds a half to even
    if (r > 2147483647.0) return 2147483647;
    if (r < -2147483648.0) return -2147483647 - 1;
    return int(r);
}
