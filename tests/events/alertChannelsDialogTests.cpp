// Tools > Alert channels... driven as an operator does: a webhook channel added with a
// new signing secret, "Send a test" showing the receiver's answer, the delivery log of a
// real problem, a change and the removal, each a line of the audit trail; the address and
// the secret sealed in the settings, never in the trail. Under Xvfb it leaves a picture of
// the dialog for the documentation.
#include "eventsTestSupport.h"
#include "app/dialogs/frmAlertChannels.h"
#include "app/events/vistrelEvents.h"
#include "app/window/frmVistrel.h"
#include "events/alertDispatcher.h"
#include "platform/settingsStore.h"
#include "tests/app/menuItems.h"
#include "tests/app/windowFixture.h"
#include "tests/support/alertReceiver.h"

#include <QComboBox>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTreeWidget>

using testsupport::alertReceiver;
using testsupport::waitUntil;

TEST(alertChannelsDialog, anOperatorAddsTestsWatchesChangesAndRemovesAChannel)
{
    apptest::windowFixture fx;
    alertReceiver hook("127.0.23.193", 8080);
    ASSERT_TRUE(hook.listening());
    frmVistrel& w = fx.start();
    vistrelEvents& ev = *vistrelEvents::of(w);
    eventCenter& center = ev.center();
    QStringList audit;
    center.setAuditSink([&audit](const auditEntry& a) { audit << a.action + ": " + a.outcome; });
    ev.alerts().setGatherMs(200);
    QString shownSecret;

    int step = 0;
    fx.dialogs.onExec = [&](QDialog& d) {
        if (auto* one = qobject_cast<frmAlertChannel*>(&d)) {
            if (step == 0) { // the new channel
                one->txtName->setText("Help desk");
                EXPECT_EQ(one->cboKind->currentText(), "Webhook");
                one->txtTarget->setText("http://127.0.23.193:8080/hooks/desk");
                // No secret is needed, but a bad one is refused.
                one->txtToken->setText("whsec_short");
                one->accept();
                EXPECT_EQ(one->result(), int(QDialog::Rejected));
                one->cmdNewSecret->click();
                shownSecret = one->txtToken->text();
                EXPECT_TRUE(shownSecret.startsWith("whsec_"));
                one->accept();
                return one->result();
            }
            // The change: stored secrets are not shown, an empty box keeps them.
            EXPECT_TRUE(one->txtTarget->text().isEmpty());
            EXPECT_TRUE(one->txtToken->text().isEmpty());
            one->txtAfter->setValue(20);
            one->accept();
            return one->result();
        }
        auto* dlg = qobject_cast<frmAlertChannels*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        if (step == 0) {
            dlg->cmdAdd->click();
            EXPECT_EQ(dlg->lstChannels->topLevelItemCount(), 1);
            dlg->cmdTest->click();
            EXPECT_TRUE(waitUntil([&] { return dlg->lblAnswer->text().contains("taken: 200"); }))
                << dlg->lblAnswer->text().toStdString();
            // A real problem: its delivery appears in the log.
            center.openProgramEvent("Projector lamp failed", "Room 101");
            EXPECT_TRUE(waitUntil([&] { return dlg->lstLog->topLevelItemCount() == 1; }));
            if (dlg->lstLog->topLevelItemCount() == 1) {
                EXPECT_EQ(dlg->lstLog->topLevelItem(0)->text(2).left(3), "200");
                EXPECT_EQ(dlg->lstLog->topLevelItem(0)->text(3), "1");
            }
            if (QGuiApplication::platformName() == "xcb") {
                dlg->show();
                waitUntil([] { return false; }, 300);
                dlg->grab().save(qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath()) + "/alert-channels.png");
            }
            step = 1;
            dlg->cmdEdit->click();
            EXPECT_EQ(dlg->lstChannels->topLevelItem(0)->text(3), "after 20 min");
            dlg->cmdRemove->click();
            EXPECT_EQ(dlg->lstChannels->topLevelItemCount(), 0);
        }
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(w, "mnuToolsAlertChannels"));

    ASSERT_EQ(hook.taken().size(), 2);
    EXPECT_TRUE(hook.taken()[0].body.contains("Test of the alert channel"));
    EXPECT_FALSE(hook.taken()[0].headers.value("webhook-signature").isEmpty());
    EXPECT_TRUE(hook.taken()[1].body.contains("Projector lamp failed"));
    EXPECT_TRUE(ev.alerts().channels().empty());
    ASSERT_EQ(audit.size(), 4) << audit.join('\n').toStdString();
    EXPECT_EQ(audit[0], "Alert channel added: Help desk (Webhook)");
    EXPECT_TRUE(audit[1].startsWith("Alert channel test: Help desk: 200")) << audit[1].toStdString();
    EXPECT_EQ(audit[2], "Alert channel changed: Help desk (Webhook): After");
    EXPECT_EQ(audit[3], "Alert channel removed: Help desk");
    for (const QString& line : audit) {
        EXPECT_FALSE(line.contains("hooks/desk"));
        EXPECT_FALSE(line.contains(shownSecret));
    }
}

// What is kept: the address and token sealed, bound to their channel; the rest readable.
TEST(alertChannelsDialog, theAddressAndTokenAreKeptSealed)
{
    apptest::windowFixture fx;
    alertChannel c;
    c.name = "Ops room";
    c.kind = channelKind::matrix;
    c.target = "https://matrix.example.org";
    c.token = "syt_secret_token_123";
    c.matrixRoom = "!ops:example.org";
    ASSERT_EQ(alertChannels::check(c), "");
    ASSERT_TRUE(alertChannels::save(c));
    QFile ini(platform::settingsFilePath("Vistrel"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_FALSE(text.contains("syt_secret_token_123"));
    EXPECT_FALSE(text.contains("matrix.example.org"));
    EXPECT_TRUE(text.contains("vp1:"));
    const std::vector<alertChannel> back = alertChannels::load();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], c);
    // A sealed value copied to another channel's key does not open there.
    platform::saveSetting("Vistrel", "AlertChannels", "2/Name", "Copy");
    platform::saveSetting("Vistrel", "AlertChannels", "2/Kind", "Matrix");
    platform::saveSetting("Vistrel", "AlertChannels", "2/Token",
                          platform::getSetting("Vistrel", "AlertChannels", "1/Token"));
    const std::vector<alertChannel> both = alertChannels::load();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(both[1].token.isEmpty());
    EXPECT_FALSE(both[1].enabled);
}
