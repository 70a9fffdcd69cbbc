// Queries and actions over the selected grid rows, and keeping the selection while rows
// are drawn again.
#include "platform/messageBox.h"
#include "platform/dialogOwner.h"
#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"
#include "room/roomActions.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"

// The selected rows as a 1-based inclusive range, clamped to the rooms that exist. With no grid,
// or with Row and RowSel both 0, lo ends up above hi and loops over the range run zero times. For
// example, Row 5 and RowSel 2 with three rooms give 2 to 3.
std::pair<int, int> vistrelObj::selectedRows() const
{
    if (!m_grid) return {1, 0};
    const int lo = std::max(std::min(m_grid->Row(), m_grid->RowSel()), 1);
    const int hi = std::min(std::max(m_grid->Row(), m_grid->RowSel()), int(m_rooms.size()));
    return {lo, hi};
}

QStringList vistrelObj::selectedHosts() const
{
    QStringList out;
    const auto [lo, hi] = selectedRows();
    // Hidden rows inside the range are included here, unlike in forSelectedRooms.
    for (int row = lo; row <= hi; ++row) out << m_rooms[size_t(row - 1)]->roomFQDN();
    return out;
}

template <class F>
void vistrelObj::forSelectedRooms(F&& f)
{
    if (m_rooms.empty()) return;
    const auto [lo, hi] = selectedRows();
    // Hidden rows are skipped, and f returns false to end the walk early.
    for (int r = lo; r <= hi; ++r)
        if (isRowShown(r) && !f(*m_rooms[size_t(r - 1)])) break;
}

bool vistrelObj::canPerformAction(qint32 action)
{
    // With no rooms, no grid or no selection, no action is possible.
    if (m_rooms.empty() || !m_grid || m_grid->RowSel() == 0) return false;
    const roomAction* act = roomActionFor(action);
    // rule is a member function of roomObj; an action that has no rule is never possible.
    const auto rule = act ? act->rule : nullptr;
    bool result = false;
    forSelectedRooms([&](roomObj& r) {
        if (rule) result = (r.*rule)() || result; // every selected room is asked
        return true;
    });
    return result;
}

qint16 vistrelObj::getMaxInputSelection()
{
    // 8 is both the cap and the answer when nothing is selected; otherwise the result is the
    // smallest maxInput among the shown selected rooms.
    qint16 result = 8;
    if (m_rooms.empty() || !m_grid || m_grid->RowSel() == 0) return result;
    forSelectedRooms([&](roomObj& r) {
        result = std::min(result, r.maxInput());
        return true;
    });
    return result;
}

bool vistrelObj::isProductType(qint32 pt)
{
    if (m_rooms.empty()) return false;
    // With nothing selected, any product type matches; with a selection, every shown selected room
    // must match.
    if (!m_grid || m_grid->RowSel() == 0) return true;
    bool result = true;
    forSelectedRooms([&](roomObj& r) {
        result = result && r.productType() == pt;
        return true;
    });
    return result;
}

void vistrelObj::sendTo(roomObj& room, qint32 code, const QString& text, const QByteArray& data)
{
    // When an action sink is set, it takes the action in place of the room, and the Latin-1 bytes
    // go unused.
    if (m_actionSink) return m_actionSink->action(room, code, text);
    const roomAction* act = roomActionFor(code);
    // A package update's text is the package's path, and stays one.
    if (act && act->data == actionData::packagePath) room.startPackageUpdate(text);
    else room.roomFSM(code, data);
}

void vistrelObj::sendHTTPCmd(qint32 cmdVal, const QString& addlData)
{
    // The text is converted to Latin-1 once here rather than once per room.
    const QByteArray data = addlData.toLatin1();
    const roomAction* act = roomActionFor(cmdVal);
    const bool isPath = act && act->data == actionData::packagePath;
    QStringList hosts;
    forSelectedRooms([&](roomObj& r) {
        hosts << r.roomFQDN();
        // actionSending is emitted before each room's send. actionSent is emitted once after all
        // sends, only if some room received the action, and it carries the text only for a package
        // path.
        emit actionSending(r, cmdVal);
        sendTo(r, cmdVal, addlData, data);
        return true;
    });
    if (!hosts.isEmpty()) emit actionSent(cmdVal, isPath ? addlData : QString(), hosts);
}

void vistrelObj::sendAction(roomObj& room, qint32 cmdVal, const QString& addlData)
{
    sendTo(room, cmdVal, addlData, addlData.toLatin1());
}

void vistrelObj::setUserIdPassword(const QString& uid, const QString& pwd)
{
    const QString problem = applyUserIdPassword(uid, pwd);
    if (!problem.isEmpty())
        apiMsgBox(platform::dialogOwner(), problem, platform::mbOKOnly | platform::mbExclamation,
                  platform::programName);
}

template <class R>
QString vistrelObj::giveCredentials(R&& forRooms, const QString& uid, const QString& pwd)
{
    // A room that could not take or keep the credentials says why; the operator hears it
    // once, not once per selected room.
    QString problem;
    // Through a sink, the walk stops at the first room that reports a problem.
    if (m_actionSink) {
        forRooms([&](roomObj& r) {
            const QString said = m_actionSink->credentials(r, uid, pwd);
            if (problem.isEmpty()) problem = said;
            return problem.isEmpty();
        });
        return problem;
    }
    // One write of the settings file for all the selected rooms.
    platform::settingsBatch gesture;
    // Without a sink, every room is tried and only the first problem is kept.
    forRooms([&](roomObj& r) {
        const QString said = r.setUidPass(uid, pwd);
        if (problem.isEmpty()) problem = said;
        return true;
    });
    // A failed settings write is reported only when no room has already reported a problem.
    if (!platform::flushSettings() && problem.isEmpty()) problem = roomObj::credentialsNotStoredText;
    return problem;
}

QString vistrelObj::applyUserIdPassword(const QString& uid, const QString& pwd)
{
    // Both overloads hand giveCredentials a walker: this one walks the selected rooms, the other
    // calls f on one room.
    return giveCredentials([this](auto&& f) { forSelectedRooms(f); }, uid, pwd);
}

QString vistrelObj::applyUserIdPassword(roomObj& room, const QString& uid, const QString& pwd)
{
    return giveCredentials([&room](auto&& f) { f(room); }, uid, pwd);
}

void vistrelObj::openURL()
{
    forSelectedRooms([](roomObj& r) {
        r.openBrowser();
        return true;
    });
}

void vistrelObj::openConfigUtil()
{
    forSelectedRooms([](roomObj& r) {
        launchConfigUtil(r.roomFQDN());
        return true;
    });
}

void vistrelObj::ViewLog()
{
    const QString folder = LoggingPath();
    // The walk stops at the first log that fails to open.
    forSelectedRooms([&](roomObj& r) { return shellOpen(folder + '/' + r.roomFQDN() + ".log", false); });
}

void vistrelObj::setLoggingLevel(qint16 loglevel)
{
    if (m_rooms.empty()) return;
    forSelectedRooms([&](roomObj& r) {
        r.setLoggingLvl(loglevel);
        return true;
    });
    // The grid is filled again after the logging levels change.
    populateGrid();
}

// Called with true before rows are redrawn and with false afterwards; redraw stays off between the
// two calls.
void vistrelObj::stackCurrentCell(bool save)
{
    if (!m_grid) return;
    if (save) {
        m_grid->setRedraw(false);
        m_savedRow = m_grid->Row();
        m_savedRowSel = m_grid->RowSel();
        return;
    }
    // Row 0 is the header, so Rows()-1 is the last room row, and saved rows beyond it are pulled
    // back to it; for example, 10 becomes 5 when Rows() is 6.
    const int last = m_grid->Rows() - 1;
    m_grid->setRow(std::min(m_savedRow, last));
    m_grid->setCol(0);
    m_grid->setRowSel(std::min(m_savedRowSel, last));
    // The selection spans every column, from column 0 to the last.
    m_grid->setColSel(m_grid->Cols() - 1);
    // Highlight 2 draws selected rows as highlighted only while the grid has focus; highlight 0 is
    // used when no room row is current.
    m_grid->setHighLight(m_grid->Row() >= 1 ? 2 : 0);
    m_grid->setRedraw(true);
}
