// The filter over the room list: rows it leaves out are hidden in the grid.
#include "roomlist/vistrelObj.h"

#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/roomGridModel.h"

quint8 vistrelObj::filterQualities(const roomObj& r) const
{
    quint8 has = 0;
    // A problem as the Info column shows it; besides, any room without valid data, which
    // the column may show as work in progress (looking for the device) while every other
    // cell stays empty.
    if (!r.dataIsValid || rowRenderer::infoOf(r).isProblem()) {
        has |= roomFilter::problems;
        if (!m_handled || !m_handled(r.roomFQDN())) has |= roomFilter::unhandled;
    }
    // On or warming, as the Power cell shows it.
    if (r.dataIsValid && r.panlResponding() && r.wevloIsPolling()) {
        const qint32 pw = r.projectorPower();
        if (pw == eLampState::Warm1NoControl || pw == eLampState::Warm2 || pw == eLampState::On)
            has |= roomFilter::powerOn;
    }
    if (m_renderer.updateKnown(r)) has |= roomFilter::update;
    return has;
}

void vistrelObj::handledChanged(const QString& host)
{
    if (!(m_filter.wanted() & roomFilter::unhandled)) return;
    if (host.isEmpty()) return applyFilter();
    const int row = rowOfHost(host);
    if (row >= 1 && size_t(row) <= m_rooms.size()) filterRow(row);
}

bool vistrelObj::isRowShown(int gridRow) const
{
    return gridRow < 1 || size_t(gridRow - 1) >= m_rowHidden.size() || !m_rowHidden[size_t(gridRow - 1)];
}

void vistrelObj::setFilter(const QString& text, quint8 wanted)
{
    m_filter.setText(text);
    m_filter.setWanted(wanted);
    applyFilter();
    emit shownRoomsChanged();
    emit filterChanged();
}

void vistrelObj::setRowHidden(int r, bool hidden)
{
    char& h = m_rowHidden[size_t(r - 1)];
    if (bool(h) == hidden) return;
    h = hidden;
    m_hiddenRows += hidden ? 1 : -1;
    if (m_grid) m_grid->setRowHidden(r, hidden);
}

QString vistrelObj::makeRowKey(int r)
{
    roomObj& room = *m_rooms[size_t(r - 1)];
    const int count = std::min(m_grid->Cols(), roomFilter::maxKeyCells);
    if (m_grid->model()->isStale(r)) {
        // Rendered for the key alone: the row keeps no cells until a view shows it. Each
        // cell's text is folded into a buffer kept for the thread, straight from the
        // room's values, and the key copied at its size: one block per row.
        thread_local QString made;
        made.resize(0);
        struct toKey final : cellTextSink {
            QString& key;
            qsizetype cellFrom = 0;
            explicit toKey(QString& k) : key(k) {}
            void restart() override { key.truncate(cellFrom); }
            void append(QStringView t) override { roomFilter::appendKeyText(key, t); }
            void append(QLatin1StringView t) override { roomFilter::appendKeyText(key, t); }
        } sink(made);
        for (int c = 0; c < count; ++c) {
            columnObj& col = *m_columns[size_t(c)];
            sink.cellFrom = made.size();
            if (col.colIsActive()) m_renderer.renderCellText(col.colDiplayDataRule, room, sink);
            roomFilter::endKeyCell(made);
        }
        return made.isEmpty() ? QStringLiteral("") : QString(made.constData(), made.size());
    }
    QString cells[roomFilter::maxKeyCells];
    for (int c = 0; c < count; ++c) cells[c] = m_grid->cell(r, c).text;
    return roomFilter::keyOf(cells, count);
}

QString vistrelObj::filterKeyOfHost(const QString& host)
{
    const int r = rowOfHost(host);
    if (r < 1 || size_t(r) > m_rooms.size()) return {};
    if (!m_grid || r >= m_grid->Rows()) {
        // No grid, or a room told as it joins before its row is there: the cells every
        // list has, its name and its host.
        const QString cells[] = {QString::fromLatin1(m_rooms[size_t(r - 1)]->roomName()), host};
        return roomFilter::keyOf(cells, 2);
    }
    if (m_filterKeys.size() == m_rooms.size() && !m_filterKeys[size_t(r - 1)].isNull())
        return m_filterKeys[size_t(r - 1)];
    return makeRowKey(r);
}

bool vistrelObj::rowPassesFilter(int r)
{
    roomObj& room = *m_rooms[size_t(r - 1)];
    if (!m_filter.hasWords()) return m_filter.shows({}, filterQualities(room));
    QString& key = m_filterKeys[size_t(r - 1)];
    if (key.isNull() && m_grid) key = makeRowKey(r);
    return m_filter.shows(key, m_filter.wanted() ? filterQualities(room) : 0);
}

void vistrelObj::filterRow(int r)
{
    const size_t n = m_rooms.size();
    if (r < 1 || size_t(r) > n) return;
    if (m_rowHidden.size() + 1 == n && size_t(r) == n) {
        // A room appended: the rows above keep their verdicts.
        m_rowHidden.push_back(0);
        m_filterKeys.emplace_back();
        if (m_grid) m_grid->setRowHidden(r, false);
    }
    if (m_rowHidden.size() != n || m_filterKeys.size() != n) return applyFilter();
    if (!m_filter.isSet()) return;
    const int before = m_hiddenRows;
    setRowHidden(r, !rowPassesFilter(r));
    if (m_hiddenRows != before) emit shownRoomsChanged();
}

void vistrelObj::applyFilter()
{
    const size_t n = m_rooms.size();
    if (m_filterKeys.size() != n) m_filterKeys.assign(n, QString());
    if (m_rowHidden.size() != n) {
        // Rows came or went: what the grid hides is set again for every row below.
        m_rowHidden.assign(n, 0);
        m_hiddenRows = 0;
        if (m_grid)
            for (int r = 1; r <= int(n); ++r) m_grid->setRowHidden(r, false);
    }
    const int before = m_hiddenRows;
    std::vector<int> changed;
    for (int r = 1; r <= int(n); ++r) {
        const bool hide = m_filter.isSet() && !rowPassesFilter(r);
        if (bool(m_rowHidden[size_t(r - 1)]) != hide) changed.push_back(r);
    }
    // Many rows at once: the view lays itself out once at the end, not after each row.
    const bool hold = m_grid && changed.size() > 256;
    if (hold) m_grid->holdRowVisibility(true);
    for (int r : changed) setRowHidden(r, !m_rowHidden[size_t(r - 1)]);
    // An operator's gesture shows its rows at once; a room's own update (filterRow) waits
    // for the others of its turn of the event loop.
    if (m_grid) m_grid->applyRowVisibility();
    if (hold) m_grid->holdRowVisibility(false);
    if (m_hiddenRows != before) emit shownRoomsChanged();
}
