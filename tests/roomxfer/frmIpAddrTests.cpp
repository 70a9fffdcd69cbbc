#include "room/dialog/frmIpAddr.h"
#include "room/iIpAddrDialog.h"

#include "platform/settingsStore.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct dialogFixture {
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    frmIpAddr dlg;
    int events = 0;
    QByteArray lastCfg = "none";

    dialogFixture()
    {
        QObject::connect(&dlg, &frmIpAddr::ipAddrCfgEvent, [this](const clsIfConfig* cfg) {
            ++events;
            lastCfg = cfg ? cfg->formatIfConfig() : QByteArray("null");
        });
        dlg.show();
        // Focus changes send their events only in the active window, as on a desktop.
        dlg.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    void fill(const char* addr, const char* mask, const char* gw)
    {
        const char* rows[] = {addr, mask, gw};
        for (int r = 0; r < 3; ++r) {
            const QStringList parts = QString::fromLatin1(rows[r]).split('.');
            for (int i = 0; i < 4; ++i) dlg.txtIpAddr[r * 4 + i]->setText(parts[i]);
        }
    }
    QString octets(int row) const
    {
        QStringList parts;
        for (int i = 0; i < 4; ++i) parts << dlg.txtIpAddr[row * 4 + i]->text();
        return parts.join('.');
    }
    QString setting(const char* key) { return platform::getSetting("Vistrel", "octet", key, "absent"); }
};

} // namespace

TEST(frmIpAddr, firstUseStartsStaticWithZerosAndRefusesTheZeroGateway)
{
    dialogFixture f;
    EXPECT_EQ(f.dlg.windowTitle(), "Assign IP Address to TQX");
    for (auto* box : f.dlg.txtIpAddr) EXPECT_EQ(box->text(), "0");
    EXPECT_TRUE(f.dlg.ckAutoInc->isChecked());
    EXPECT_TRUE(f.dlg.Option1[1]->isChecked());
    EXPECT_TRUE(f.dlg.txtIpAddr[0]->isEnabled());
    EXPECT_FALSE(f.dlg.cmdOk->isDefault() || f.dlg.cmdOk->autoDefault());
    EXPECT_EQ(f.setting("staticIP"), "true");
    EXPECT_EQ(f.setting("autoinc"), "true");
    EXPECT_EQ(f.setting("5"), "0");

    f.dlg.cmdOk->click();
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].text, "The Gateway address cannot be the network address.");
    EXPECT_EQ(f.boxes.boxes[0].caption, "Invalid configuration");
    EXPECT_EQ(f.boxes.boxes[0].style, 16);
    EXPECT_TRUE(f.dlg.isVisible());
    EXPECT_FALSE(f.dlg.okHit);
    EXPECT_EQ(f.events, 0);
}

TEST(frmIpAddr, keyFilter)
{
    dialogFixture f;
    QLineEdit* box0 = f.dlg.txtIpAddr[0];
    box0->setFocus();
    box0->selectAll();

    // A third digit completes the box; 300 is refused, the box shows 255 selected and keeps the focus.
    QTest::keyClicks(box0, "300");
    EXPECT_EQ(box0->text(), "255");
    EXPECT_EQ(box0->selectedText(), "255");
    EXPECT_EQ(f.dlg.focusWidget(), box0);
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].text, "The value can only be between 0 an 255");
    EXPECT_EQ(f.boxes.boxes[0].caption, "Invalid IP addr");
    EXPECT_EQ(f.boxes.boxes[0].style, 48);
    EXPECT_EQ(f.setting("0"), "255");

    struct row {
        const char* start;
        int selFrom;
        int selLen;
        const char* keys;
        const char* result;
        int focusBox;
    };
    const row rows[] = {
        {"123", 3, 0, "4", "123", 1}, // full box, nothing selected: refused
        {"123", 1, 2, "4", "14", 1},  // typing over a selection of a full box
        {"123", 2, 1, "4", "124", 2}, // over one selected digit: the third digit replaces it and moves on
        {"123", 0, 3, "9", "9", 1},   // over the whole box
        {"7", 1, 0, "\t", "7", 2},    // Tab still moves to the next box
        {"12", 2, 0, "7", "127", 2},  // the third digit moves on
        {"5", 1, 0, "a-x ", "5", 1},  // anything but digits, dot, backspace and return is dropped
        {"5", 1, 0, ".", "5", 2},     // dot moves on
        {"51", 2, 0, "\b", "5", 1},   // backspace passes
    };
    QLineEdit* box1 = f.dlg.txtIpAddr[1];
    for (const auto& r : rows) {
        box1->setText(QString::fromLatin1(r.start));
        box1->setFocus();
        box1->setSelection(r.selFrom, r.selLen);
        for (const char* k = r.keys; *k; ++k) {
            if (*k == '\b') QTest::keyClick(box1, Qt::Key_Backspace);
            else if (*k == '\t') QTest::keyClick(box1, Qt::Key_Tab);
            else QTest::keyClick(box1, *k);
        }
        EXPECT_EQ(box1->text(), QString::fromLatin1(r.result)) << r.start << " + " << r.keys;
        EXPECT_EQ(f.dlg.focusWidget(), f.dlg.txtIpAddr[r.focusBox]) << r.start << " + " << r.keys;
    }
    // From the last gateway box the focus goes to OK.
    f.dlg.txtIpAddr[11]->setFocus();
    QTest::keyClick(f.dlg.txtIpAddr[11], '.');
    EXPECT_EQ(f.dlg.focusWidget(), f.dlg.cmdOk);
    // An emptied box shows 0.
    box1->setText("");
    EXPECT_EQ(box1->text(), "0");
}

TEST(frmIpAddr, okWithAutoIncrementConfirmsAndStepsTheBoxes)
{
    dialogFixture f;
    f.fill("10.0.0.1", "255.255.255.0", "10.0.0.2");
    f.dlg.cmdOk->click();
    EXPECT_TRUE(f.dlg.okHit);
    EXPECT_FALSE(f.dlg.isVisible());
    EXPECT_EQ(f.events, 1);
    EXPECT_EQ(f.lastCfg, QByteArray("10.0.0.1\n255.255.255.0\n10.0.0.2\n"));
    ASSERT_TRUE(f.dlg.ifcfg);
    EXPECT_EQ(f.dlg.ifcfg->ipaddr()->printDottedQuad(), "10.0.0.1");
    EXPECT_EQ(f.octets(0), "10.0.0.3");
    EXPECT_EQ(f.setting("3"), "3");

    // Another instance starts from the stepped address.
    frmIpAddr second;
    second.show();
    EXPECT_EQ(second.txtIpAddr[3]->text(), "3");
    second.close();
}

TEST(frmIpAddr, endOfSubnetRefusesOnlyWithAutoIncrement)
{
    dialogFixture f;
    f.fill("10.0.0.254", "255.255.255.0", "10.0.0.1");
    f.dlg.cmdOk->click();
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].text, "There are no more addresses on this subnet");
    EXPECT_FALSE(f.dlg.okHit);
    EXPECT_TRUE(f.dlg.isVisible());
    EXPECT_EQ(f.events, 0);

    f.dlg.ckAutoInc->click();
    EXPECT_EQ(f.setting("autoinc"), "false");
    f.dlg.cmdOk->click();
    EXPECT_EQ(f.events, 1);
    EXPECT_EQ(f.lastCfg, QByteArray("10.0.0.254\n255.255.255.0\n10.0.0.1\n"));
}

TEST(frmIpAddr, dhcpChoiceAndCancel)
{
    dialogFixture f;
    f.fill("10.0.0.1", "255.255.255.0", "10.0.0.2");
    f.dlg.Option1[0]->click();
    EXPECT_FALSE(f.dlg.txtIpAddr[0]->isEnabled());
    EXPECT_FALSE(f.dlg.ckAutoInc->isEnabled());
    EXPECT_EQ(f.setting("staticIP"), "false");
    f.dlg.cmdOk->click();
    EXPECT_TRUE(f.lastCfg.startsWith("dhcp\n10.0.0.1\n"));
    EXPECT_EQ(f.octets(0), "10.0.0.1"); // nothing moves in DHCP mode

    f.dlg.show();
    EXPECT_TRUE(f.dlg.Option1[0]->isChecked()); // the choice was stored
    f.dlg.cmdCancel->click();
    EXPECT_EQ(f.events, 2);
    EXPECT_EQ(f.lastCfg, "null");
    EXPECT_FALSE(f.dlg.okHit);
    ASSERT_TRUE(f.dlg.ifcfg); // kept across closings

    f.dlg.show();
    f.dlg.close(); // the title bar
    EXPECT_EQ(f.events, 3);
    EXPECT_EQ(f.lastCfg, "null");
}

TEST(frmIpAddr, aRoomsDialogSurvivesItsOwnerGoingFirst)
{
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    auto owner = std::make_unique<QWidget>();
    std::unique_ptr<iIpAddrDialog> dialog = makeIpAddrDialog();
    dialog->showModeless(owner.get());
    owner.reset(); // the main window takes its children with it
    EXPECT_THROW(dialog->showModeless(nullptr), std::exception);
    dialog.reset(); // and the room's own copy must not be freed twice
}
