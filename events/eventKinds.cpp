#include "events/eventKinds.h"

#include "room/roomObj.h"
#include "roomlist/rowRenderer.h"

namespace eventKinds {

namespace {

// The Info column's texts begin with seven blanks that make room for its picture.
QString infoText(const QString& cellText) { return cellText.trimmed(); }

} // namespace

QString oneLine(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // C0, DEL and C1: a Latin-1 reading of device bytes turns 0x80-0x9F into C1 controls
    // (0x9B is a terminal's CSI), which no list, mail or notification should carry.
    for (QChar c : text) out += (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) ? QChar(' ') : c;
    return out.simplified();
}

roomSight sightOf(const roomObj& r)
{
    // A room whose poller is away shows what it last told; a room that did not answer with
    // its page (a time-out, a refused connection, an HTTP error) told nothing of its alerts.
    // An answered page rebuilds the alerts even when it cannot be read (they say so then).
    const bool answered = !r.pollerOffline && r.roomHttpStatus() == eRoomHttpStatus::OK;
    return {answered, answered && r.dataIsValid};
}

std::vector<roomCondition> conditionsOf(const roomObj& r, int lampPercent)
{
    std::vector<roomCondition> out;
    const infoStatus s = rowRenderer::infoOf(r);
    const roomSight seen = sightOf(r);
    // The alerts hold whatever else the Info column shows meanwhile (a command under way,
    // a failed transfer): that the column tells something else does not end them.
    if (seen.alerts) {
        for (const QByteArray& entry : r.alertMsgs) {
            const QList<QByteArray> parts = entry.split(';');
            const QString title = oneLine(QString::fromLatin1(parts.value(0)));
            if (title.isEmpty()) continue;
            roomCondition c{title, oneLine(QString::fromLatin1(parts.value(1))), conditionSource::alert};
            if (std::find_if(out.begin(), out.end(), [&](const roomCondition& o) { return o.kind == title; }) ==
                out.end())
                out.push_back(std::move(c));
        }
    }
    if (s.which == infoCase::transferFailed) {
        // The failure text varies with the step that failed: one kind for them all.
        out.push_back({QStringLiteral("Transfer failed"), oneLine(infoText(s.text))});
    } else if (s.which == infoCase::networkError) {
        // "Networking error (10061)": the socket error number is the detail, not the kind.
        const QString text = infoText(s.text);
        const qsizetype paren = text.indexOf(QLatin1String(" ("));
        out.push_back({oneLine(text.left(paren)), text.mid(paren + 1) + ' ' + oneLine(s.detail)});
    } else if (s.which != infoCase::alerts && s.isProblem()) { // the alerts are told above
        out.push_back({oneLine(infoText(s.text)), oneLine(s.detail)});
    }
    if (lampPercent > 0 && seen.lamp && r.trackLampHours() && r.projectorMaxHrs() >= 1 &&
        qint64(r.projectorHours()) * 100 >= qint64(lampPercent) * r.projectorMaxHrs()) {
        const int used = int(qint64(r.projectorHours()) * 100 / r.projectorMaxHrs());
        out.push_back({lampKind,
                       QString("%1% of the lamp life used (%2 of %3 hours)")
                           .arg(used)
                           .arg(r.projectorHours())
                           .arg(r.projectorMaxHrs()),
                       conditionSource::lamp});
    }
    return out;
}

} // namespace eventKinds
