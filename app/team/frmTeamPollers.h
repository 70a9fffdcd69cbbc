#pragma once
// File > Team Pollers...: the site's pollers. In a team whose pollers beat in the team's
// database, as the database tells them: each one alive or lost, whether it reaches the
// broker, the rooms the assignment gives it and its last beat, followed while the window is
// open; the assignment alone moves rooms. Otherwise as this console sees them, each with the
// rooms its roster names that it serves here, that no poller serves here yet, and that
// another poller serves. Accepting a poller pins every room it names to it
// (console/roomAssignments.h): its states are taken for them and their commands and new
// passwords go to it. Moving rooms another poller serves asks first.
#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class teamConsole;

class frmTeamPollers : public QDialog {
    Q_OBJECT
public:
    frmTeamPollers(teamConsole& team, QWidget* parent = nullptr);

    QTableWidget* tblPollers = nullptr;
    QPushButton* cmdAccept = nullptr;

private:
    void fill();
    void fillFromDatabase();
    void acceptSelected();

    teamConsole& m_team;
    QLabel* m_note = nullptr;
};
