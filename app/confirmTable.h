#pragma once
// The confirmation asked before an action, by action code: its warning and the "General"
// key that turns it off. Power off is asked under CheckPowOn and power on under CheckPowOff;
// stored settings rely on that pairing.
#include <QString>

struct confirmKind {
    const char* text;
    const char* key;
};

confirmKind confirmKindFor(int code);
