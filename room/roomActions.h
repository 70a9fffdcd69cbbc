#pragma once
// The operator's actions, one row per action code (the room's event ids). The room list
// asks a row's rule before the window offers the action; the room asks the same rule again
// when the action arrives and sends what the row says. The window takes the confirmation
// and what the action carries from the same row, so an action is described in one place.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

class roomObj;

// How the room carries an action out.
enum class actionKind : quint8 {
    transfer, // a firmware, web page or package transfer, run by its own states
    command,  // one request in the product's dialect, whose reply is awaited
    input,    // an input selection: the input's number completes the request
    volume,   // a level: one request to a room controller, a ramp of steps on a panel
    reset,    // a reboot, taken in whatever state the machine is
    monitor,  // the interface's panel polling on or off; no reply is awaited
};

// What the window hands over with the action.
enum class actionData : quint8 { nothing, fileContent, packagePath };

struct roomAction {
    qint32 from, to;               // the action codes the row covers
    bool (roomObj::*rule)() const; // whether this room may be sent the action now
    qint32 onlyType;               // offered only when every selected room is this product type (0: any)
    actionKind kind;
    actionData data;
    const char* logText;     // written at lmAction when sent; input and volume append their number
    const char* tqxPath;     // what a room controller is sent ("": nothing)
    const char* panelPath;   // what any other product is sent ("": nothing)
    const char* confirmText; // the warning asked before it is sent
    const char* confirmKey;  // the "General" setting that turns that question off
};

// The row covering an action code, or null: a code without a row is never allowed.
const roomAction* roomActionFor(qint32 code);

// A firmware or web page file as a transfer takes it: its bytes padded with NUL to a
// multiple of 64.
QByteArray transferImage(QByteArray content);

// What the audit trail calls an action: "PowerON", "Selection 3", "Transfer NAME" (the
// file's name, without its folder), "Action N" for a code without a row.
QString roomActionName(qint32 code, const QString& fileName = QString());
