#pragma once
// What counts as a problem of a room: every status and alert the Info column can show
// (one kind each; the room list's rowRenderer decides what the column shows, so the
// events follow the same rule) and the projector's lamp life used at or above a share.
// Progress states (a transfer running, a command under way, looking for the device)
// are no problems and open nothing.
#include <QString>

#include <vector>

class roomObj;

struct roomCondition {
    QString kind;   // stable name of the kind, also the Event column's text
    QString detail; // what explains it (an alert's detail, a failure text, the lamp share)
    bool operator==(const roomCondition&) const = default;
};

namespace eventKinds {

// Kind of the lamp-life event; its detail carries the share used.
inline const QString lampKind = QStringLiteral("Lamp near end of life");

// The problems the room shows now. lampPercent: lamp life used (percent) at or above
// which the lamp is a problem; 0 switches the lamp check off.
std::vector<roomCondition> conditionsOf(const roomObj& room, int lampPercent);

// One line of text without control characters (device texts go into lists and mails).
QString oneLine(const QString& text);

} // namespace eventKinds
