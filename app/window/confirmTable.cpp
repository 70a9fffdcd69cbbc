/*
 * Reads an action code's warning and settings key from the room action table; an unknown code
 * gives an empty text.
 */
#include "app/window/confirmTable.h"

#include "room/roomActions.h"

confirmKind confirmKindFor(int code)
{
    const roomAction* act = roomActionFor(code);
    if (act) return {act->confirmText, act->confirmKey};
    return {"", "Huh"};
}
