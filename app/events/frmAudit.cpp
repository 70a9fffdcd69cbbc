/*
 * Shows the audit trail in a table and pages through it. refresh() builds a query from the filter
 * fields; older() and newer() copy the filter of the lines shown and add the edge line's time and
 * id as the place to read past. ask() numbers each query and passes it to the reader; the answer
 * reaches showLines() only while it is the latest. showLines() keeps the lines, and their filter
 * without that place, for the next page and for csv(), and turns the paging buttons on from the
 * reader's "more" flag.
 */
#include "app/events/frmAudit.h"

#include "app/window/exportFile.h"
#include "app/window/screenFit.h"
#include "events/eventKinds.h"
#include "roomlist/view/usageReport.h"

#include <algorithm>

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const char* const headers[] = {"When", "User", "Action", "Rooms", "Outcome"};
QString stamp(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }
// A text as a cell shows it: on one line, cut at a character's edge with an ellipsis.
QString cellText(const QString& text)
{
    // A text of at most maxCellChars is only put on one line. A longer one keeps maxCellChars - 1
    // characters plus the ellipsis: 1500 characters give 999 and "…", 1000 in all.
    if (text.size() <= frmAudit::maxCellChars) return eventKinds::oneLine(text);
    qsizetype n = frmAudit::maxCellChars - 1;
    // When the last kept unit (index 997 for 998 units) is the first half of a surrogate pair,
    // cutting after it would leave half a character, so it goes too and the cell ends with 997
    // units and the ellipsis.
    if (text[n - 1].isHighSurrogate()) --n;
    return eventKinds::oneLine(text.left(n)) + QChar(0x2026);
}
} // namespace

frmAudit::frmAudit(auditReader& store, QWidget* parent) : QDialog(parent), m_store(store)
{
    setObjectName(QStringLiteral("frmAudit"));
    setWindowTitle(QStringLiteral("Audit: ") + store.auditSourceName());
    txtUser = new QLineEdit(this);
    txtUser->setObjectName(QStringLiteral("txtUser"));
    txtUser->setPlaceholderText(QStringLiteral("every user"));
    txtRoom = new QLineEdit(this);
    txtRoom->setObjectName(QStringLiteral("txtRoom"));
    txtRoom->setPlaceholderText(QStringLiteral("every room"));
    const QDateTime now = QDateTime::currentDateTime();
    dtFrom = new QDateTimeEdit(now.addDays(-30), this);
    dtFrom->setObjectName(QStringLiteral("dtFrom"));
    // The end is a day ahead, so lines written while the dialog stays open still fall inside the
    // range when Show is pressed again.
    dtTo = new QDateTimeEdit(now.addDays(1), this);
    dtTo->setObjectName(QStringLiteral("dtTo"));
    for (QDateTimeEdit* d : {dtFrom, dtTo}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm"));
        d->setCalendarPopup(true);
    }
    btnShow = new QPushButton(QStringLiteral("&Show"), this);
    btnShow->setObjectName(QStringLiteral("btnShow"));
    btnShow->setDefault(true);
    btnSave = new QPushButton(QStringLiteral("Save &CSV..."), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    tblAudit = new QTableWidget(0, int(std::size(headers)), this);
    tblAudit->setObjectName(QStringLiteral("tblAudit"));
    QStringList names;
    for (const char* h : headers) names << QString::fromLatin1(h);
    tblAudit->setHorizontalHeaderLabels(names);
    tblAudit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblAudit->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblAudit->setWordWrap(false);
    tblAudit->verticalHeader()->hide();
    tblAudit->horizontalHeader()->setStretchLastSection(true);
    // Widths from the font: a time whole, a login, an action's usual words; the rooms and
    // the outcome share the rest (their tips hold them whole).
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // The widest digit form of the time format, with 16 pixels of margin, so a time is never cut.
    const int stampWidth = fontMetrics().horizontalAdvance(QStringLiteral("8888-88-88 88:88:88")) + 16;
    tblAudit->setColumnWidth(0, stampWidth);
    tblAudit->setColumnWidth(1, digit * 16);
    tblAudit->setColumnWidth(2, digit * 30);
    tblAudit->setColumnWidth(3, digit * 24);
    btnNewer = new QPushButton(QStringLiteral("&Newer"), this);
    btnNewer->setObjectName(QStringLiteral("btnNewer"));
    btnOlder = new QPushButton(QStringLiteral("&Older"), this);
    btnOlder->setObjectName(QStringLiteral("btnOlder"));
    // Paging stays off until a page has been shown, because there is no edge line to read past
    // yet.
    btnNewer->setEnabled(false);
    btnOlder->setEnabled(false);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&User:"), txtUser);
    form->addRow(QStringLiteral("&Room:"), txtRoom);
    auto* times = new QHBoxLayout;
    times->addWidget(dtFrom);
    times->addWidget(new QLabel(QStringLiteral("to"), this));
    times->addWidget(dtTo);
    times->addStretch(1);
    times->addWidget(btnShow);
    // A row of several fields: its label's key reaches the first.
    auto* lblFrom = new QLabel(QStringLiteral("&From:"), this);
    lblFrom->setBuddy(dtFrom);
    form->addRow(lblFrom, times);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(btnSave, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(tblAudit, 1);
    auto* pages = new QHBoxLayout;
    pages->addWidget(lblStatus, 1);
    pages->addWidget(btnNewer);
    pages->addWidget(btnOlder);
    layout->addLayout(pages);
    layout->addWidget(buttons);
    // Wide enough for the four sized columns plus room for the outcome, and never under 860: with
    // a 7-pixel digit and a 150-pixel time column this gives 150 + 7 × 94 + 40 = 848, so 860.
    fitToScreen(this, QSize(std::max(860, stampWidth + digit * (16 + 30 + 24 + 24) + 40), 480),
                parent ? parent->window() : nullptr);

    connect(btnShow, &QPushButton::clicked, this, &frmAudit::refresh);
    connect(btnSave, &QPushButton::clicked, this, &frmAudit::save);
    connect(btnOlder, &QPushButton::clicked, this, &frmAudit::older);
    connect(btnNewer, &QPushButton::clicked, this, &frmAudit::newer);
    refresh();
}

void frmAudit::refresh()
{
    auditQuery q;
    q.author = txtUser->text().trimmed();
    q.room = txtRoom->text().trimmed();
    q.fromMs = dtFrom->dateTime().toMSecsSinceEpoch();
    // No edge line is set here, so the read starts from the newest lines the filter allows.
    q.toMs = dtTo->dateTime().toMSecsSinceEpoch();
    ask(q);
}

void frmAudit::older() { pagePast(false); }

void frmAudit::newer() { pagePast(true); }

void frmAudit::pagePast(bool newer)
{
    // An empty page has no edge line to page from.
    if (m_shown.empty()) return;
    const auditEntry& edge = newer ? m_shown.front() : m_shown.back();
    // The filter of the lines shown, not the fields: edits not yet applied with Show do not change
    // what Older and Newer page through.
    auditQuery q = m_filter;
    // The edge line's time and id together mark where the read resumes; Newer starts from the
    // first line shown, Older from the last.
    q.pastMs = edge.at.toMSecsSinceEpoch();
    q.pastId = edge.id;
    q.newer = newer;
    ask(q);
}

void frmAudit::ask(const auditQuery& q)
{
    // Each question gets a new number, and the callback captures it, so only the answer to the
    // latest question is used.
    const int asked = ++m_asked;
    lblStatus->setText(QStringLiteral("Reading..."));
    m_store.readAudit(q, this, [this, asked, q](const std::vector<auditEntry>& lines, bool more, const QString& error) {
        if (asked != m_asked) return; // an answer overtaken by a newer question is dropped
        // A Newer read that finds nothing beyond it would give a short page; the newest page is
        // read again from the top instead, so it is full and Newer ends up off.
        if (error.isEmpty() && q.newer && !more) {
            // The newest lines are reached: the page is theirs, whole.
            auditQuery newest = q;
            newest.pastMs = newest.pastId = 0;
            newest.newer = false;
            ask(newest);
            return;
        }
        // Errors are shown too, with the paging buttons off.
        showLines(lines, more, q, error);
    });
}

void frmAudit::showLines(const std::vector<auditEntry>& lines, bool more, const auditQuery& q, const QString& error)
{
    m_shown = lines;
    m_filter = q;
    // The kept filter has no edge line, so the next page is read from the lines now shown.
    m_filter.pastMs = m_filter.pastId = 0;
    m_filter.newer = false;
    // Lines past the page in the way it was read, and those it was read from.
    const bool paged = q.pastId > 0;
    // A page read towards newer lines came from older ones, so Older is on whenever it was paged;
    // read towards older lines, Older follows the reader's "more". A first read with more lines
    // gives Older on and Newer off.
    const bool hasOlder = error.isEmpty() && !lines.empty() && (q.newer ? paged : more);
    const bool hasNewer = error.isEmpty() && !lines.empty() && (q.newer ? more : paged);
    btnOlder->setEnabled(hasOlder);
    btnNewer->setEnabled(hasNewer);
    // Repaints are held while every cell is replaced, so the table is drawn once and not for each
    // item.
    tblAudit->setUpdatesEnabled(false);
    tblAudit->setRowCount(int(lines.size()));
    for (int r = 0; r < int(lines.size()); ++r) {
        const auditEntry& e = lines[size_t(r)];
        const QString cells[] = {stamp(e.at), e.author, e.action, e.rooms, e.outcome};
        for (int c = 0; c < int(std::size(cells)); ++c) {
            // The time is short already; the other texts are cut to maxCellChars.
            const QString text = c == 0 ? cells[c] : cellText(cells[c]);
            auto* item = new QTableWidgetItem(text);
            // Only the rooms and the outcome share the stretched width, so only those cells carry
            // a tip, and the tip holds the same cut text.
            if (c >= 3) item->setToolTip(text);
            tblAudit->setItem(r, c, item);
        }
    }
    tblAudit->setUpdatesEnabled(true);
    tblAudit->scrollToTop();
    QString status = !error.isEmpty()    ? error
                     : lines.size() == 1 ? QStringLiteral("1 line")
                                         : QString("%1 lines").arg(lines.size());
    if (hasNewer && hasOlder) status += QStringLiteral("; more with Newer and Older");
    else if (hasNewer) status += QStringLiteral("; more with Newer");
    else if (hasOlder) status += QStringLiteral("; more with Older");
    lblStatus->setText(status);
    emit shownChanged(error);
}

QByteArray frmAudit::csv() const
{
    QString t;
    QStringList head;
    for (const char* h : headers) head << QString::fromLatin1(h);
    t += head.join(u',') + QStringLiteral("\r\n");
    // The CSV is built from the kept lines, so it holds every text whole, never the cut cell text.
    for (const auditEntry& e : m_shown) {
        // Every text may hold what a device or an operator wrote: a cell that would start a
        // formula is kept a text.
        const QString cells[] = {stamp(e.at), e.author, e.action, e.rooms, e.outcome};
        QStringList row;
        // Each cell is put on one line before csvField escapes it.
        for (const QString& c : cells) row << usageReport::csvField(eventKinds::oneLine(c), false, true);
        t += row.join(u',') + QStringLiteral("\r\n");
    }
    // Rows end in CRLF and the text is written as UTF-8.
    return t.toUtf8();
}

void frmAudit::save()
{
    // The dialog opens in the home folder with audit.csv as the name and saves the bytes csv()
    // builds.
    saveExport(this, QStringLiteral("Save Audit as "), QDir::homePath(),
               QStringLiteral("Comma seperated values (*.csv)|*.csv"), QStringLiteral(".csv"),
               QStringLiteral("audit.csv"), csv());
}
