// A console with the team's database edits its site's shared room list with the program's
// own commands: Edit > Add Room (one room or an address range), Edit > Delete Room, the
// rooms' logging level, File > Import into Team... and Actions > Enter UserID/Password. Each
// goes to the database in the login's name (history/pgTeamRecords.h) and, taken, is a line
// of the team's audit trail; every console hears of it there and shows the list as it
// stands (console/teamRoomList.cpp). A login the database lets only read the list finds
// these commands disabled, and is told so in words if it reaches one.
#include "app/window/frmVistrel.h"

#include "app/events/vistrelEvents.h"
#include "app/window/addressRange.h"
#include "console/teamConsole.h"
#include "events/eventCenter.h"
#include "history/pgTeamRecords.h"
#include "platform/widgets/fileDialogs.h"
#include "platform/messageBox.h"
#include "room/VistrelCommon.h"
#include "roomlist/vistrelObj.h"
#include "team/roomSecret.h"

#include <QPointer>
#include <QSet>
#include <QStatusBar>

using platform::messageBox;

// The team's records object is found among the team console's children by its object name. It is
// returned only when it reads the room list, so a records object made without roomList counts as
// no list. The result is null outside a team.
pgTeamRecords* frmVistrel::teamList() const
{
    auto* records = m_team ? m_team->findChild<pgTeamRecords*>(QStringLiteral("teamRecords")) : nullptr;
    return records && records->readsRoomList() ? records : nullptr;
}

// Edits are allowed only when a list is read and the database lets the login change rooms.
bool frmVistrel::teamListEditable() const { return teamList() && teamList()->mayChangeRooms(); }

// Returns false when an edit may go ahead. Otherwise it shows why and returns true, so each
// command starts with "if (teamListRefused()) return" and may then call teamList() without a null
// check.
bool frmVistrel::teamListRefused()
{
    pgTeamRecords* records = teamList();
    // The rooms must also have been read at least once, so that an add or an import is compared
    // with the stored list and not with an empty one.
    if (records && records->mayChangeRooms() && records->roomsKnown()) return false;
    // The reasons are checked in order: no list; a list not read yet, with roomsProblem's text
    // when there is one; then a login that may only read, named by author().
    const QString why =
        !records ? QStringLiteral("This console has no team database: the team's rooms are its pollers' lists.")
        : !records->roomsKnown()
            ? (records->roomsProblem().isEmpty()
                   ? QStringLiteral("The team's room list has not been read from its database yet; try again in a "
                                    "moment.")
                   : "The team's room list cannot be read from its database: " + records->roomsProblem())
            : QStringLiteral("The login %1 may only read the team's room list: an operator's login of the site "
                             "changes it.")
                  .arg(records->author());
    messageBox().show(this, why, QStringLiteral("Team Room List"), platform::mbOKOnly | platform::mbExclamation);
    return true;
}

void frmVistrel::useTeamList(pgTeamRecords& records)
{
    // Each read of the list is passed to the console as host and level pairs. The menus are then
    // refreshed, since the read can change roomsKnown and the login's right.
    connect(&records, &pgTeamRecords::roomsRead, this, [this](const std::vector<sharedRoom>& rooms) {
        QList<roomListEntry> listed;
        listed.reserve(qsizetype(rooms.size()));
        for (const sharedRoom& r : rooms) listed.append({r.host, r.level});
        if (m_team) m_team->useSharedList(listed);
        showTeamMode();
    });
    // A change of reach can change what the list allows, so the menus and buttons follow it.
    connect(&records, &pgTeamRecords::reachChanged, this, [this] { showTeamMode(); });
    connect(&records, &pgTeamRecords::roomsWritten, this,
            [this](const QString& action, const QStringList& hosts, const QString& outcome) {
                // Each change the database took becomes a line of the audit trail with its hosts,
                // and shows in the status bar for ten seconds.
                if (m_events) m_events->center().audit(action, hosts, outcome);
                statusBar()->showMessage(action + ": " + outcome, 10000);
            });
    // The rooms' secrets, while the list is in force: sealed here for every poller of the site.
    QPointer<pgTeamRecords> to(&records);
    m_team->setSecretsSink([to](const QString& host, const QString& uid, const QString& pwd) {
        if (!to) return QStringLiteral("The team's database is not open: nothing was sealed.");
        // The callback seals uid and pwd to whatever key and context sealSecrets hands it, and
        // passes on roomSecret's reason when sealing fails.
        to->sealSecrets(host, [uid, pwd](const QByteArray& key, const QByteArray& context, QString& why) {
            return roomSecret::seal(key, context, uid, pwd, why);
        });
        return QString();
    });
}

void frmVistrel::addRoomsToTeam(const QString& answer)
{
    if (teamListRefused()) return;
    // The hosts already stored, so that duplicates can be found.
    const std::vector<sharedRoom>& listed = teamList()->rooms();
    QSet<QString> have;
    have.reserve(qsizetype(listed.size()));
    for (const sharedRoom& r : listed) have.insert(r.host);
    std::vector<sharedRoom> rooms;
    const addressRange range = parseAddressRange(answer);
    if (range.ok) {
        // Hosts the list holds are passed by without a message, as on the desktop.
        for (int n = range.first; n <= range.last; ++n)
            if (const QString host = range.prefix + QString::number(n); !have.contains(host))
                rooms.push_back({host, QString(), 0, QString(), 0});
    } else if (have.contains(answer)) {
        // A single host that is already listed, or that is no valid host, is refused with a
        // message, whereas a range skips its listed hosts silently.
        messageBox().show(this, "This entry already exists", "Duplicate Room",
                          platform::mbOKOnly | platform::mbCritical);
        return;
    } else if (!isValidRoomHost(answer)) {
        messageBox().show(this, "\"" + answer + "\" is not a host name or address", "Invalid Room",
                          platform::mbOKOnly | platform::mbCritical);
        return;
    } else {
        rooms.push_back({answer, QString(), 0, QString(), 0});
    }
    // A range whose hosts are all listed leaves rooms empty, and nothing is sent to the database.
    if (!rooms.empty()) teamList()->addRooms(std::move(rooms));
}

void frmVistrel::removeRoomsFromTeam()
{
    if (teamListRefused()) return;
    const QStringList hosts = m_vistrel->selectedHosts();
    // The hosts selected in the grid are removed; with no selection nothing is sent.
    if (!hosts.isEmpty()) teamList()->removeRooms(hosts);
}

void frmVistrel::setTeamLogging(int level)
{
    if (teamListRefused()) return;
    const QStringList selected = m_vistrel->selectedHosts();
    // Each stored room that is selected is copied whole and only its level is changed, so its
    // other fields go back as stored. A selected host that the stored list lacks is left out.
    const QSet<QString> chosen(selected.cbegin(), selected.cend());
    std::vector<sharedRoom> rooms;
    for (const sharedRoom& r : teamList()->rooms())
        if (chosen.contains(r.host)) {
            rooms.push_back(r);
            rooms.back().level = level;
        }
    if (!rooms.empty()) teamList()->changeRooms(std::move(rooms));
}

void frmVistrel::importIntoTeam()
{
    if (teamListRefused()) return;
    const QString path = platform::fileDialogs().openFile(this, "Import into Team", appDir,
                                                          "Managed Room List (*.mrl)|*.mrl", ".mrl", QString());
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty()) return;
    const roomListReadResult file = readRoomListFile(path);
    if (!file.opened) {
        messageBox().show(this, "There was an error reading the room file " + path + ". " + file.error,
                          "File Read Error", platform::mbOKOnly | platform::mbCritical);
        return;
    }
    pgTeamRecords* records = teamList();
    // The plan compares the stored rooms with the file's. It sorts them into rooms added, rooms
    // whose logging level changes and rooms left alone, and keeps the lines that are no room.
    const pgRoomList::importPlan plan = pgRoomList::planImport(records->rooms(), file);
    QString summary = QStringLiteral("Importing %1 into the team's room list of the site %2:\r\n\r\n"
                                     "%3 rooms added\r\n%4 rooms changed (their logging level)\r\n"
                                     "%5 rooms left as they are\r\n")
                          .arg(path, m_team->settings().site)
                          .arg(plan.added.size())
                          .arg(plan.changed.size())
                          .arg(plan.left.size());
    // At most three bad lines are quoted. For example, five bad lines a to e read "5 lines that
    // are no room, left out (a; b; c; ...)".
    if (!plan.badLines.isEmpty())
        summary += QStringLiteral("%1 lines that are no room, left out (%2)\r\n")
                       .arg(plan.badLines.size())
                       .arg(plan.badLines.mid(0, 3).join(QStringLiteral("; ")) +
                            (plan.badLines.size() > 3 ? QStringLiteral("; ...") : QString()));
    summary += QStringLiteral("\r\nThe team's rooms that the file does not hold stay in the list.");
    // When the plan holds nothing to do, the summary is shown for information only and nothing is
    // sent.
    if (plan.empty()) {
        messageBox().show(this, summary + QStringLiteral("\r\n\r\nThere is nothing to import."), "Import into Team",
                          platform::mbOKOnly | platform::mbInformation);
        return;
    }
    if (messageBox().show(this, summary + QStringLiteral("\r\n\r\nImport?"), "Import into Team",
                          platform::mbYesNo | platform::mbQuestion) != platform::mbrYes)
        return;
    // The records pointer taken before the dialogs is used here.
    records->importRooms(plan, path);
}
