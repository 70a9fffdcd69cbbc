/*
 * Maps an action code to its warning text and its General settings key, through a table of
 * inclusive code ranges that is searched in order.
 */
#include "app/confirmTable.h"

namespace {
struct row {
    int from, to;
    confirmKind kind;
};
constexpr row kinds[] = {
    {8, 8, {"This will turn off the projector.", "CheckPowOn"}},
    {9, 9, {"This will turn on the projector.", "CheckPowOff"}},
    {10, 17, {"This will change inputs.", "CheckInpChg"}},
    {18, 18, {"This will prevent a user from turning the projector on.", "CheckLock"}},
    {19, 19, {"This will allow a user to turn the projector on.", "CheckUnLock"}},
    {20, 20, {"This clear any non-persistent warning messages from each room selected.", "CheckClearFlags"}},
    {21, 21, {"This will reset the usage statistics.", "CheckResetStats"}},
    {22, 29, {"This will change the room volume.", "CheckChgVol"}},
    {2, 5, {"This will change the product's firmware or web pages.  WARNING - If you interrupt this process, it may "
            "result in a non-functioning unit that will have to be re-programmed manually.",
            "CheckFWDnld"}},
    {30, 30, {"This will re-boot the ostrikNet.", "CheckReboot"}},
    {31, 31, {"The ostrikNet will start checking the status of the panel and from sending alerts.", "CheckStartMon"}},
    {32, 32, {"This will prevent the ostrikNet from checking the status of the panel and from sending alerts.",
              "CheckStopMon"}},
};
} // namespace

confirmKind confirmKindFor(int code)
{
    // The first row whose range holds the code wins. The ranges do not overlap, so the order of
    // the rows does not change the answer.
    for (const row& r : kinds)
        if (code >= r.from && code <= r.to) return r.kind;
    // A code in no range, such as 0, 1, 6, 7 or 33, gets empty text and the key Huh.
    return {"", "Huh"};
}
