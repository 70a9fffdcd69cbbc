#pragma once
// What counts as a problem of a room: every status the Info column shows as a problem
// (one kind each; the column's case decides, infoStatus::isProblem), every alert the room
// reports and the projector's lamp life used at or above a share. Progress states (a
// transfer running, a command under way, looking for the device) are no problems and
// open nothing. A poll always shows the room's status; its alerts and its lamp only when
// the room answered with its page: without one they are unknown, which is not gone.
#include <QString>

#include <vector>

class roomObj;

// Where a kind comes from, and so what a poll must have seen to know it is gone.
enum class conditionSource : quint8 { status, alert, lamp };

struct roomCondition {
    QString kind;   // stable name of the kind, also the Event column's text
    QString detail; // what explains it (an alert's detail, a failure text, the lamp share)
    conditionSource source = conditionSource::status;
    bool operator==(const roomCondition&) const = default;
};

// What a poll could see of a room besides its status.
struct roomSight {
    bool alerts = true; // the alerts the room reports now were read
    bool lamp = true;   // the lamp's hours now were read
};

namespace eventKinds {

// Kind of the lamp-life event; its detail carries the share used.
inline const QString lampKind = QStringLiteral("Lamp near end of life");

// The problems the room shows now. lampPercent: lamp life used (percent) at or above
// which the lamp is a problem; 0 switches the lamp check off.
std::vector<roomCondition> conditionsOf(const roomObj& room, int lampPercent);
// What the room's last poll saw: no reply, or a reply without a readable page, leaves the
// alerts and the lamp as they were, neither there nor gone.
roomSight sightOf(const roomObj& room);

// One line of text without control characters (device texts go into lists and mails).
QString oneLine(const QString& text);

} // namespace eventKinds
