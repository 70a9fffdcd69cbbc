/*
 * Lists the site's pollers in a table that fill lays out one of two ways, chosen again on every
 * fill. When the team console follows the database's assignment, the rows come from sitePollers
 * and the accept button is hidden. Otherwise the rows come from pollerClaims, with room counts per
 * poller. The table is filled on construction, on each assignmentChanged signal and after an
 * accept. Accepting reads the chosen row's poller name and its "Served by another" count back from
 * the table's cells, asks first when that count is above zero, then calls acceptPoller.
 */
#include "app/team/frmTeamPollers.h"

#include "console/teamConsole.h"
#include "platform/messageBox.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

frmTeamPollers::frmTeamPollers(teamConsole& team, QWidget* parent) : QDialog(parent), m_team(team)
{
    setWindowTitle(QStringLiteral("Team Pollers"));
    setObjectName(QStringLiteral("frmTeamPollers"));
    auto* layout = new QVBoxLayout(this);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("lblPollersNote"));
    m_note->setWordWrap(true);
    layout->addWidget(m_note);
    tblPollers = new QTableWidget(this);
    tblPollers->setObjectName(QStringLiteral("tblPollers"));
    tblPollers->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblPollers->setSelectionMode(QAbstractItemView::SingleSelection);
    tblPollers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPollers->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tblPollers);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    cmdAccept = buttons->addButton(QStringLiteral("&Accept for Its Rooms"), QDialogButtonBox::ActionRole);
    cmdAccept->setObjectName(QStringLiteral("cmdAccept"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(cmdAccept, &QPushButton::clicked, this, &frmTeamPollers::acceptSelected);
    // Each assignment change refills the table while the dialog is open, and the mode check in
    // fill runs again, so the columns and the button can switch with it.
    connect(&m_team, &teamConsole::assignmentChanged, this, &frmTeamPollers::fill);
    fill();
}

void frmTeamPollers::fill()
{
    if (m_team.followsAssignment()) return fillFromDatabase();
    m_note->setText(QStringLiteral("A room is served on this console only by the poller you accepted for it: its "
                                   "state is shown, and its commands and new passwords go to that poller. Another "
                                   "poller that names the room is not heard."));
    tblPollers->setColumnCount(5);
    tblPollers->setHorizontalHeaderLabels({QStringLiteral("Poller"), QStringLiteral("Online"),
                                           QStringLiteral("Serves here"), QStringLiteral("Not served here"),
                                           QStringLiteral("Served by another")});
    // fillFromDatabase hides this button, so it has to be shown again here, or a refill after the
    // console stops following the assignment would leave it hidden.
    cmdAccept->setVisible(true);
    const QList<teamConsole::pollerClaim> claims = m_team.pollerClaims();
    // setRowCount grows or trims the table to the number of claims, and setItem replaces each
    // cell's item, so a refill leaves no rows from the last one.
    tblPollers->setRowCount(int(claims.size()));
    for (int r = 0; r < claims.size(); ++r) {
        const teamConsole::pollerClaim& c = claims[r];
        // acceptSelected depends on this column order: column 0 holds the poller's name and column
        // 4 the count of rooms another poller serves.
        const QStringList cells{c.poller, c.online ? QStringLiteral("Yes") : QStringLiteral("No"),
                                QString::number(c.serves), QString::number(c.unassigned), QString::number(c.ofOthers)};
        for (int k = 0; k < cells.size(); ++k) tblPollers->setItem(r, k, new QTableWidgetItem(cells[k]));
    }
}

void frmTeamPollers::fillFromDatabase()
{
    m_note->setText(QStringLiteral("The team's database says which poller serves each room: a poller whose beat "
                                   "stopped for longer than the site's failover delay is lost, and its rooms are "
                                   "taken over by the others; they come back to it gradually once it beats again."));
    cmdAccept->setVisible(false);
    tblPollers->setColumnCount(5);
    tblPollers->setHorizontalHeaderLabels({QStringLiteral("Poller"), QStringLiteral("State"),
                                           QStringLiteral("Reaches the broker"), QStringLiteral("Rooms"),
                                           QStringLiteral("Last beat")});
    const QList<siteAssignment::poller> pollers = m_team.sitePollers();
    tblPollers->setRowCount(int(pollers.size()));
    for (int r = 0; r < pollers.size(); ++r) {
        const siteAssignment::poller& p = pollers[r];
        const QStringList cells{p.id, p.alive ? QStringLiteral("Alive") : QStringLiteral("Lost"),
                                p.brokerUp ? QStringLiteral("Yes") : QStringLiteral("No"), QString::number(p.rooms),
                                p.beat.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
        for (int k = 0; k < cells.size(); ++k) tblPollers->setItem(r, k, new QTableWidgetItem(cells[k]));
    }
}

void frmTeamPollers::acceptSelected()
{
    const int row = tblPollers->currentRow();
    // Nothing is done when no row is current (currentRow gives -1) or the row has no first cell.
    if (row < 0 || !tblPollers->item(row, 0)) return;
    const QString poller = tblPollers->item(row, 0)->text();
    // The count is read back from the cell's text. For example, a row "p2 | Yes | 3 | 1 | 2" gives
    // ofOthers 2, and the question reads "2 rooms another poller serves on this console move to
    // p2". A cell that is no number gives 0 and no question is asked.
    const qint32 ofOthers = tblPollers->item(row, 4)->text().toInt();
    if (ofOthers > 0 &&
        platform::messageBox().show(this,
                                    QStringLiteral("%1 rooms another poller serves on this console move to %2: their "
                                                   "states are taken from %2, and their commands and new passwords "
                                                   "go to %2. Move them?")
                                        .arg(ofOthers)
                                        .arg(poller),
                                    windowTitle(), platform::mbYesNo | platform::mbExclamation) != platform::mbrYes)
        return;
    m_team.acceptPoller(poller);
    // The table is filled again so that it shows the claims as they stand after the accept.
    fill();
}
