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
    auto* note = new QLabel(QStringLiteral("A room is served on this console only by the poller you accepted for it: "
                                           "its state is shown, and its commands and new passwords go to that "
                                           "poller. Another poller that names the room is not heard."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    tblPollers = new QTableWidget(this);
    tblPollers->setObjectName(QStringLiteral("tblPollers"));
    tblPollers->setColumnCount(5);
    tblPollers->setHorizontalHeaderLabels({QStringLiteral("Poller"), QStringLiteral("Online"),
                                           QStringLiteral("Serves here"), QStringLiteral("Not served here"),
                                           QStringLiteral("Served by another")});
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
    fill();
}

void frmTeamPollers::fill()
{
    const QList<teamConsole::pollerClaim> claims = m_team.pollerClaims();
    tblPollers->setRowCount(int(claims.size()));
    for (int r = 0; r < claims.size(); ++r) {
        const teamConsole::pollerClaim& c = claims[r];
        const QStringList cells{c.poller, c.online ? QStringLiteral("Yes") : QStringLiteral("No"),
                                QString::number(c.serves), QString::number(c.unassigned), QString::number(c.ofOthers)};
        for (int k = 0; k < cells.size(); ++k) tblPollers->setItem(r, k, new QTableWidgetItem(cells[k]));
    }
}

void frmTeamPollers::acceptSelected()
{
    const int row = tblPollers->currentRow();
    if (row < 0 || !tblPollers->item(row, 0)) return;
    const QString poller = tblPollers->item(row, 0)->text();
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
    fill();
}
