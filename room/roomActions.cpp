/*
 * Keeps the operator's actions as one constant table of rows and answers three questions from it.
 * roomActionFor finds a code's row by scanning the table in order, and roomActionName builds the
 * audit trail's name from that row's log text and kind. transferImage pads a transfer's file
 * content. The table is only read, so rows take effect purely through their place and their code
 * ranges.
 */
#include "room/roomActions.h"

#include "room/roomObj.h"

namespace {

// Shared by both transfer rows as the confirmation text.
constexpr const char* transferWarning =
    "This will change the product's firmware or web pages.  WARNING - If you interrupt this process, it may "
    "result in a non-functioning unit that will have to be re-programmed manually.";

using K = actionKind;
using D = actionData;

// Transfers log and send from their own table (roomObjTransfer.cpp, roomObjPackage.cpp);
// a reset is sent by the finishing state, which also ends transfers. Power off is
// confirmed under CheckPowOn and power on under CheckPowOff: stored settings rely on it.
constexpr roomAction roomActions[] = {
    {evStartDownloadWebrom, evStartDownloadPanlFW, &roomObj::ruleCanUpgradeOstrik, ptOstrikPanel, K::transfer,
     D::fileContent, "", "", "", transferWarning, "CheckFWDnld"},
    {evStartDownloadTQXpages, evStartDownloadTQXpages, &roomObj::ruleCanUpgradeTQX, ptTQX, K::transfer, D::packagePath,
     "", "", "", transferWarning, "CheckFWDnld"},
    {evActionPowerOff, evActionPowerOff, &roomObj::ruleCanPowerOff, 0, K::command, D::nothing, "sending-PowerOFF",
     "/var.txt?ev=233", "/var.txt?x=6", "This will turn off the projector.", "CheckPowOn"},
    {evActionPowerOn, evActionPowerOn, &roomObj::ruleCanPowerOn, 0, K::command, D::nothing, "sending-PowerON",
     "/var.txt?ev=234", "/var.txt?x=5", "This will turn on the projector.", "CheckPowOff"},
    // Input n: a controller gets device event n + 7, a panel "x=n" for inputs 1-4 only.
    {evActionSelectIn1, evActionSelectIn8, &roomObj::ruleCanChangeInput, 0, K::input, D::nothing, "sending-Selection",
     "/var.txt?ev=", "/var.txt?x=", "This will change inputs.", "CheckInpChg"},
    {evActionLock, evActionLock, &roomObj::ruleCanLock, 0, K::command, D::nothing, "sending-Lock", "/var.txt?ev=230",
     "/var.txt?x=L", "This will prevent a user from turning the projector on.", "CheckLock"},
    {evActionUnlock, evActionUnlock, &roomObj::ruleCanUnlock, 0, K::command, D::nothing, "sending-UnLock",
     "/var.txt?ev=231", "/var.txt?x=U", "This will allow a user to turn the projector on.", "CheckUnLock"},
    {evActionClearFlags, evActionClearFlags, &roomObj::ruleCanResetFlags, 0, K::command, D::nothing,
     "sending-clearing flags", "/var.txt?ev=250", "",
     "This clear any non-persistent warning messages from each room selected.", "CheckClearFlags"},
    {evActionResetStats, evActionResetStats, &roomObj::ruleCanResetStats, 0, K::command, D::nothing,
     "sending-ResetStats", "/var.txt?ev=235", "/var.txt?eA=R", "This will reset the usage statistics.",
     "CheckResetStats"},
    // Level = code - evActionVol0; a controller takes 4 x level, a panel is stepped to it.
    // The machine takes a level without asking the rule again: the room list asked it.
    {evActionVol0, evActionVol7, &roomObj::ruleCanChangeVolume, 0, K::volume, D::nothing, "sending-Volume",
     "/var.txt?ev=212?arg1=", "", "This will change the room volume.", "CheckChgVol"},
    {evActionReset, evActionReset, &roomObj::ruleCanReset, 0, K::reset, D::nothing, "sending-RESET!!!", "", "",
     "This will re-boot the ostrikNet.", "CheckReboot"},
    {evActionStartMonitor, evActionStartMonitor, &roomObj::ruleCanStartMonitor, ptOstrikPanel, K::monitor, D::nothing,
     "sending-StartMonitor", "", "/x.txt?zP=Y&zL=Y",
     "The ostrikNet will start checking the status of the panel and from sending alerts.", "CheckStartMon"},
    {evActionStopMonitor, evActionStopMonitor, &roomObj::ruleCanStopMonitor, ptOstrikPanel, K::monitor, D::nothing,
     "sending-StopMonitor", "", "/x.txt?zP=N&zL=N",
     "This will prevent the ostrikNet from checking the status of the panel and from sending alerts.", "CheckStopMon"},
};

} // namespace

const roomAction* roomActionFor(qint32 code)
{
    // A linear scan over the thirteen rows; the first row whose range holds the code wins. Codes
    // 0, 1, 6, 7, 33, 34 and 35 fall in no row and get null.
    for (const roomAction& a : roomActions)
        if (code >= a.from && code <= a.to) return &a;
    return nullptr;
}

QByteArray transferImage(QByteArray content)
{
    // Pads up to the next multiple of 64. For example, 100 bytes leave 36 over, so 28 NUL bytes
    // are added to make 128. A size that is already a multiple, including 0, is returned as it
    // came.
    if (content.size() % 64) content.append(QByteArray(64 - content.size() % 64, '\0'));
    return content;
}

QString roomActionName(qint32 code, const QString& fileName)
{
    const roomAction* act = roomActionFor(code);
    // A code without a row, such as 35, gives "Action 35".
    if (!act) return QStringLiteral("Action %1").arg(code);
    // Transfer rows have an empty log text, so their name comes from the file instead.
    if (act->kind == actionKind::transfer)
        return fileName.isEmpty() ? QStringLiteral("Transfer") : QStringLiteral("Transfer ") + fileName;
    QString name = QString::fromLatin1(act->logText);
    // Drops the eight-character prefix, so "sending-PowerON" becomes "PowerON".
    if (name.startsWith(QLatin1String("sending-"))) name = name.mid(8);
    // Input numbers count from 1, so code 12 gives "Selection 3". Volume levels count from 0, so
    // code 25 gives "Volume 3".
    if (act->kind == actionKind::input) name += QStringLiteral(" %1").arg(code - act->from + 1);
    else if (act->kind == actionKind::volume) name += QStringLiteral(" %1").arg(code - act->from);
    // A log text that held nothing but the prefix would leave an empty name, so the generic form
    // is used instead.
    return name.isEmpty() ? QStringLiteral("Action %1").arg(code) : name;
}
