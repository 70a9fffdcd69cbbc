// The print dialog: how it reads the range and copies boxes, which frames it shows,
// its printer list, the mirrored arrangement and the collate picture.
#include "fakePrinters.h"

#include "print/engine/frmPrint.h"
#include "print/engine/zcPrinter.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/replacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace printobjtest;

namespace {

// Runs the dialog once with the given actions in place of the user.
struct dialogRun : testsupport::replacement<frmPrint::ShowHook> {
    // Hands the action to replacement together with frmPrint::setShowHook, so the dialog calls the
    // action where a user would act; keep the object alive until Run has returned.
    explicit dialogRun(frmPrint::ShowHook act) : replacement(&frmPrint::setShowHook, std::move(act)) {}
};

} // namespace

// The cases pin down how the leading number is read. Blanks before it are skipped, and text after
// it is ignored ("  12abc" gives 12). A sign is taken ("+7 pages" gives 7, "-4" gives -4), and an
// exponent is read ("1e2" gives 100). Fractions round half to even ("2.5" gives 2, "3.5" gives 4,
// ".6" gives 1). No digits gives 0. A value past 32767 gives 0, while 32767 itself is kept.
TEST(frmPrintDialog, LeadingNumberReadsTheBoxesAsTheRangeNeedsThem)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"3", 3}, {"  12abc", 12}, {"2.5", 2}, {"3.5", 4},   {"-4", -4},       {"abc", 0},
        {"", 0},  {"1e2", 100},    {".6", 1},  {"99999", 0}, {"32767", 32767}, {"+7 pages", 7},
    };
    // Each case's text is streamed into the failure message so a failing row can be told apart.
    for (const auto& c : cases) EXPECT_EQ(frmPrint::LeadingNumber(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(frmPrintDialog, PageRangeChoicesAndTheirRefusals)
{
    // One printer is installed so the dialog has a list to fill.
    installPrinters p(QList<fakePrinterEntry>{{"Only", "X:"}});
    testsupport::fakeMessageBox box;
    struct Case {
        const char* name;
        int option;
        const char* start;
        const char* end;
        bool accepted;
        int pageStart;
        int pageEnd;
    };
    // Option 0 is the current page, 1 is all pages and 2 is a range. The refused cases are an end
    // before the start, a start that is not a number, and an end past the 12 pages set below.
    const Case cases[] = {
        {"all pages", 1, "", "", true, 1, 12},
        {"current page", 0, "", "", true, 3, 3},
        {"range", 2, "2", "2", true, 2, 2},
        {"range reversed", 2, "2", "1", false, 0, 0},
        {"range not a number", 2, "x", "4", false, 0, 0},
        {"range past the end", 2, "11", "13", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count below covers only that case's message boxes.
        box.boxes.clear();
        frmPrint dlg;
        // Flags 3 show the printer, options and copies frames, as the next test checks.
        dlg.setPrintOptionFlags(3);
        dlg.setPageCurrent(3);
        dlg.setPageMax(12);
        // Base 1200, left to right, charset 0: the English captions, per the language rows in the
        // printer object tests.
        dlg.SetCaptions(1200, false, 0);
        dialogRun run([&](frmPrint& d) {
            // The boxes are filled only for a range; the other options must ignore them.
            d.optPrint[c.option]->click();
            if (c.option == 2) {
                d.txtStart->setText(QString::fromLatin1(c.start));
                d.txtEnd->setText(QString::fromLatin1(c.end));
            }
            d.txtCopies->setText(QStringLiteral("2"));
            d.cmdPrint->click();
        });
        dlg.Run();
        EXPECT_EQ(dlg.PrintDoc(), c.accepted);
        EXPECT_EQ(box.boxes.size(), c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_EQ(box.boxes[0].text, QStringLiteral("Please enter a valid page range."));
            EXPECT_EQ(box.boxes[0].caption, QStringLiteral("Range Error"));
            // After a refusal the page range is not checked.
            continue;
        }
        EXPECT_EQ(dlg.PageStart(), c.pageStart);
        EXPECT_EQ(dlg.PageEnd(), c.pageEnd);
        EXPECT_EQ(dlg.Copies(), 2);
    }
}

TEST(frmPrintDialog, FramesFollowThePrintOptionsAndTheWindowShrinksToThem)
{
    installPrinters p(QList<fakePrinterEntry>{{"Only", "X:"}});
    QMap<int, int> heights;
    // The cases are 0 (no printer frame), 4 (no options frame) and 3 (the only one with a copies
    // frame).
    for (int flags : {0, 3, 4}) {
        frmPrint dlg;
        dlg.setPrintOptionFlags(flags);
        // With one page, the range option and its boxes are disabled.
        dlg.setPageMax(1);
        dlg.SetCaptions(1200, false, 0);
        dialogRun run([&](frmPrint& d) {
            EXPECT_EQ(d.fraPrinter->isVisibleTo(&d), flags != 0);
            EXPECT_EQ(d.fraOptions->isVisibleTo(&d), flags != 4);
            EXPECT_EQ(d.fraCopies->isVisibleTo(&d), flags == 3);
            if (flags != 4) {
                // One page: no range option, no boxes.
                EXPECT_FALSE(d.optPrint[2]->isEnabled());
                EXPECT_FALSE(d.txtStart->isEnabled());
            }
            // The height is read while the dialog is shown, after it has been fitted to the frames
            // for these flags.
            heights[flags] = d.height();
            d.cmdCancel->click();
        });
        dlg.Run();
        EXPECT_FALSE(dlg.PrintDoc());
    }
    // Expected order of heights: flags 4 is smallest, then 0, then 3, since each hidden frame
    // shrinks the window.
    EXPECT_LT(heights[0], heights[3]);
    EXPECT_LT(heights[4], heights[0]);
}

TEST(frmPrintDialog, PrinterListShowsPortsWithoutTheirColonAndProperties)
{
    installPrinters p(QList<fakePrinterEntry>{{"Laser", "FILE:"}, {"Office", "IP_10.0.0.5"}}, 1);
    testsupport::fakeMessageBox box;
    frmPrint dlg;
    dlg.setPrintOptionFlags(4);
    dlg.SetCaptions(1200, false, 0);
    dialogRun run([&](frmPrint& d) {
        ASSERT_EQ(d.cboPrinter->count(), 2);
        EXPECT_EQ(d.cboPrinter->itemText(0), QStringLiteral("Laser on FILE"));
        EXPECT_EQ(d.cboPrinter->itemText(1), QStringLiteral("Office on IP_10.0.0.5"));
        EXPECT_EQ(d.cboPrinter->currentIndex(), 1);
        EXPECT_EQ(d.PrinterNumber(), 1);
        // Makes the properties call fail, so the dialog shows the warning checked below. The call
        // is still recorded with the printer index it was asked for.
        p.list->refuseProperties = true;
        d.cmdProperties->click();
        d.cboPrinter->setCurrentIndex(0);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to act as a
        // user's pick. The pick moves PrinterNumber to 0.
        emit d.cboPrinter->activated(0);
        d.cmdPrint->click();
    });
    dlg.Run();
    ASSERT_EQ(box.boxes.size(), 1);
    EXPECT_EQ(box.boxes[0].text, QStringLiteral("Unable to open selected Printer's properties."));
    EXPECT_EQ(box.boxes[0].caption, QStringLiteral("Warning"));
    EXPECT_EQ(p.list->propertiesShown, QList<int>{1});
    EXPECT_TRUE(dlg.PrintDoc());
    EXPECT_EQ(dlg.PrinterNumber(), 0);
}

TEST(frmPrintDialog, HebrewMirrorsTheArrangement)
{
    installPrinters p(QList<fakePrinterEntry>{{"Only", "X:"}});
    frmPrint ltr, rtl;
    ltr.SetCaptions(1200, false, 0);
    // Base 1800, right to left, charset 177 is the row that language id 13 selects in the printer
    // object tests.
    rtl.SetCaptions(1800, true, 177);
    EXPECT_GT(ltr.cmdProperties->x(), ltr.lblName->x());
    EXPECT_LT(rtl.cmdProperties->x(), rtl.lblName->x());
    EXPECT_GT(ltr.cmdCancel->x(), ltr.cmdPrint->x());
    EXPECT_LT(rtl.cmdCancel->x(), rtl.cmdPrint->x());
    EXPECT_GT(rtl.lblStart->x(), rtl.txtStart->x());
    EXPECT_EQ(rtl.windowTitle(), QStringLiteral("הדפס"));
    // The colon stored first for left-to-right windows is read at the end.
    EXPECT_EQ(rtl.lblEnd->text(), QStringLiteral("סוף:"));
}

TEST(frmPrintDialog, CollatePictureFansTwoSetsOrThreePairs)
{
    QList<int> collated, uncollated;
    // Each Sheet's page is collected in the order the picture draws the sheets.
    for (const frmPrint::Sheet& s : frmPrint::CollateSheets(true)) collated.append(s.page);
    for (const frmPrint::Sheet& s : frmPrint::CollateSheets(false)) uncollated.append(s.page);
    EXPECT_EQ(collated, (QList<int>{3, 2, 1, 3, 2, 1}));
    EXPECT_EQ(uncollated, (QList<int>{3, 3, 2, 2, 1, 1}));
    // The first sheet's position in each arrangement is pinned too.
    EXPECT_EQ(frmPrint::CollateSheets(true).first().x, 1400);
    EXPECT_EQ(frmPrint::CollateSheets(false).first().y, 105);
}
