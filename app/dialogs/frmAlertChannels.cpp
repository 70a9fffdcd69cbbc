/*
 * Two dialogs over alert channels: frmAlertChannel edits one channel, and frmAlertChannels lists
 * the channels, opens that editor and shows the delivery log of the selected channel. The editor
 * reads its boxes back into a copy of the stored channel. The list shows either the dispatcher's
 * local channels or, when a pgAlertChannels is given, m_teamShown, which each fill rebuilds from
 * the team's list. selected() returns a pointer into whichever vector is shown, so code that
 * refills or reloads that vector works on a copy. Local changes are saved through alertChannels,
 * loaded into the dispatcher and audited; team changes go to pgAlertChannels, whose channelsRead
 * signal refills the list.
 */
#include "app/dialogs/frmAlertChannels.h"

#include "events/alertDispatcher.h"
#include "events/eventCenter.h"
#include "history/pgAlertChannels.h"
#include "platform/messageBox.h"
#include "platform/widgets/modalDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Text for the Rooms column. A hosts choice shows how many hosts are named, so three hosts give "3
// named". A words choice shows the words in quotes, or "every room" when they are blank.
QString roomsOf(const alertChannel& c)
{
    if (c.rooms == maintenanceWindow::choice::hosts) return QString::number(c.hosts.size()) + " named";
    return c.words.trimmed().isEmpty() ? QStringLiteral("every room") : "\"" + c.words + "\"";
}

// One title, used by the list dialog and by the warnings that both dialogs show.
const QString caption = QStringLiteral("Alert channels");

} // namespace

frmAlertChannel::frmAlertChannel(const alertChannel& c, QWidget* parent) : QDialog(parent), m_stored(c)
{
    // Id 0 marks a channel that is not stored yet, and such a channel gets the New title.
    setWindowTitle(c.id == 0 ? QStringLiteral("New alert channel") : QStringLiteral("Alert channel"));
    setObjectName(QStringLiteral("frmAlertChannel"));
    txtName = new QLineEdit(c.name, this);
    txtName->setMaxLength(alertChannel::maxName);
    cboKind = new QComboBox(this);
    for (const channelKindRow& r : channelKinds) cboKind->addItem(QString::fromLatin1(r.name));
    // The combo's rows were added in channelKinds order, so the kind's number is also its row.
    cboKind->setCurrentIndex(int(c.kind));
    txtTarget = new QLineEdit(this);
    txtTarget->setEchoMode(QLineEdit::Password);
    txtToken = new QLineEdit(this);
    txtToken->setEchoMode(QLineEdit::Password);
    // Stored secrets are never shown: an empty box keeps them.
    if (!c.target.isEmpty()) txtTarget->setPlaceholderText(QStringLiteral("kept; type to replace"));
    else txtTarget->setPlaceholderText(QStringLiteral("https://..."));
    // Without a stored token, the token box gets no placeholder at all.
    if (!c.token.isEmpty()) txtToken->setPlaceholderText(QStringLiteral("kept; type to replace"));
    cmdNewSecret = new QPushButton(QStringLiteral("New &signing secret"), this);
    txtMatrixRoom = new QLineEdit(c.matrixRoom, this);
    txtMatrixRoom->setPlaceholderText(QStringLiteral("!room:example.org"));
    cboRooms = new QComboBox(this);
    cboRooms->addItems({QStringLiteral("Rooms whose columns hold the words"), QStringLiteral("These hosts")});
    // Row 1 is the hosts choice and row 0 is the words choice; current() maps the rows back the
    // same way.
    cboRooms->setCurrentIndex(c.rooms == maintenanceWindow::choice::hosts ? 1 : 0);
    // One box serves both choices: hosts are shown joined with commas, and words are shown as
    // stored.
    txtRooms = new QLineEdit(c.rooms == maintenanceWindow::choice::hosts ? c.hosts.join(", ") : c.words, this);
    txtRooms->setPlaceholderText(QStringLiteral("every room"));
    txtKinds = new QLineEdit(c.kinds.join(", "), this);
    txtKinds->setPlaceholderText(QStringLiteral("every kind of event"));
    chkClears = new QCheckBox(QStringLiteral("Also tell when a problem &clears"), this);
    chkClears->setChecked(c.clears);
    chkGroup = new QCheckBox(QStringLiteral("&One line per outage"), this);
    chkGroup->setChecked(c.grouping);
    txtAfter = new QSpinBox(this);
    txtAfter->setRange(0, alertChannel::maxMinutes);
    txtAfter->setValue(c.afterMinutes);
    // Zero is the spin box's minimum, and it is shown as "at once".
    txtAfter->setSpecialValueText(QStringLiteral("at once"));
    txtAfter->setSuffix(QStringLiteral(" minutes"));
    chkEnabled = new QCheckBox(QStringLiteral("Channel &in use"), this);
    // A new channel starts in use; a stored channel shows its own setting.
    chkEnabled->setChecked(c.id == 0 || c.enabled);

    auto* tokenRow = new QHBoxLayout;
    tokenRow->addWidget(txtToken, 1);
    tokenRow->addWidget(cmdNewSecret);
    auto* f = new QFormLayout;
    f->addRow(QStringLiteral("&Name:"), txtName);
    f->addRow(QStringLiteral("&Kind:"), cboKind);
    f->addRow(QStringLiteral("&Address:"), txtTarget);
    auto* lblToken = new QLabel(QStringLiteral("&Token or secret:"), this);
    lblToken->setBuddy(txtToken);
    f->addRow(lblToken, tokenRow);
    f->addRow(QStringLiteral("&Matrix room:"), txtMatrixRoom);
    f->addRow(QStringLiteral("&Rooms:"), cboRooms);
    f->addRow(QString(), txtRooms);
    f->addRow(QStringLiteral("&Events:"), txtKinds);
    f->addRow(QStringLiteral("Send &after:"), txtAfter);
    f->addRow(chkClears);
    f->addRow(chkGroup);
    f->addRow(chkEnabled);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(f);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &frmAlertChannel::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &frmAlertChannel::reject);
    // A new secret is shown once, so that the receiver can be given it.
    connect(cmdNewSecret, &QPushButton::clicked, this, [this] {
        txtToken->setEchoMode(QLineEdit::Normal);
        // The echo mode switches to normal so the generated secret can be read. It stays normal
        // for the rest of this editor.
        txtToken->setText(QString::fromLatin1(alertChannels::newSigningSecret()));
    });
    // Shows the secret button only for webhooks and enables the Matrix room box only for Matrix,
    // comparing combo rows, which follow channelKinds order.
    const auto byKind = [this](int i) {
        cmdNewSecret->setVisible(i == int(channelKind::webhook));
        txtMatrixRoom->setEnabled(i == int(channelKind::matrix));
    };
    connect(cboKind, &QComboBox::currentIndexChanged, this, byKind);
    // The handler is called once by hand, because the combo's index was set before the connection
    // existed and no change signal will follow.
    byKind(cboKind->currentIndex());
}

alertChannel frmAlertChannel::current() const
{
    // Starting from the stored channel carries its id, and every field the form does not edit,
    // into the result.
    alertChannel c = m_stored;
    c.name = txtName->text().trimmed();
    // The clamp turns the -1 of an empty combo into row 0 and keeps the cast inside channelKinds.
    c.kind = channelKind(std::clamp(cboKind->currentIndex(), 0, int(std::size(channelKinds)) - 1));
    // A blank box keeps m_stored's address; typed text is trimmed and stored as UTF-8. The token
    // follows the same rule on the next line.
    if (!txtTarget->text().trimmed().isEmpty()) c.target = txtTarget->text().trimmed().toUtf8();
    if (!txtToken->text().trimmed().isEmpty()) c.token = txtToken->text().trimmed().toUtf8();
    c.matrixRoom = txtMatrixRoom->text().trimmed();
    c.rooms = cboRooms->currentIndex() == 1 ? maintenanceWindow::choice::hosts : maintenanceWindow::choice::words;
    // Only the chosen room rule keeps its text and the other is cleared, so switching from words
    // to hosts drops the words.
    c.words = c.rooms == maintenanceWindow::choice::words ? txtRooms->text().trimmed() : QString();
    c.hosts = c.rooms == maintenanceWindow::choice::hosts ? alertChannels::listOf(txtRooms->text(), QLatin1Char(','))
                                                          : QStringList();
    c.kinds = alertChannels::listOf(txtKinds->text(), QLatin1Char(','));
    c.clears = chkClears->isChecked();
    c.grouping = chkGroup->isChecked();
    c.afterMinutes = txtAfter->value();
    c.enabled = chkEnabled->isChecked();
    return c;
}

void frmAlertChannel::accept()
{
    // alertChannels::check judges the edited channel. A non-empty answer is shown, and the editor
    // stays open so it can be corrected.
    const QString problem = alertChannels::check(current());
    if (!problem.isEmpty()) {
        platform::messageBox().show(this, problem, caption, platform::mbOKOnly | platform::mbExclamation);
        return;
    }
    QDialog::accept();
}

alertChannel frmAlertChannels::withKeptSecrets(const alertChannel& c, bool hasToken)
{
    // The copy keeps every field except the address and the token.
    alertChannel k = c;
    // The address is always set to this non-empty value, so the editor's address box shows the
    // kept placeholder. An untouched box returns the same value, and editInTeam then sees the
    // address as unchanged.
    k.target = "https://kept.invalid/";
    k.token.clear();
    // A token is set only when the team reports one; webhooks get the whsec_ form and every other
    // kind gets "kept". Without a token the field stays empty and the editor shows no kept
    // placeholder for it.
    if (hasToken) k.token = c.kind == channelKind::webhook ? "whsec_" + QByteArray(16, '\0').toBase64() : "kept";
    return k;
}

frmAlertChannels::frmAlertChannels(alertDispatcher& alerts, eventCenter& center, QWidget* parent, pgAlertChannels* team)
    : QDialog(parent), m_alerts(alerts), m_center(center), m_team(team)
{
    setWindowTitle(caption);
    setObjectName(QStringLiteral("frmAlertChannels"));
    lstChannels = new QTreeWidget(this);
    lstChannels->setObjectName(QStringLiteral("lstChannels"));
    lstChannels->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Kind"), QStringLiteral("Rooms"),
                                  QStringLiteral("Sends"), QStringLiteral("Waiting")});
    lstChannels->setRootIsDecorated(false);
    lstChannels->header()->resizeSection(0, 180);
    cmdAdd = new QPushButton(QStringLiteral("&Add..."), this);
    cmdEdit = new QPushButton(QStringLiteral("&Edit..."), this);
    cmdRemove = new QPushButton(QStringLiteral("&Remove"), this);
    cmdTest = new QPushButton(QStringLiteral("Send a &test"), this);
    lblAnswer = new QLabel(this);
    lblAnswer->setObjectName(QStringLiteral("lblAnswer"));
    lblAnswer->setWordWrap(true);
    // It shows what a receiver answered, which is no markup of ours.
    lblAnswer->setTextFormat(Qt::PlainText);
    lstLog = new QTreeWidget(this);
    lstLog->setObjectName(QStringLiteral("lstLog"));
    lstLog->setHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("What"), QStringLiteral("Answer"), QStringLiteral("Tries")});
    lstLog->setRootIsDecorated(false);
    lstLog->header()->resizeSection(0, 150);
    lstLog->header()->resizeSection(1, 220);
    lstLog->header()->resizeSection(2, 220);
    lblReadOnly = new QLabel(QStringLiteral("The team's database lets this console's login only read the alert "
                                            "channels: an operator's login of the site changes them."),
                             this);
    lblReadOnly->setObjectName(QStringLiteral("lblReadOnly"));
    lblReadOnly->setWordWrap(true);
    // Stays hidden until enableButtons finds that this login may not change the channels.
    lblReadOnly->hide();
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {cmdAdd, cmdEdit, cmdRemove, cmdTest}) side->addWidget(b);
    side->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(lstChannels, 1);
    top->addLayout(side);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblReadOnly);
    layout->addLayout(top, 1);
    layout->addWidget(lblAnswer);
    auto* lblLog = new QLabel(QStringLiteral("Delivery &log of the channel:"), this);
    lblLog->setBuddy(lstLog);
    layout->addWidget(lblLog);
    layout->addWidget(lstLog, 1);
    layout->addWidget(buttons);
    resize(720, 480);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Add opens the editor on a default channel; edit treats a result whose id is 0 as a new
    // channel.
    connect(cmdAdd, &QPushButton::clicked, this, [this] { edit(alertChannel{}); });
    connect(cmdEdit, &QPushButton::clicked, this, [this] {
        // A copy: a team's list may be read again while the editor is open.
        if (const alertChannel* c = selected()) edit(alertChannel(*c));
    });
    // A double click presses Edit, so it does nothing while Edit is disabled.
    connect(lstChannels, &QTreeWidget::itemDoubleClicked, cmdEdit, &QPushButton::click);
    connect(cmdRemove, &QPushButton::clicked, this, [this] {
        const alertChannel* c = selected();
        if (!c) return;
        // The channel is copied first, because the removal reloads the shown channels and would
        // leave the pointer dangling.
        const alertChannel gone = *c;
        // In a team, the database removes the channel and writes its audit line. The list refills
        // when channelsRead arrives, so nothing more is done here.
        if (m_team) return m_team->remove(gone.id, QStringLiteral("Alert channel removed"), gone.name);
        // Locally, the settings drop the channel and the dispatcher gets the reloaded list. A
        // failed write is added after the name in the audit line, for example "Lobby - the
        // settings could not be written".
        const bool ok = alertChannels::remove(gone.id);
        m_alerts.setChannels(alertChannels::load());
        m_center.audit(QStringLiteral("Alert channel removed"), {},
                       gone.name + (ok ? QString() : QStringLiteral(" - the settings could not be written")));
        fill();
    });
    connect(cmdTest, &QPushButton::clicked, this, [this] {
        const alertChannel* c = selected();
        if (!c) return;
        // The name is copied because the answer may arrive after the channel, or the whole dialog,
        // is gone.
        const QString name = c->name;
        QPointer<frmAlertChannels> self(this);
        // The answer is told even when the dialog was closed meanwhile: a line of the audit trail.
        const auto told = [self, name, center = QPointer<eventCenter>(&m_center)](const QString& verdict,
                                                                                  const QString& answer) {
            // The QPointer checks let the audit line and the label update each run only while
            // their own object still exists.
            if (center) center->audit(QStringLiteral("Alert channel test"), {}, name + ": " + answer);
            if (self) self->lblAnswer->setText("Test of " + name + " " + verdict + ": " + answer);
        };
        // Turns the receiver's code into "taken" or "not taken" through alertAnswer::judge, so
        // team tests and local tests share one rule.
        const auto judged = [](int code) {
            alertAnswer a;
            a.code = code;
            return a.judge() == alertAnswer::delivered ? QStringLiteral("taken") : QStringLiteral("not taken");
        };
        // A team test is sent by a poller; the return also skips the local send below.
        if (m_team) {
            lblAnswer->setText("Asking a poller of the site to send a test to " + name + "...");
            return m_team->askTest(c->id, [told, judged](const teamAlertAsk& t) {
                // A problem reported by the team means no poller sent anything, so the test is
                // reported as "not sent" with that text.
                if (!t.problem.isEmpty()) return told(QStringLiteral("not sent"), t.problem);
                // Otherwise the report names the poller and its number of tries: 3 tries give ", 3
                // tries)" and one try gives ", 1 try)".
                told(judged(t.code),
                     t.answer + " (sent by the poller " + t.poller +
                         (t.tries == 1 ? QStringLiteral(", 1 try)") : QStringLiteral(", %1 tries)").arg(t.tries)));
            });
        }
        lblAnswer->setText("Sending a test to " + name + "...");
        // Locally, the dispatcher sends the test and the report uses the answer's shown() text.
        m_alerts.sendTest(*c, [told, judged](const alertAnswer& a) { told(judged(a.code), a.shown()); });
    });
    // Each new selection swaps in that channel's delivery log and works out again which buttons
    // apply.
    connect(lstChannels, &QTreeWidget::currentItemChanged, this, [this] {
        showLog();
        enableButtons();
    });
    if (m_team) {
        // In a team, the last column counts the pollers that hold a channel instead of the
        // deliveries that are waiting.
        lstChannels->headerItem()->setText(4, QStringLiteral("Sealed for"));
        lblAnswer->setText(QStringLiteral("The team's pollers send these channels, each for the rooms it serves; "
                                          "their delivery logs are kept by the pollers. \"Send a test\" asks one of "
                                          "them to send it and shows the receiver's answer."));
        // The list follows the team's channels while it is open: this console's changes
        // and every other's.
        connect(m_team, &pgAlertChannels::channelsRead, this, &frmAlertChannels::fill);
    }
    // Filling last lets the list, the buttons and the log start from the current channels.
    fill();
}

void frmAlertChannels::enableButtons()
{
    // Add needs only the right to change; Edit, Remove and Test also need a selected channel.
    const bool one = selected() != nullptr;
    // Without a team, the local channels can always be changed.
    const bool may = !m_team || m_team->mayChange();
    cmdAdd->setEnabled(may);
    cmdEdit->setEnabled(one && may);
    cmdRemove->setEnabled(one && may);
    // A team's test is asked of its pollers, as the site's operators may.
    cmdTest->setEnabled(one && may);
    lblReadOnly->setVisible(!may);
}

// Returns a reference into a vector that fill and setChannels replace, so callers copy a channel
// before changing either.
const std::vector<alertChannel>& frmAlertChannels::shown() const { return m_team ? m_teamShown : m_alerts.channels(); }

const alertChannel* frmAlertChannels::selected() const
{
    const QTreeWidgetItem* it = lstChannels->currentItem();
    if (!it) return nullptr;
    // Each row holds its channel id in column 0's UserRole data, so rows are matched to channels
    // by id, not by position.
    const qint64 id = it->data(0, Qt::UserRole).toLongLong();
    for (const alertChannel& c : shown())
        if (c.id == id) return &c;
    // Null when no row is current or when the row's id is no longer among the shown channels.
    return nullptr;
}

void frmAlertChannels::fill()
{
    // Remembers the selected id so it survives the refill; the id is 0 when nothing is selected.
    const qint64 was = selected() ? selected()->id : 0;
    lstChannels->clear();
    QHash<qint64, int> copies;
    if (m_team) {
        // m_teamShown is rebuilt from the team's list each time, with the secrets replaced through
        // withKeptSecrets, and each channel's poller count is kept by its id.
        m_teamShown.clear();
        for (const teamAlertChannel& t : m_team->channels()) {
            m_teamShown.push_back(withKeptSecrets(t.channel, t.hasToken));
            copies.insert(t.channel.id, t.copies);
        }
    }
    for (const alertChannel& c : shown()) {
        // The team has no local delivery state, so only local channels show a waiting count.
        const alertDelivery* d = m_team ? nullptr : m_alerts.delivery(c.id);
        // The Sends column shows "not in use" for a disabled channel, "after 15 min" for a
        // 15-minute delay, and "at once" otherwise. The last column shows the poller count (1
        // poller, 2 pollers) or the waiting count, which is 0 when the channel has no delivery
        // object.
        auto* it = new QTreeWidgetItem(lstChannels, {c.name, QString::fromLatin1(kindRow(c.kind).name), roomsOf(c),
                                                     !c.enabled           ? QStringLiteral("not in use")
                                                     : c.afterMinutes > 0 ? QString("after %1 min").arg(c.afterMinutes)
                                                                          : QStringLiteral("at once"),
                                                     m_team ? QString::number(copies.value(c.id)) +
                                                                  (copies.value(c.id) == 1 ? " poller" : " pollers")
                                                            : QString::number(d ? d->waiting() : 0)});
        it->setData(0, Qt::UserRole, c.id);
        // The first row becomes current, so a selection exists whenever any channel is shown. If a
        // later row carries the remembered id, it then takes the selection over.
        if (c.id == was || !lstChannels->currentItem()) lstChannels->setCurrentItem(it);
    }
    enableButtons();
    showLog();
}

void frmAlertChannels::showLog()
{
    // Cuts the link to the previous channel's logged signal, so only the selected channel adds
    // lines.
    QObject::disconnect(m_logLink);
    lstLog->clear();
    const alertChannel* c = selected();
    // Team channels have no log here, and neither does a local channel without a delivery object;
    // in both cases the list stays empty.
    alertDelivery* d = c && !m_team ? m_alerts.delivery(c->id) : nullptr;
    if (!d) return;
    // Each entry is inserted at the top, so the stored log appears in reverse order and a newly
    // logged entry lands first. Times are shown in local time.
    const auto add = [this](const deliveryLogEntry& e) {
        lstLog->insertTopLevelItem(0, new QTreeWidgetItem({e.at.toLocalTime().toString("yyyy-MM-dd hh:mm:ss"), e.what,
                                                           e.answer, QString::number(e.tries)}));
    };
    for (const deliveryLogEntry& e : d->log()) add(e);
    // The connection is kept so that the next showLog can cut it.
    m_logLink = connect(d, &alertDelivery::logged, this, add);
}

void frmAlertChannels::edit(const alertChannel& c)
{
    // The editor lives on the stack and runs modally; cancelling it leaves everything as it was.
    frmAlertChannel dlg(c, this);
    if (platform::modalDialogs().exec(dlg) != QDialog::Accepted) return;
    alertChannel now = dlg.current();
    const bool added = now.id == 0;
    QStringList changed;
    // Collects the names of the changed fields for the audit line. The address and token are named
    // only, and their values are not included.
    const auto note = [&changed](bool differs, const char* name) {
        if (differs) changed << QString::fromLatin1(name);
    };
    note(now.name != c.name, "Name");
    note(now.kind != c.kind, "Kind");
    note(now.target != c.target, "Address"); // named, never shown
    note(now.token != c.token, "Token");
    note(now.matrixRoom != c.matrixRoom, "MatrixRoom");
    // Rooms counts as changed when the choice, the words or the hosts differ.
    note(now.rooms != c.rooms || now.words != c.words || now.hosts != c.hosts, "Rooms");
    note(now.kinds != c.kinds, "Events");
    note(now.clears != c.clears, "Clears");
    note(now.grouping != c.grouping, "Group");
    note(now.afterMinutes != c.afterMinutes, "After");
    note(now.enabled != c.enabled, "InUse");
    // For a new channel, outcome reads "name (kind)". For a changed one it adds either ": nothing
    // changed" or the changed fields, such as ": Name, After".
    QString outcome = now.name + " (" + QString::fromLatin1(kindRow(now.kind).name) + ')';
    if (!added) outcome += changed.isEmpty() ? QStringLiteral(": nothing changed") : ": " + changed.join(", ");
    const QString action = added ? QStringLiteral("Alert channel added") : QStringLiteral("Alert channel changed");
    // A team change goes to editInTeam; nothing is saved locally or audited here.
    if (m_team) return editInTeam(c, now, action, outcome);
    // The channel is saved and then reloaded into the dispatcher, so the dispatcher sends what the
    // settings hold. A failed write is noted in the audit line.
    const bool ok = alertChannels::save(now);
    m_alerts.setChannels(alertChannels::load());
    if (!ok) outcome += QStringLiteral(" - the settings could not be written");
    m_center.audit(action, {}, outcome);
    // After the refill, the row whose id matches now.id is made current.
    fill();
    for (int i = 0; i < lstChannels->topLevelItemCount(); ++i)
        if (lstChannels->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == now.id)
            lstChannels->setCurrentItem(lstChannels->topLevelItem(i));
}

void frmAlertChannels::editInTeam(const alertChannel& was, const alertChannel& now, const QString& action,
                                  const QString& outcome)
{
    // The two are sealed together, and this console cannot open what the pollers hold: a
    // new address or token takes both typed again.
    const bool added = now.id == 0;
    // For a new channel, was is the default channel and both secrets count as typed. Otherwise
    // each secret is compared with the value withKeptSecrets gave, and an untouched box returns
    // that value.
    const bool target = added || now.target != was.target, token = added || now.token != was.token;
    // Refused when only one of the two was typed, except a new address on a channel that held no
    // token. For example, a new token with the old address is refused, while a new address on a
    // tokenless channel passes.
    if (target != token && !(target && was.token.isEmpty())) {
        platform::messageBox().show(this,
                                    QStringLiteral("Type the address and the token together: the team keeps them "
                                                   "sealed to its pollers, and this console cannot open them."),
                                    caption, platform::mbOKOnly | platform::mbExclamation);
        return;
    }
    alertChannel row = now;
    // When target is false, token is false too, since that pair was refused above. Both are
    // cleared so the values from withKeptSecrets are not sent, and keep is told the secrets did
    // not change.
    if (!target) row.target.clear();
    if (!target) row.token.clear();
    // The database's answer comes back to the team's console: its line of the audit trail,
    // and the list read again.
    m_team->keep(row, target, action, outcome);
}
