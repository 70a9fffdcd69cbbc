#pragma once
// The confirmation asked before an action, by action code: its warning and the "General"
// key that turns it off, as the room's action table gives them.
#include <QString>

struct confirmKind {
    const char* text;
    const char* key;
};

confirmKind confirmKindFor(int code);
