// List-view documents from a QTreeWidget in report view: the table and the record
// layout, small icons, units, and lists with no column or one.
#include "print/document/zcDocument.h"
#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"
#include "print/document/zcTextBlock.h"
#include "print/engine/zcListViewDoc.h"
#include "tests/print/fakeMeasureDevice.h"
#include "tests/printexport/printQt.h"

#include <QListWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

std::unique_ptr<QTreeWidget> roomList(int columns = 3, int items = 2, bool icons = false)
{
    auto lv = std::make_unique<QTreeWidget>();
    lv->setObjectName("lvRooms");
    lv->setFont(QFont("Arial", 9));
    lv->setColumnCount(columns);
    QStringList headers;
    for (int c = 0; c < columns; ++c)
        headers << QStringList({"Room", "Address", "Lamp hours", "Notes"}).value(c, "Col");
    lv->setHeaderLabels(headers);
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    const QIcon iconA(red), iconB(blue);
    for (int r = 1; r <= items; ++r) {
        QStringList cells;
        for (int c = 1; c <= columns; ++c) cells << QString("r%1c%2").arg(r).arg(c);
        auto* item = new QTreeWidgetItem(lv.get(), cells);
        if (icons) item->setIcon(0, r % 2 ? iconA : iconB);
    }
    return lv;
}

class listViewDocTest : public ::testing::Test {
protected:
    fakePrinterScope printer;
    zcDocument doc;
    qint32 fittedFrom = 0;
    zcListViewDoc::BestFit fit = [this](zcDocument&, qint32 First, float) { fittedFrom = First; };

    std::shared_ptr<zcTextBlock> text(qint32 i) { return doc.DocumentItems().ItemAs<zcTextBlock>(i); }
    QStringList flow()
    {
        // Each flow item as key:text (images as key:[bank key]).
        QStringList out;
        for (qint32 i = 1; i <= doc.DocumentItems().Count(); ++i) {
            const auto item = doc.DocumentItems().Item(i);
            if (auto im = std::dynamic_pointer_cast<zcImage>(item))
                out << item->Key() + ":[" + im->ImageBankKey() + "]";
            else out << item->Key() + ":" + item->Text();
        }
        return out;
    }
    void run(QObject* lv, bool record, float gap = 0, float rowGap = 0, float margin = 0)
    {
        zcListViewDoc::ListView_Document(doc, lv, record, gap, rowGap, margin, fit);
    }
};

} // namespace

TEST_F(listViewDocTest, tableLayout)
{
    doc.AddFormatBlock("before", "Arial", 10);
    auto lv = roomList();
    run(lv.get(), false, 120, 30, 45);
    EXPECT_EQ(flow(),
              QStringList({":before", ":Room", ":Address", ":Lamp hours", "lvRoomsI1S1:r1c1", "lvRoomsI1S2:r1c2",
                           "lvRoomsI1S3:r1c3", "lvRoomsI2S1:r2c1", "lvRoomsI2S2:r2c2", "lvRoomsI2S3:r2c3"}));
    EXPECT_EQ(fittedFrom, 2);
    EXPECT_EQ(text(2)->Template(), "lvRoomsHead1");
    EXPECT_EQ(text(5)->Template(), "lvRoomsItem1");
    const float available = 12000 - 2 * 567;
    const float wc = (available - 2 * 120) / 3;
    for (int c = 1; c <= 3; ++c) {
        const auto head = doc.TemplateFor(QString("lvRoomsHead%1").arg(c));
        const auto item = doc.TemplateFor(QString("lvRoomsItem%1").arg(c));
        EXPECT_TRUE(head->FontBold());
        EXPECT_FALSE(item->FontBold());
        EXPECT_EQ(head->FontName(), "Arial");
        EXPECT_FLOAT_EQ(head->FontSize(), 9);
        EXPECT_TRUE(head->ShowBorder());
        EXPECT_EQ(head->BorderShading(), 12895428);
        EXPECT_FLOAT_EQ(head->BorderMarginTwip(), 45);
        EXPECT_FLOAT_EQ(item->TopTwip(), 30);
        if (c < 3) // the last one's starting width is cut at the margin; the fitting sets it
            EXPECT_FLOAT_EQ(head->WidthTwip(), wc);
        // Each row ends at its last column.
        EXPECT_EQ(head->VAlignNextItem(), c < 3) << c;
        EXPECT_EQ(item->VAlignNextItem(), c < 3) << c;
    }
    EXPECT_FLOAT_EQ(doc.TemplateFor("lvRoomsItem2")->IndentLeftTwip(), 120 + wc + 120);
    EXPECT_FLOAT_EQ(doc.TemplateFor("lvRoomsItem1")->IndentLeftTwip(), 120);
}

TEST_F(listViewDocTest, recordLayout)
{
    auto lv = roomList();
    run(lv.get(), true, 120, 30, 45);
    EXPECT_EQ(flow(),
              QStringList({":Room", ":r1c1", "lvRoomsI1H2:Address", "lvRoomsI1S2:r1c2", "lvRoomsI1H3:Lamp hours",
                           "lvRoomsI1S3:r1c3", ":Room", ":r2c1", "lvRoomsI2H2:Address", "lvRoomsI2S2:r2c2",
                           "lvRoomsI2H3:Lamp hours", "lvRoomsI2S3:r2c3"}));
    EXPECT_EQ(fittedFrom, 1);
    // The label column is as wide as the widest header in bold at the printer's size
    // (fake printer: 100 twips a character at 10 points), plus the border margin twice.
    const float L = 2 * 45 + 10 * 100; // "Lamp hours"
    const float available = 12000 - 2 * 567;
    for (int c = 1; c <= 3; ++c) {
        const auto head = doc.TemplateFor(QString("lvRoomsHead%1").arg(c));
        const auto item = doc.TemplateFor(QString("lvRoomsItem%1").arg(c));
        EXPECT_FLOAT_EQ(head->WidthTwip(), L);
        EXPECT_TRUE(head->VAlignNextItem());
        EXPECT_TRUE(head->KeepWithNext());
        EXPECT_FALSE(item->VAlignNextItem());
        EXPECT_FLOAT_EQ(item->IndentLeftTwip(), L + 120);
        EXPECT_FLOAT_EQ(item->WidthTwip(), available - L - 120);
        EXPECT_FLOAT_EQ(item->BorderMarginTwip(), 60);
        // Label and value of every row start alike below the row before.
        EXPECT_FLOAT_EQ(head->TopTwip(), 30) << c;
        EXPECT_FLOAT_EQ(item->TopTwip(), 30) << c;
    }
    EXPECT_FALSE(measureDevice().font().bold);
    EXPECT_EQ(measureDevice().font().name, "Arial");
}

TEST_F(listViewDocTest, smallIconsGoToTheImageBankOnce)
{
    auto lv = roomList(3, 3, true);
    run(lv.get(), false, 100);
    ASSERT_EQ(doc.ImageBank().Count(), 2);
    EXPECT_EQ(doc.ImageBank().ItemAt(1)->Key(), "lvRoomsSmallIcon1");
    EXPECT_EQ(doc.ImageBank().ItemAt(2)->Key(), "lvRoomsSmallIcon2");
    const QStringList items = flow();
    EXPECT_EQ(items.mid(3, 4), QStringList({"lvRoomsIcon1:[lvRoomsSmallIcon1]", "lvRoomsI1S1:r1c1", "lvRoomsI1S2:r1c2",
                                            "lvRoomsI1S3:r1c3"}));
    EXPECT_EQ(items[7], "lvRoomsIcon2:[lvRoomsSmallIcon2]");
    EXPECT_EQ(items[11], "lvRoomsIcon3:[lvRoomsSmallIcon1]");
    EXPECT_EQ(doc.TemplateFor("lvRoomsHead1")->ColumnSpan(), 2);
    const float wi = doc.ImageBank().ItemAt(1)->WidthTwip();
    EXPECT_GT(wi, 0);
    EXPECT_FLOAT_EQ(doc.TemplateFor("lvRoomsItem1")->IndentLeftTwip(), wi + 100);

    // Record layout: the value of the first row starts after the icon; the values of
    // all further rows span the icon column, so that every row has three columns.
    auto lv2 = roomList(3, 1, true);
    lv2->setObjectName("lvRec");
    run(lv2.get(), true, 100, 30);
    EXPECT_EQ(doc.TemplateFor("lvRecItem2")->ColumnSpan(), 2);
    EXPECT_EQ(doc.TemplateFor("lvRecItem3")->ColumnSpan(), 2);
    EXPECT_EQ(doc.TemplateFor("lvRecItem1")->ColumnSpan(), 1);
    const auto icon = doc.DocumentItems().ItemAs<zcImage>("lvRecIcon1");
    ASSERT_TRUE(icon);
    EXPECT_FLOAT_EQ(icon->BorderMarginTwip(), 60);
    EXPECT_FLOAT_EQ(icon->TopTwip(), 30);
}

TEST_F(listViewDocTest, notAReportListAddsNothingButConvertsTheMeasures)
{
    doc.setScaleMode(eMillimetre);
    auto lv = roomList();
    lv->setHeaderHidden(true);
    QListWidget notAList;
    for (QObject* o :
         {static_cast<QObject*>(lv.get()), static_cast<QObject*>(&notAList), static_cast<QObject*>(nullptr)}) {
        doc.setScaleMode(eMillimetre);
        float gap = 2, rowGap = 1, margin = 0.5f;
        zcListViewDoc::ListView_Document(doc, o, false, gap, rowGap, margin, fit);
        EXPECT_NEAR(gap, 113.4, 0.01);
        EXPECT_NEAR(rowGap, 56.7, 0.01);
        EXPECT_NEAR(margin, 28.35, 0.01);
        EXPECT_EQ(doc.ScaleMode(), eTwip);
    }
    EXPECT_EQ(doc.DocumentItems().Count(), 0);
    EXPECT_EQ(doc.Templates().Count(), 0);
    EXPECT_EQ(fittedFrom, 0);
}

TEST_F(listViewDocTest, emptyOneColumnAndNoColumnLists)
{
    // Columns but no items: the templates and, in the table layout, the header row.
    auto empty = roomList(3, 0);
    run(empty.get(), false);
    EXPECT_EQ(flow(), QStringList({":Room", ":Address", ":Lamp hours"}));
    EXPECT_EQ(doc.Templates().Count(), 6);

    // No column at all: nothing to lay out in either layout, and no failure.
    zcDocument none;
    auto noColumns = roomList(0, 2);
    for (bool record : {false, true}) {
        float gap = 0, rowGap = 0, margin = 0;
        EXPECT_NO_THROW(zcListViewDoc::ListView_Document(none, noColumns.get(), record, gap, rowGap, margin));
        EXPECT_EQ(none.DocumentItems().Count(), 0);
        EXPECT_EQ(none.Templates().Count(), 0);
    }

    // One column: a one-cell table row per item, or a one-row record per item.
    for (bool record : {false, true}) {
        zcDocument one;
        auto single = roomList(1, 2, true);
        float gap = 0, rowGap = 15, margin = 0;
        EXPECT_NO_THROW(zcListViewDoc::ListView_Document(one, single.get(), record, gap, rowGap, margin)) << record;
        EXPECT_EQ(one.DocumentItems().Count(), record ? 6 : 5) << record;
        EXPECT_FLOAT_EQ(one.TemplateFor("lvRoomsItem1")->TopTwip(), 15);
        EXPECT_FALSE(one.TemplateFor("lvRoomsItem1")->VAlignNextItem());
    }
}
