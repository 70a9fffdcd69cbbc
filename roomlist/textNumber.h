#pragma once
// Numbers typed into forms and files. leadingNumber (the number at a text's start, 0 when
// there is none) is the room engine's, shared with the address dialog.
#include "room/clsIpAddr.h"

// Rounded to a whole number, a half to the even neighbour.
int roundHalfEven(double v);
