// The print component object reaches form capture, list-view documents and the export
// on its own document, and keeps the capture state across ResetItems.
#include "print/document/zcFormatBlock.h"
#include "print/document/zcPageState.h"
#include "print/engine/zcPrinter.h"
#include "tests/printexport/printQt.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

TEST(printerObjectExport, membersWorkOnThePrintersDocument)
{
    zcPrinter printer;
    QWidget form;
    form.setObjectName("frmSmall");
    form.resize(300, 100);
    auto* edit = new QLineEdit(&form);
    edit->setObjectName("txtName");
    edit->setGeometry(10, 10, 200, 20);
    edit->setText("first");

    const zcDocument* before = &printer.Document();
    printer.FormPrint(form);
    EXPECT_NE(&printer.Document(), before); // a fresh document
    ASSERT_EQ(printer.Document().AbsoluteItems().Count(), 1);
    edit->setText("second");
    printer.ResetItems();
    printer.Document().AddFormatBlock("", "Arial", 10, false, false, false, 0, eLeft, 0, 0, 0, false, true, false,
                                      "txtName");
    // The capture state outlives ResetItems: the update writes into the new block.
    printer.FormPrint_Update(form);
    EXPECT_EQ(printer.Document().AbsoluteItems().ItemByKey("txtName")->Text(), "second");
    EXPECT_NO_THROW(printer.ReflowAbsoluteItems());

    QTreeWidget lv;
    lv.setObjectName("lv");
    lv.setHeaderLabels({"A", "B"});
    new QTreeWidgetItem(&lv, QStringList{"a", "b"});
    float gap = 0, rowGap = 0, margin = 0;
    printer.ListView_Document(&lv, false, gap, rowGap, margin);
    EXPECT_EQ(printer.Document().DocumentItems().Count(), 4);

    QTemporaryDir dir;
    printer.HTMExport(dir.path(), "page");
    EXPECT_TRUE(QFileInfo(dir.path() + "/page.htm").isFile());
}
