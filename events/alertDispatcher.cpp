/*
 * Turns the event centre's signals into alert messages, one stream per channel. The centre's
 * added, changed, told and listReset signals keep m_known, the open problems keyed by host, kind
 * and opening time. News from told goes to each chosen channel at once, or into m_due for escalate
 * to tell once the channel's minutes have passed. tell gathers changes per channel until the
 * gather timer calls flush, which builds one body per channel and queues it on that channel's
 * alertDelivery under an id hashed from what it tells. m_told records which problems each channel
 * heard as open; only those hear clears and acknowledgements. Every per-channel vector is indexed
 * like m_channels, which setChannels keeps in step.
 */
#include "events/alertDispatcher.h"

#include "events/eventCenter.h"
#include "events/outageGroups.h"
#include "roomlist/roomFilter.h"

#include <QCryptographicHash>

#include <algorithm>

alertDispatcher::alertDispatcher(eventCenter& center, QObject* parent) : QObject(parent), m_center(center)
{
    m_rowKey = [](const QString& host) { return roomFilter::keyOf(&host, 1); };
    // Both timers are single-shot: the gather timer is started by the first gathered change, and
    // the due timer is restarted for the earliest escalation after each change to m_due.
    m_gatherTimer.setSingleShot(true);
    connect(&m_gatherTimer, &QTimer::timeout, this, &alertDispatcher::flush);
    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &alertDispatcher::escalate);
    connect(&center, &eventCenter::eventAdded, this, &alertDispatcher::added);
    connect(&center, &eventCenter::eventChanged, this, &alertDispatcher::changed);
    connect(&center, &eventCenter::listReset, this, &alertDispatcher::reset);
    connect(&center, &eventCenter::problemTold, this, &alertDispatcher::told);
    // Seeds m_known with the problems already open, so a dispatcher made after they opened does
    // not tell them as news.
    reset();
}

alertDispatcher::~alertDispatcher() = default;

QString alertDispatcher::keyOf(const eventRecord& e)
{
    // The 0x1f separator lets handOver take the host back as section 0; the opening in ms keeps a
    // problem reopened later under the same host and kind apart from the earlier one.
    return e.host + QChar(0x1f) + e.kind + QChar(0x1f) + QString::number(e.opened.toMSecsSinceEpoch());
}

void alertDispatcher::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    for (auto& d : m_deliveries) d->setChannel(d->channel()); // looks at the new time at once
}

void alertDispatcher::setCheckMs(int ms)
{
    m_checkMs = std::max(1, ms);
    for (auto& d : m_deliveries) d->setCheckMs(m_checkMs);
}

void alertDispatcher::setChannels(const std::vector<alertChannel>& channels)
{
    flush(); // what was gathered goes under the channels it was gathered for
    // New vectors are built in the order of the new channel list, so index i of each lines up with
    // channels[i].
    std::vector<std::unique_ptr<alertDelivery>> deliveries;
    std::vector<QSet<QString>> told;
    m_choosers.clear();
    for (const alertChannel& c : channels) {
        std::unique_ptr<alertDelivery> d;
        QSet<QString> t;
        // A delivery moved out here leaves a null slot behind, so the forget loop below skips it
        // and its queue survives.
        for (size_t i = 0; i < m_channels.size(); ++i)
            if (m_channels[i].id == c.id && m_deliveries[i]) {
                d = std::move(m_deliveries[i]);
                t = std::move(m_told[i]);
            }
        if (d) {
            d->setChannel(c);
        } else {
            // The hooks call the centre at the moment of use, so a changed CA file is read at the
            // next send without rebuilding the delivery.
            alertDelivery::hooks h;
            h.now = [this] { return now(); };
            h.audit = [this](const QString& action, const QString& outcome) { m_center.audit(action, {}, outcome); };
            h.openEvent = [this](const QString& kind, const QString& detail) {
                m_center.openProgramEvent(kind, detail);
            };
            h.closeEvent = [this](const QString& kind) { m_center.closeProgramEvent(kind); };
            h.caFile = [this] { return m_center.settings().caFile; };
            // Each channel's queue lives in a folder named by its id, e.g. folder "/q" and id 7
            // give "/q/7".
            const QString folder =
                m_queueFolder.isEmpty() ? alertQueue::folderOf(c.id) : m_queueFolder + '/' + QString::number(c.id);
            d = std::make_unique<alertDelivery>(c, std::move(h), folder);
            d->setCheckMs(m_checkMs);
        }
        deliveries.push_back(std::move(d));
        told.push_back(std::move(t));
        // A null chooser means every room. Program events pass only through such channels, as
        // chosen turns them away wherever a chooser exists.
        const bool everyRoom = c.rooms == maintenanceWindow::choice::words && c.words.trimmed().isEmpty();
        m_choosers.push_back(everyRoom ? nullptr : std::make_unique<maintenance::chooser>(c.asWindow()));
    }
    // A channel no longer there: what it had waiting is dropped with it.
    for (auto& d : m_deliveries)
        if (d) d->forget();
    m_deliveries = std::move(deliveries);
    m_told = std::move(told);
    m_channels = channels;
    // Emptied without loss: the flush at the start sent whatever had been gathered.
    m_gathered.assign(m_channels.size(), {});
    m_gatheredAt.assign(m_channels.size(), {});
    m_gatheredPhases.assign(m_channels.size(), {});
}

alertDelivery* alertDispatcher::delivery(qint64 id) const
{
    // A linear search by id; null when no channel has it.
    for (size_t i = 0; i < m_channels.size(); ++i)
        if (m_channels[i].id == id) return m_deliveries[i].get();
    return nullptr;
}

bool alertDispatcher::chosen(size_t i, const eventRecord& e) const
{
    const alertChannel& c = m_channels[i];
    if (!c.enabled || !c.takesKind(e.kind)) return false;
    if (!m_choosers[i]) return true;
    return !e.isProgramEvent() && (*m_choosers[i])(e.host, m_rowKey(e.host));
}

// The list was read again (the store's events joined it): what is known now, told nothing.
void alertDispatcher::reset()
{
    // An open problem was told (by this run or the last) before: told again later, it is a
    // new telling under a new id.
    const QHash<QString, known> before = std::exchange(m_known, {});
    for (const eventRecord& e : m_center.events())
        if (e.isOpen()) {
            const QString key = keyOf(e);
            // A problem keeps its count of tellings across the reload, at least 1: one told twice
            // keeps 2, one not seen before gets 1, so its next telling is "opened 2" and makes a
            // new message id.
            m_known.insert(key, {e.id, e.ackBy, e.ackAt, std::max(1, before.value(key).tellings)});
        }
}

void alertDispatcher::added(int index)
{
    const eventRecord& e = m_center.events()[size_t(index)];
    ++m_steps;
    if (!e.isOpen()) return;
    // Inserted with tellings 0: the problem is known, so its later changes are followed, but
    // nothing is told of it.
    m_known.insert(keyOf(e), {e.id, e.ackBy, e.ackAt}); // history from elsewhere is no news
    // A set opener marks a problem taken over from another poller.
    if (!e.opener.isEmpty()) takenOver(e);
}

// An open problem another poller had, taken over with its room: that poller told the
// channels of it (or its queue will, under the same id), so this one tells them its
// acknowledgement and its clear, and the escalation steps still to come.
void alertDispatcher::takenOver(const eventRecord& e)
{
    const QString key = keyOf(e);
    // Set to 1 to match the phase "opened 1" the other poller sent, so the same news gets the same
    // id here.
    m_known[key].tellings = 1;
    const qint64 nowMs = now().toMSecsSinceEpoch();
    for (size_t i = 0; i < m_channels.size(); ++i) {
        if (!chosen(i, e)) continue;
        // Example: opened at 10:00 with afterMinutes 15 gives a due time of 10:15 in ms since the
        // epoch.
        const qint64 due = e.opened.toMSecsSinceEpoch() + qint64(m_channels[i].afterMinutes) * 60000;
        // Channels told at once, and escalations already due on a problem still unacknowledged,
        // are taken as told by the other poller, so its acknowledgement and clear still reach
        // them.
        if (m_channels[i].afterMinutes == 0 || (due <= nowMs && !e.isAcknowledged())) {
            m_told[i].insert(key);
            continue;
        }
        if (due <= nowMs) continue;
        m_due.emplace(due, std::pair{key, m_channels[i].id});
        // The timer is restarted only when this entry is the earliest; the wait is capped at
        // m_checkMs, e.g. due in 90 s with m_checkMs 60000 waits 60 s, and escalate then sets the
        // rest.
        if (due <= m_due.begin()->first) m_dueTimer.start(int(std::clamp<qint64>(due - nowMs, 0, m_checkMs)));
    }
}

// What the centre tells as news the channels hear too (its rules of maintenance and
// acknowledgement decide, once).
void alertDispatcher::told(int index)
{
    const eventRecord& e = m_center.events()[size_t(index)];
    ++m_steps;
    known& k = m_known[keyOf(e)];
    // The count is raised before offerOpened so phaseOf reads the new one: a first telling goes
    // from 0 to 1 and is phase "opened 1".
    k = {e.id, e.ackBy, e.ackAt, k.tellings + 1};
    offerOpened(e);
}

void alertDispatcher::offerOpened(const eventRecord& e)
{
    const qint64 nowMs = now().toMSecsSinceEpoch();
    for (size_t i = 0; i < m_channels.size(); ++i) {
        if (!chosen(i, e)) continue;
        if (m_channels[i].afterMinutes == 0) {
            tell(i, alertChange::opened, e);
            continue;
        }
        const qint64 due = e.opened.toMSecsSinceEpoch() + qint64(m_channels[i].afterMinutes) * 60000;
        // A due time already passed is kept too; the clamp below then starts the timer at 0.
        m_due.emplace(due, std::pair{keyOf(e), m_channels[i].id});
        if (due <= m_due.begin()->first) m_dueTimer.start(int(std::clamp<qint64>(due - nowMs, 0, m_checkMs)));
    }
}

void alertDispatcher::handOver(const QSet<QString>& hosts)
{
    if (hosts.isEmpty()) return;
    for (auto it = m_known.begin(); it != m_known.end();) {
        ++m_steps;
        if (!hosts.contains(it.key().section(QChar(0x1f), 0, 0))) {
            ++it;
            continue;
        }
        // Dropping the key from every channel and from m_known makes changed() ignore the clear
        // that follows as the room leaves.
        for (QSet<QString>& told : m_told) told.remove(it.key());
        it = m_known.erase(it);
    }
}

void alertDispatcher::changed(int index)
{
    const eventRecord& e = m_center.events()[size_t(index)];
    ++m_steps;
    const auto it = m_known.find(keyOf(e));
    // Problems never known, handed over or already cleared here are ignored.
    if (it == m_known.end()) return;
    const QString key = it.key();
    if (!e.isOpen()) {
        for (size_t i = 0; i < m_channels.size(); ++i)
            if (m_told[i].remove(key) && m_channels[i].clears) tell(i, alertChange::cleared, e);
        m_known.erase(it);
        return;
    }
    // Only a change of who acknowledged or when is news; other edits to an open problem tell
    // nothing.
    if (e.ackBy == it->ackBy && e.ackAt == it->ackAt) return;
    it->ackBy = e.ackBy;
    it->ackAt = e.ackAt;
    for (size_t i = 0; i < m_channels.size(); ++i)
        if (m_told[i].contains(key)) tell(i, alertChange::acknowledged, e);
}

void alertDispatcher::tell(size_t i, alertChange::change what, const eventRecord& told)
{
    eventRecord named;
    // Named by the poller serving the room now, one taken over from another included.
    if (!m_pollerName.isEmpty() && told.poller != m_pollerName && !told.isProgramEvent()) {
        named = told;
        named.poller = m_pollerName;
    }
    const eventRecord& e = named.poller.isEmpty() ? told : named;
    const QString key = keyOf(e);
    // Marked told at gathering time, before flush sends it, so a clear in the same window finds
    // it.
    if (what == alertChange::opened) m_told[i].insert(key);
    // A problem told once per message, as it stands at its end: opened and acknowledged
    // within the gathering is one problem acknowledged, opened and cleared one cleared.
    const auto at = m_gatheredAt[i].constFind(key);
    // Already gathered: the newer record replaces the older, and the change becomes cleared only
    // on a clear; any other later change keeps the earlier kind. Its phase is worked out again, so
    // the id follows the final state.
    if (at != m_gatheredAt[i].constEnd()) {
        alertChange& c = m_gathered[i][size_t(*at)];
        c.e = e;
        if (what == alertChange::cleared) c.what = what;
        m_gatheredPhases[i][size_t(*at)] = phaseOf(c.what, e, key);
        return;
    }
    m_gatheredAt[i].insert(key, qsizetype(m_gathered[i].size()));
    m_gathered[i].push_back({what, e});
    m_gatheredPhases[i].push_back(phaseOf(what, e, key));
    // Started only by the first change, so later changes do not stretch the window.
    if (!m_gatherTimer.isActive()) m_gatherTimer.start(m_gatherMs);
}

void alertDispatcher::flush()
{
    m_gatherTimer.stop();
    const outageRule rule = outageRule::of(m_center.settings());
    for (size_t i = 0; i < m_gathered.size(); ++i) {
        if (m_gathered[i].empty()) continue;
        const std::vector<alertChange> changes = std::exchange(m_gathered[i], {});
        m_gatheredAt[i].clear();
        m_steps += qint64(changes.size());
        const alertBody b = alertMessage::build(m_channels[i], changes, &rule, now());
        // The phases are taken with the changes, leaving the three vectors empty and aligned for
        // the next window.
        m_deliveries[i]->enqueue(b.what, b.body, messageId(m_channels[i].id, std::exchange(m_gatheredPhases[i], {})));
    }
}

QByteArray alertDispatcher::phaseOf(alertChange::change what, const eventRecord& e, const QString& key) const
{
    QByteArray p = key.toUtf8() + '\x1f';
    switch (what) {
    // The telling count makes a problem told again a new message; an acknowledgement carries who
    // and when, so each one differs; a clear happens once per problem.
    case alertChange::opened: return p + "opened " + QByteArray::number(m_known.value(key).tellings);
    case alertChange::cleared: return p + "cleared";
    case alertChange::acknowledged:
        return p + "acknowledged " + e.ackBy.toUtf8() + ' ' + QByteArray::number(e.ackAt.toMSecsSinceEpoch());
    }
    return p;
}

QByteArray alertDispatcher::messageId(qint64 channelId, std::vector<QByteArray> phases)
{
    // Sorted so the same news gathered in any order gives the same id.
    std::sort(phases.begin(), phases.end());
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArray::number(channelId));
    for (const QByteArray& p : phases) {
        h.addData(QByteArrayView("\x1e", 1));
        h.addData(p);
    }
    // The id is "msg_" and 32 hex digits, the first 16 bytes of the SHA-256.
    return "msg_" + h.result().left(16).toHex();
}

void alertDispatcher::escalate()
{
    const qint64 nowMs = now().toMSecsSinceEpoch();
    std::vector<std::pair<qint64, std::pair<QString, qint64>>> later;
    // Every entry due by now is taken; the map's order puts the earliest first.
    while (!m_due.empty() && m_due.begin()->first <= nowMs) {
        const auto [key, channelId] = m_due.begin()->second;
        m_due.erase(m_due.begin());
        ++m_steps;
        const auto k = m_known.find(key);
        // A problem forgotten or acknowledged since it was scheduled is dropped.
        if (k == m_known.end() || !k->ackBy.isEmpty()) continue;
        // Looked up by id again, since the list may have been reread and moved the event.
        const int index = m_center.indexOf(k->id);
        if (index < 0 || !m_center.events()[size_t(index)].isOpen()) continue;
        // In maintenance now: its step waits for the window's end, looked for each minute.
        if (m_center.maintenanceOf(m_center.events()[size_t(index)].host)) {
            later.emplace_back(nowMs + 60000, std::pair{key, channelId});
            continue;
        }
        // Only channels with this id not yet told, so one step tells a channel at most once.
        for (size_t i = 0; i < m_channels.size(); ++i)
            if (m_channels[i].id == channelId && !m_told[i].contains(key))
                tell(i, alertChange::opened, m_center.events()[size_t(index)]);
    }
    // The timer is set again for the next step, capped at m_checkMs so a jumped clock is looked at
    // again.
    if (!m_due.empty()) m_dueTimer.start(int(std::clamp<qint64>(m_due.begin()->first - nowMs, 0, m_checkMs)));
}

void alertDispatcher::sendTest(const alertChannel& c, std::function<void(const alertAnswer&)> answered)
{
    queuedAlert m;
    // A new id each time: a test is never deduplicated against an earlier one.
    m.id = alertSender::newId();
    m.body = alertMessage::test(c, now()).body;
    const alertRequest r = alertSender::request(c, m, now());
    // The CA file is read here on the calling thread and copied into the task.
    const QString ca = m_center.settings().caFile;
    m_testThread.post([this, r, ca, answered = std::move(answered)] {
        // The stop check lets a send in flight end when the test thread stops.
        const alertAnswer a = alertSender::sendNow(r, ca, [this] { return m_testThread.stopping(); });
        // The answer is handed back to run on this object's thread.
        m_testThread.answer(this, [a, answered] { answered(a); });
    });
}
