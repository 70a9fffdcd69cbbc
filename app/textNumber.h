#pragma once
// A number read from the start of a text the way the program's forms always read them:
// leading blanks skipped, digits with an optional sign and decimal point, stopping at the
// first other character; 0 when the text does not start with a number.
#include <QString>

double leadingNumber(const QString& text);
// Rounded to a whole number, a half to the even neighbour.
int roundHalfEven(double v);
