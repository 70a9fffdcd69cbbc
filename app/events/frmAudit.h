#pragma once
// View > Audit...: the audit trail of who did what to which rooms and how it ended, the
// newest first, filtered by user, by a part of the rooms and by time, and saved as CSV
// ("Save CSV...", its cells escaped as the usage export's are). The lines are read off the
// window's thread (the events' store's, or the team database's); the window shows them
// when they come, and its title names where they come from. It shows a page of lines at a
// time (as many as a read holds); Older and Newer bring the pages beside it, each a read of
// its own past the page's last or first line, under the filter of the lines shown.
#include "records/auditRecord.h"

#include <QDialog>

#include <vector>

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class auditReader;

class frmAudit : public QDialog {
    Q_OBJECT
public:
    // store: where the lines are read (this computer's events file, or a team's database).
    frmAudit(auditReader& store, QWidget* parent = nullptr);

    // A cell, and its tip, shows at most this many characters of a text (shown() and the
    // CSV hold it whole): a line's 100 KB of rooms laid out at each paint would hold the
    // window most of a second.
    static constexpr int maxCellChars = 1000;

    // Reads the newest lines the filter asks for (the window opens with every line of the
    // last thirty days).
    void refresh();
    // The page of lines older (newer) than those shown.
    void older();
    void newer();
    // The lines shown as CSV text, a header line first.
    QByteArray csv() const;
    const std::vector<auditEntry>& shown() const { return m_shown; }

    QLineEdit* txtUser;
    QLineEdit* txtRoom;
    QDateTimeEdit* dtFrom;
    QDateTimeEdit* dtTo;
    QPushButton* btnShow;
    QPushButton* btnSave;
    QPushButton* btnOlder;
    QPushButton* btnNewer;
    QTableWidget* tblAudit;
    QLabel* lblStatus;

signals:
    // The lines asked for last are shown (error "" when they could be read).
    void shownChanged(const QString& error);

private:
    void pagePast(bool newer);
    void ask(const auditQuery& q);
    void showLines(const std::vector<auditEntry>& lines, bool more, const auditQuery& q, const QString& error);
    void save();

    auditReader& m_store;
    std::vector<auditEntry> m_shown;
    auditQuery m_filter; // that of the lines shown
    int m_asked = 0;
};
