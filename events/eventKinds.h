#pragma once
// What counts as a problem of a room: every status and alert the Info column shows as a
// problem (one kind each; the column's case decides, infoStatus::isProblem) and the
// projector's lamp life used at or above a share. Progress states (a transfer running,
// a command under way, looking for the device) are no problems and open nothing.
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
