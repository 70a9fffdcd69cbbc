/*
 * Edits the alert settings. load() fills the form from the stored settings, current() reads the
 * boxes back into a new alertSettings, and accept() checks the result, saves it and keeps it in
 * m_result before closing. The stored settings stay in m_stored, so current() can keep the
 * password when its box is left empty. Spin box ranges come from the settingKey rows in
 * alertSettingsKeys. forTeamConsole, called after construction, disables the whole e-mail group.
 */
#include "app/dialogs/frmAlerts.h"

#include "platform/widgets/fileDialogs.h"
#include "platform/messageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A number of the settings, within the range its row gives.
QSpinBox* spin(QWidget* parent, const platform::settingKey& key)
{
    auto* s = new QSpinBox(parent);
    s->setRange(key.lowest, key.highest);
    return s;
}

int securityAt(int index)
{
    // Clamps a combo index into the security key's range, so the -1 of an empty combo becomes the
    // lowest value.
    return std::clamp(index, alertSettingsKeys::security.lowest, alertSettingsKeys::security.highest);
}

} // namespace

frmAlerts::frmAlerts(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Alerts"));
    setObjectName(QStringLiteral("frmAlerts"));

    auto* events = new QGroupBox(QStringLiteral("Events"), this);
    auto* ef = new QFormLayout(events);
    txtPolls = spin(events, alertSettingsKeys::polls);
    txtLampPercent = spin(events, alertSettingsKeys::lampPercent);
    txtLampPercent->setSuffix(QStringLiteral(" %"));
    txtKeepDays = spin(events, alertSettingsKeys::pruneDays);
    txtAuditDays = spin(events, alertSettingsKeys::auditDays);
    txtAuditDays->setObjectName(QStringLiteral("txtAuditDays"));
    chkNotify = new QCheckBox(QStringLiteral("Show new problems on the &desktop"), events);
    ef->addRow(QStringLiteral("&Polls before an event opens or closes:"), txtPolls);
    ef->addRow(QStringLiteral("&Lamp life used:"), txtLampPercent);
    ef->addRow(QStringLiteral("&Keep events (days):"), txtKeepDays);
    ef->addRow(QStringLiteral("Keep the audit trail (da&ys):"), txtAuditDays);
    ef->addRow(chkNotify);

    auto* mail = new QGroupBox(QStringLiteral("E-mail digests"), this);
    mail->setObjectName(QStringLiteral("grpMail"));
    // Kept so that forTeamConsole can disable the whole group at once.
    m_mail = mail;
    auto* mf = new QFormLayout(mail);
    chkMail = new QCheckBox(QStringLiteral("&Send e-mail digests"), mail);
    txtServer = new QLineEdit(mail);
    txtPort = spin(mail, alertSettingsKeys::port);
    cboSecurity = new QComboBox(mail);
    // current() casts the row number to mailSecurity and the port handler uses it to index its
    // table, so these names follow the enum's order.
    cboSecurity->addItems(alertSettingsKeys::securityNames);
    txtCAFile = new QLineEdit(mail);
    txtCAFile->setPlaceholderText(QStringLiteral("the system's trusted certificates"));
    cmdCAFile = new QPushButton(QStringLiteral("..."), mail);
    cmdCAFile->setFixedWidth(32);
    auto* caRow = new QHBoxLayout;
    caRow->addWidget(txtCAFile, 1);
    caRow->addWidget(cmdCAFile);
    txtUser = new QLineEdit(mail);
    txtPassword = new QLineEdit(mail);
    txtPassword->setEchoMode(QLineEdit::Password);
    chkForgetPassword = new QCheckBox(QStringLiteral("&Forget the stored password"), mail);
    txtFrom = new QLineEdit(mail);
    txtRecipients = new QLineEdit(mail);
    txtRecipients->setPlaceholderText(QStringLiteral("one@example.org, two@example.org"));
    txtDigestMinutes = spin(mail, alertSettingsKeys::digestMinutes);
    mf->addRow(chkMail);
    mf->addRow(QStringLiteral("Se&rver:"), txtServer);
    mf->addRow(QStringLiteral("P&ort:"), txtPort);
    mf->addRow(QStringLiteral("Se&curity:"), cboSecurity);
    auto* lblCAFile = new QLabel(QStringLiteral("C&A file:"), mail); // its shortcut reaches the box
    lblCAFile->setBuddy(txtCAFile);
    mf->addRow(lblCAFile, caRow);
    mf->addRow(QStringLiteral("&User:"), txtUser);
    mf->addRow(QStringLiteral("Pass&word:"), txtPassword);
    mf->addRow(chkForgetPassword);
    mf->addRow(QStringLiteral("F&rom:"), txtFrom);
    mf->addRow(QStringLiteral("&To:"), txtRecipients);
    mf->addRow(QStringLiteral("Digest &interval (minutes):"), txtDigestMinutes);

    auto* outages = new QGroupBox(QStringLiteral("One alert per outage"), this);
    outages->setObjectName(QStringLiteral("grpOutages"));
    auto* of = new QFormLayout(outages);
    cboGroupBy = new QComboBox(outages);
    cboGroupBy->setObjectName(QStringLiteral("cboGroupBy"));
    cboGroupBy->addItems({QStringLiteral("Nothing: every room is told alone"), QStringLiteral("The room's name"),
                          QStringLiteral("The room's host")});
    txtGroupSeparator = new QLineEdit(outages);
    txtGroupSeparator->setObjectName(QStringLiteral("txtGroupSeparator"));
    txtGroupSeparator->setMaxLength(16);
    txtGroupSeparator->setToolTip(QStringLiteral("Rooms named \"Building C-101\" and \"Building C-102\" are both of "
                                                 "\"Building C\" with \"-\"; a room without it is told alone."));
    txtGroupRooms = spin(outages, alertSettingsKeys::groupRooms);
    txtGroupRooms->setObjectName(QStringLiteral("txtGroupRooms"));
    txtGroupMinutes = spin(outages, alertSettingsKeys::groupMinutes);
    txtGroupMinutes->setObjectName(QStringLiteral("txtGroupMinutes"));
    chkGroupPoller = new QCheckBox(QStringLiteral("In a team, group the rooms of eac&h poller"), outages);
    chkGroupPoller->setObjectName(QStringLiteral("chkGroupPoller"));
    of->addRow(QStringLiteral("&Group rooms not answering by:"), cboGroupBy);
    of->addRow(QStringLiteral("Its words before the first s&eparator:"), txtGroupSeparator);
    of->addRow(QStringLiteral("Told as one when at least (roo&ms):"), txtGroupRooms);
    of->addRow(QStringLiteral("Stop answering within (mi&nutes):"), txtGroupMinutes);
    of->addRow(chkGroupPoller);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    lblTeamMail = new QLabel(QStringLiteral("In a team the pollers send the e-mail digests, each for its site "
                                            "(vistrel-poller --write-mail-settings): this console sends none."),
                             this);
    lblTeamMail->setObjectName(QStringLiteral("lblTeamMail"));
    lblTeamMail->setWordWrap(true);
    // Shown only by forTeamConsole.
    lblTeamMail->hide();
    layout->addWidget(events);
    layout->addWidget(lblTeamMail);
    layout->addWidget(mail);
    layout->addWidget(outages);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &frmAlerts::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &frmAlerts::reject);
    connect(cmdCAFile, &QPushButton::clicked, this, [this] {
        const QString now = txtCAFile->text().trimmed();
        // The file dialog opens in the folder of the current file, or in its default folder when
        // the box is empty.
        const QString f = platform::fileDialogs().openFile(
            this, QStringLiteral("CA file"), now.isEmpty() ? QString() : QFileInfo(now).absolutePath(),
            QStringLiteral("Certificates (*.pem *.crt);;All files (*)"), QString(), now);
        // A cancelled dialog returns an empty name, which leaves the box as it was.
        if (!f.isEmpty()) txtCAFile->setText(f);
    });
    connect(cboSecurity, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The usual port of each kind, unless the operator chose another.
        const int usual[] = {25, 587, 465};
        // Ties the port table to the security range, so a kind added without its port fails to
        // compile.
        static_assert(std::size(usual) == size_t(alertSettingsKeys::security.highest) + 1);
        // Only a port equal to one of the usual ports is replaced. Switching to row 2 turns 587
        // into 465, but a port of 2525 stays as it is.
        for (int p : usual)
            if (txtPort->value() == p) txtPort->setValue(usual[securityAt(i)]);
    });
    connect(cboGroupBy, &QComboBox::currentIndexChanged, this,
            [this](int i) { txtGroupSeparator->setEnabled(i != int(outageGrouping::none)); });
    // Loading after the connections are made fills the boxes; load blocks the security signal so
    // the stored port is kept.
    load();
}

void frmAlerts::forTeamConsole()
{
    // Must be called after construction. load does not touch the group's enabled state, so a later
    // load leaves the group disabled.
    m_mail->setEnabled(false);
    lblTeamMail->show();
}

void frmAlerts::load()
{
    // m_stored keeps the loaded settings, and current() reuses their password.
    m_stored = alertSettings::load();
    const alertSettings& s = m_stored;
    txtPolls->setValue(s.polls);
    txtLampPercent->setValue(s.lampPercent);
    txtKeepDays->setValue(s.pruneDays);
    txtAuditDays->setValue(s.auditDays);
    chkNotify->setChecked(s.notify);
    chkMail->setChecked(s.mailOn);
    txtServer->setText(s.server);
    txtPort->setValue(s.port);
    // Signals are blocked so that setting the stored security does not let the port handler
    // replace the stored port.
    cboSecurity->blockSignals(true);
    cboSecurity->setCurrentIndex(int(s.security));
    cboSecurity->blockSignals(false);
    txtCAFile->setText(s.caFile);
    txtUser->setText(s.user);
    // The password is not put in the box; the placeholder tells whether one is stored.
    txtPassword->clear();
    txtPassword->setPlaceholderText(s.password.isEmpty() ? QString() : QStringLiteral("(stored; type to replace)"));
    // Forgetting applies only when a password is stored, so the box is shown only then and always
    // starts unchecked.
    chkForgetPassword->setVisible(!s.password.isEmpty());
    chkForgetPassword->setChecked(false);
    txtFrom->setText(s.from);
    txtRecipients->setText(s.recipients.join(QStringLiteral(", ")));
    txtDigestMinutes->setValue(s.digestMinutes);
    cboGroupBy->setCurrentIndex(int(s.groupBy));
    txtGroupSeparator->setText(s.groupSeparator);
    // Set directly, because setCurrentIndex emits no change signal when the index does not change.
    txtGroupSeparator->setEnabled(s.groupBy != outageGrouping::none);
    txtGroupRooms->setValue(s.groupRooms);
    txtGroupMinutes->setValue(s.groupMinutes);
    chkGroupPoller->setChecked(s.groupPoller);
}

alertSettings frmAlerts::current() const
{
    alertSettings s;
    s.polls = txtPolls->value();
    s.lampPercent = txtLampPercent->value();
    s.pruneDays = txtKeepDays->value();
    s.auditDays = txtAuditDays->value();
    s.notify = chkNotify->isChecked();
    s.mailOn = chkMail->isChecked();
    s.server = txtServer->text().trimmed();
    s.port = txtPort->value();
    s.security = mailSecurity(securityAt(cboSecurity->currentIndex()));
    s.caFile = txtCAFile->text().trimmed();
    s.user = txtUser->text().trimmed();
    // Typed text replaces the password. An empty box keeps the stored password unless Forget is
    // checked, in which case s keeps the password it was constructed with.
    if (!txtPassword->text().isEmpty()) s.password = txtPassword->text().toUtf8();
    else if (!chkForgetPassword->isChecked()) s.password = m_stored.password;
    s.from = txtFrom->text().trimmed();
    for (const QString& r : txtRecipients->text().split(',', Qt::SkipEmptyParts))
        if (!r.trimmed().isEmpty()) s.recipients << r.trimmed();
    s.digestMinutes = txtDigestMinutes->value();
    // Clamped into the groupBy key's range before the cast.
    s.groupBy = outageGrouping(
        std::clamp(cboGroupBy->currentIndex(), alertSettingsKeys::groupBy.lowest, alertSettingsKeys::groupBy.highest));
    // Blanks are words' separators too: kept as typed.
    s.groupSeparator = txtGroupSeparator->text();
    s.groupRooms = txtGroupRooms->value();
    s.groupMinutes = txtGroupMinutes->value();
    s.groupPoller = chkGroupPoller->isChecked();
    return s;
}

void frmAlerts::accept()
{
    // The checks run in this order, and the first failure shows a message and keeps the dialog
    // open: mail problems, a missing CA file, a missing separator, then a confirmation for a
    // plain-text password.
    const alertSettings s = current();
    auto& box = platform::messageBox();
    if (s.mailOn) {
        // mailProblem is consulted only when mail is on.
        const QString problem = s.mailProblem();
        if (!problem.isEmpty()) {
            box.show(this, problem, QStringLiteral("Alerts"), platform::mbOKOnly | platform::mbExclamation);
            return;
        }
        // The CA file is checked only when one is named and a security mode is in use.
        if (!s.caFile.isEmpty() && s.security != mailSecurity::none && !QFileInfo::exists(s.caFile)) {
            box.show(this, "The CA file \"" + s.caFile + "\" does not exist.", QStringLiteral("Alerts"),
                     platform::mbOKOnly | platform::mbExclamation);
            return;
        }
    }
    // Grouping needs a separator to cut the names; without grouping the box may stay empty.
    if (s.groupBy != outageGrouping::none && s.groupSeparator.isEmpty()) {
        box.show(this, QStringLiteral("Type the separator that ends a group's words, such as \"-\"."),
                 QStringLiteral("Alerts"), platform::mbOKOnly | platform::mbExclamation);
        return;
    }
    // Asked only when a user and password would be sent without security. The default button is
    // No, and any answer other than Yes keeps the dialog open.
    if (s.mailOn && s.security == mailSecurity::none && !s.user.isEmpty() && !s.password.isEmpty() &&
        box.show(this,
                 QStringLiteral("Without security the password crosses the network as plain text, readable by "
                                "anyone on the way. Send it without security?"),
                 QStringLiteral("Alerts"),
                 platform::mbYesNo | platform::mbExclamation | platform::mbDefaultButton2) != platform::mbrYes)
        return;
    // Only a successful save sets m_result and closes the dialog.
    if (!s.save()) {
        box.show(this, QStringLiteral("The alert settings could not be saved."), QStringLiteral("Alerts"),
                 platform::mbOKOnly | platform::mbCritical);
        return;
    }
    m_result = s;
    QDialog::accept();
}
