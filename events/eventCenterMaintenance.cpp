// Maintenance windows: which are in force, which room each holds, the events held back
// while their room is in one and told once it ends, and the desktop's own changes of them.
#include "events/eventCenter.h"
#include "room/roomObj.h"
#include "roomlist/vistrelObj.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

void eventCenter::setMaintenanceWindows(std::vector<maintenanceWindow> windows)
{
    m_windows = std::move(windows);
    // The rooms of the windows before may be in others now, or in none: told again, all.
    QStringList changed = m_roomWindow.keys();
    m_roomWindow.clear();
    m_windowsInForce.clear();
    emit maintenanceWindowsChanged();
    lookForMaintenance(true);
    if (!changed.isEmpty()) emit maintenanceChanged(changed);
}

QString eventCenter::describeWhen(const maintenanceWindow& w)
{
    if (w.when == maintenanceWindow::repeat::once)
        return w.from.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) + " to " +
               w.to.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QStringList days;
    for (int d = 0; d < 7; ++d)
        if (w.days & (1 << d)) days << QLocale::c().dayName(d + 1, QLocale::ShortFormat);
    const auto hhmm = [](int minute) {
        return QStringLiteral("%1:%2").arg(minute / 60, 2, 10, QChar(u'0')).arg(minute % 60, 2, 10, QChar(u'0'));
    };
    return "weekly " + days.join(QStringLiteral(", ")) + " " + hhmm(w.startMinute) + "-" + hhmm(w.endMinute) + " " +
           (w.timeZone.isEmpty() ? QString::fromLatin1(QTimeZone::systemTimeZoneId())
                                 : QString::fromLatin1(w.timeZone));
}

QString eventCenter::keepMaintenanceWindow(maintenanceWindow w)
{
    w.author = author();
    w.changed = m_clock();
    if (const QString why = maintenance::check(w); !why.isEmpty()) return why;
    std::vector<maintenanceWindow> all = m_windows;
    const auto it = std::find_if(all.begin(), all.end(), [&w](const maintenanceWindow& o) { return o.id == w.id; });
    const bool added = w.id <= 0 || it == all.end();
    if (m_ackSink) {
        // A team's windows are its database's: in force here once it tells them back.
        if (added) w.id = 0;
        m_ackSink->keepWindow(w);
    } else if (added) {
        if (all.size() >= size_t(eventStore::maxWindows))
            return QStringLiteral("At most %1 windows are kept.").arg(eventStore::maxWindows);
        qint64 last = 0;
        for (const maintenanceWindow& o : all) last = std::max(last, o.id);
        w.id = last + 1;
        all.push_back(w);
    } else {
        *it = w;
    }
    if (!m_ackSink) {
        m_windowsChangedHere = true;
        m_recorder.recordWindows(all);
    }
    audit(added ? QStringLiteral("Maintenance window added") : QStringLiteral("Maintenance window changed"),
          w.rooms == maintenanceWindow::choice::hosts ? w.hosts : QStringList{w.words},
          w.name + ": " + describeWhen(w));
    if (!m_ackSink) setMaintenanceWindows(std::move(all));
    return {};
}

bool eventCenter::removeMaintenanceWindow(qint64 id)
{
    std::vector<maintenanceWindow> all = m_windows;
    const auto it = std::find_if(all.begin(), all.end(), [id](const maintenanceWindow& o) { return o.id == id; });
    if (it == all.end()) return false;
    const maintenanceWindow gone = *it;
    all.erase(it);
    if (m_ackSink) {
        m_ackSink->removeWindow(id);
    } else {
        m_windowsChangedHere = true;
        m_recorder.recordWindows(all);
    }
    audit(QStringLiteral("Maintenance window removed"),
          gone.rooms == maintenanceWindow::choice::hosts ? gone.hosts : QStringList{gone.words},
          gone.name + ": " + describeWhen(gone));
    if (!m_ackSink) setMaintenanceWindows(std::move(all));
    return true;
}

void eventCenter::setMaintenanceCheckMs(int ms)
{
    m_maintenanceCheckMs = std::max(1, ms);
    lookForMaintenance(false);
}

const maintenanceWindow* eventCenter::chooseWindow(const QString& host, const QString& rowKey) const
{
    for (const auto& [index, chooses] : m_windowsInForce)
        if (chooses(host, rowKey)) return &m_windows[size_t(index)];
    return nullptr;
}

const maintenanceWindow* eventCenter::maintenanceOf(const QString& host) const
{
    if (m_windowsInForce.empty()) return nullptr;
    if (m_list) {
        const int index = m_roomWindow.value(host, -1);
        return index >= 0 ? &m_windows[size_t(index)] : nullptr;
    }
    // No list watched: the room is known by its host alone.
    return chooseWindow(host, roomFilter::keyOf(&host, 1));
}

QString eventCenter::maintenanceNote(const QString& host) const
{
    const maintenanceWindow* w = maintenanceOf(host);
    return w ? m_windowNotes.value(int(w - m_windows.data())) : QString();
}

// Once for a room: by its host and the row's filter key as the grid shows it now.
void eventCenter::decideRoom(const QString& host, QStringList& changed)
{
    if (!m_list) return;
    const maintenanceWindow* w = chooseWindow(host, m_list->filterKeyOfHost(host));
    const int index = w ? int(w - m_windows.data()) : -1;
    const int was = m_roomWindow.value(host, -1);
    if (index == was) return;
    if (index >= 0) m_roomWindow.insert(host, index);
    else m_roomWindow.remove(host);
    changed << host;
}

// When the windows or the list change and when a window begins or ends: which windows are
// in force, then each room once against those alone.
void eventCenter::lookForMaintenance(bool rooms)
{
    const QDateTime now = m_clock();
    std::vector<int> was;
    for (const auto& inForce : m_windowsInForce) was.push_back(inForce.first);
    m_windowsInForce.clear();
    m_windowNotes.clear();
    QDateTime next;
    std::vector<int> inForceNow;
    for (size_t i = 0; i < m_windows.size(); ++i) {
        const maintenanceWindow& w = m_windows[i];
        const QDateTime change = maintenance::nextChange(w, now);
        if (maintenance::inForce(w, now)) {
            inForceNow.push_back(int(i));
            m_windowsInForce.emplace_back(int(i), maintenance::chooser(w));
            // In force, its next change is its end.
            m_windowNotes.insert(int(i), "In maintenance: " + w.name +
                                             (change.isValid() ? " until " + change.toLocalTime().toString(
                                                                                 QStringLiteral("yyyy-MM-dd HH:mm"))
                                                               : QString()));
        }
        if (change.isValid() && (!next.isValid() || change < next)) next = change;
    }
    QStringList changed;
    // The same windows in force as before: every room stays as it was decided.
    if (m_list && (rooms || inForceNow != was)) {
        const QHash<QString, int> before = std::exchange(m_roomWindow, {});
        m_decidedWithData.clear();
        if (!m_windowsInForce.empty()) {
            QStringList ignored;
            for (int row = 1; row <= m_list->roomCount(); ++row) {
                const roomObj* r = m_list->room(row);
                if (!r || m_decidedWithData.contains(r->roomFQDN())) continue;
                decideRoom(r->roomFQDN(), ignored);
                if (r->dataIsValid) m_decidedWithData.insert(r->roomFQDN());
            }
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (m_roomWindow.value(it.key(), -1) != it.value()) changed << it.key();
        for (auto it = m_roomWindow.cbegin(); it != m_roomWindow.cend(); ++it)
            if (!before.contains(it.key())) changed << it.key();
    }
    releaseHeld();
    m_maintenanceTimer.stop();
    if (!m_windows.empty()) {
        const qint64 until = next.isValid() ? now.msecsTo(next) + 1 : m_maintenanceCheckMs;
        m_maintenanceTimer.start(int(std::clamp<qint64>(until, 1, m_maintenanceCheckMs)));
    }
    if (!changed.isEmpty()) emit maintenanceChanged(changed);
}

// The events held back whose room is in maintenance no more: told now, as new problems.
void eventCenter::releaseHeld()
{
    const QSet<qint64> held = m_held;
    for (qint64 id : held) {
        const int i = indexOf(id);
        if (i < 0 || !m_events[size_t(i)].isOpen()) {
            m_held.remove(id);
            continue;
        }
        eventRecord& e = m_events[size_t(i)];
        if (maintenanceOf(e.host)) continue;
        m_held.remove(id);
        if (m_settings.mailOn) {
            e.unmailed |= eventRecord::mailOpening;
            m_pendingOpened.push_back(e.id);
            m_recorder.record({storeOp::mailState, e});
        }
        if (!e.isAcknowledged()) {
            m_notifier.add(e);
            emit problemTold(i);
        }
    }
}
