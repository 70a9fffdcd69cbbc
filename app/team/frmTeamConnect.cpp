/*
 * Edits the team's connection settings in a dialog. The constructor fills the boxes from the
 * stored teamSettings and keeps those in m_stored. On OK, accept builds new settings from the
 * boxes, checks them, stores them and keeps them in m_result. The password box is never filled; if
 * it is left empty, it keeps the stored password only for the same broker and user. Any failed
 * check shows a message and leaves the dialog open.
 */
#include "app/team/frmTeamConnect.h"

#include "history/pgConnectionFile.h"
#include "platform/widgets/fileDialogs.h"
#include "platform/messageBox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

frmTeamConnect::frmTeamConnect(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Connect to Team"));
    setObjectName(QStringLiteral("frmTeamConnect"));
    auto* form = new QFormLayout;
    // Each box is owned by the dialog and named like its member, so it can be found by its object
    // name.
    auto box = [this](const char* name) {
        auto* b = new QLineEdit(this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    txtBroker = box("txtBroker");
    txtBroker->setPlaceholderText(QStringLiteral("mqtts://broker.example.org:8883"));
    txtUser = box("txtUser");
    txtPassword = box("txtPassword");
    // The box stays empty on opening: the stored password is kept in m_stored and never shown.
    txtPassword->setEchoMode(QLineEdit::Password);
    txtCertFile = box("txtCertFile");
    txtCertFile->setPlaceholderText(QStringLiteral("none: the password is used"));
    txtKeyFile = box("txtKeyFile");
    txtCAFile = box("txtCAFile");
    txtCAFile->setPlaceholderText(QStringLiteral("the system's trusted certificates"));
    txtSite = box("txtSite");
    txtPollers = box("txtPollers");
    txtPollers->setPlaceholderText(QStringLiteral("none: no room is taken until you accept its poller"));
    txtPollers->setToolTip(QStringLiteral(
        "The site's pollers this console takes new rooms from (names separated by commas). A room keeps the poller "
        "it was first taken from; File > Team Pollers... moves it to another."));
    txtHistoryDb = box("txtHistoryDb");
    txtHistoryDb->setPlaceholderText(QStringLiteral("none: the console reads no history"));
    txtHistoryDb->setToolTip(QStringLiteral("A connection file of the team's history database (host, port, dbname, "
                                            "user, sslrootcert, passfile)"));
    const QString pem = QStringLiteral("Certificates (*.pem *.crt);;All files (*)");
    // The box takes the row's spare width (stretch 1), and the "..." button sits beside it.
    auto withButton = [&](QLineEdit* b, const QString& title, const QString& filter) {
        auto* row = new QHBoxLayout;
        row->addWidget(b, 1);
        row->addWidget(fileButton(b, title, filter));
        return row;
    };
    form->addRow(QStringLiteral("&Broker:"), txtBroker);
    form->addRow(QStringLiteral("&User:"), txtUser);
    form->addRow(QStringLiteral("Pass&word:"), txtPassword);
    // A row of a box and its button gets a label of its own, so that its shortcut reaches the box.
    auto labelFor = [&](const QString& text, QLineEdit* b) {
        auto* l = new QLabel(text, this);
        l->setBuddy(b);
        return l;
    };
    form->addRow(labelFor(QStringLiteral("Client c&ertificate:"), txtCertFile),
                 withButton(txtCertFile, QStringLiteral("Client certificate"), pem));
    form->addRow(
        labelFor(QStringLiteral("Client &key:"), txtKeyFile),
        withButton(txtKeyFile, QStringLiteral("Client key"), QStringLiteral("Keys (*.pem *.key);;All files (*)")));
    form->addRow(labelFor(QStringLiteral("C&A file:"), txtCAFile),
                 withButton(txtCAFile, QStringLiteral("CA file"), pem));
    form->addRow(QStringLiteral("&Site:"), txtSite);
    form->addRow(QStringLiteral("P&ollers accepted:"), txtPollers);
    form->addRow(labelFor(QStringLiteral("&History database:"), txtHistoryDb),
                 withButton(txtHistoryDb, QStringLiteral("History database"),
                            QStringLiteral("Connection files (*.conf);;All files (*)")));
    // The checkbox is added with an empty label, so its own text serves as the label.
    chkAllowPlaintext = new QCheckBox(
        QStringLiteral("Allow &plain text (mqtt://, no TLS: the login and all messages cross the network readable)"),
        this);
    chkAllowPlaintext->setObjectName(QStringLiteral("chkAllowPlaintext"));
    form->addRow(QString(), chkAllowPlaintext);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // OK goes to the overridden accept, which can refuse and keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &frmTeamConnect::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &frmTeamConnect::reject);

    m_stored = teamSettings::load();
    txtBroker->setText(m_stored.broker);
    txtUser->setText(m_stored.user);
    txtCertFile->setText(m_stored.certFile);
    txtKeyFile->setText(m_stored.keyFile);
    txtCAFile->setText(m_stored.caFile);
    txtSite->setText(m_stored.site);
    txtHistoryDb->setText(m_stored.historyDb);
    // Poller names are shown joined by ", ", and accept splits them back with pollerNames.
    txtPollers->setText(m_stored.pollers.join(QStringLiteral(", ")));
    chkAllowPlaintext->setChecked(m_stored.allowPlaintext);
}

// Makes a 32-pixel "..." button that opens the file dialog in the folder of the box's current text
// ("/etc/vistrel/ca.pem" starts in "/etc/vistrel", an empty box in the dialog's default folder). A
// chosen file replaces the text; an empty answer leaves it as it was.
QPushButton* frmTeamConnect::fileButton(QLineEdit* box, const QString& title, const QString& filter)
{
    auto* b = new QPushButton(QStringLiteral("..."), this);
    b->setFixedWidth(32);
    connect(b, &QPushButton::clicked, this, [this, box, title, filter] {
        const QString now = box->text().trimmed();
        const QString f = platform::fileDialogs().openFile(
            this, title, now.isEmpty() ? QString() : QFileInfo(now).absolutePath(), filter, QString(), now);
        if (!f.isEmpty()) box->setText(f);
    });
    return b;
}

void frmTeamConnect::accept()
{
    // Every text is trimmed except the password, which is taken exactly as typed, as UTF-8.
    teamSettings s;
    s.broker = txtBroker->text().trimmed();
    s.user = txtUser->text().trimmed();
    s.certFile = txtCertFile->text().trimmed();
    s.keyFile = txtKeyFile->text().trimmed();
    s.caFile = txtCAFile->text().trimmed();
    s.site = txtSite->text().trimmed();
    s.allowPlaintext = chkAllowPlaintext->isChecked();
    s.historyDb = txtHistoryDb->text().trimmed();
    s.pollers = teamSettings::pollerNames(txtPollers->text());
    // An empty box keeps the stored password: it is never shown, so never typed again. It
    // goes only to the broker and user it was stored for, never to an address typed since.
    const bool keepStored = txtPassword->text().isEmpty() && !m_stored.password.isEmpty();
    // Refused only where the stored password would be used: a user is named and no certificate
    // replaces it. E.g. stored alice at broker A, now alice at broker B with the box empty: the
    // message names both logins and focus returns to the password box.
    if (keepStored && !s.user.isEmpty() && s.certFile.isEmpty() &&
        !teamSettings::sameLogin(m_stored.broker, m_stored.user, s.broker, s.user)) {
        platform::messageBox().show(this,
                                    QStringLiteral("The stored password is sent only to the broker and user it was "
                                                   "stored for (%1 at %2). Type the password for %3 at %4.")
                                        .arg(m_stored.user, m_stored.broker, s.user, s.broker),
                                    windowTitle(), platform::mbOKOnly | platform::mbExclamation);
        txtPassword->setFocus();
        return;
    }
    // An empty box with a different login (say the user was cleared) gives an empty password
    // rather than the stored one.
    s.password = txtPassword->text().isEmpty()
                     ? (teamSettings::sameLogin(m_stored.broker, m_stored.user, s.broker, s.user) ? m_stored.password
                                                                                                  : QByteArray())
                     : txtPassword->text().toUtf8();
    // A client certificate stands instead of the password.
    if (!s.certFile.isEmpty()) s.password.clear();
    // problem() returns an empty text when the settings are usable, and otherwise the reason,
    // which is shown.
    const QString problem = s.problem();
    if (!problem.isEmpty()) {
        platform::messageBox().show(this, problem, windowTitle(), platform::mbOKOnly | platform::mbExclamation);
        return;
    }
    // A connection file that cannot make a connection is said now, not in each history window.
    if (!s.historyDb.isEmpty()) {
        pgConnectionFile where;
        // read gives an empty text on success and the reason otherwise; the file is only checked
        // here, and what was read is not kept.
        if (const QString why = where.read(s.historyDb); !why.isEmpty()) {
            platform::messageBox().show(
                this, QStringLiteral("The history database's file %1 cannot be used: %2").arg(s.historyDb, why),
                windowTitle(), platform::mbOKOnly | platform::mbExclamation);
            txtHistoryDb->setFocus();
            return;
        }
    }
    // A failed save only warns: the dialog still accepts and the caller gets the settings in
    // m_result.
    if (!s.save())
        platform::messageBox().show(this,
                                    QStringLiteral("The settings could not be stored; they are used for this run."),
                                    windowTitle(), platform::mbOKOnly | platform::mbExclamation);
    // Set before QDialog::accept so that whoever reacts to the acceptance already finds the
    // result.
    m_result = s;
    QDialog::accept();
}
