// The printer object itself: construction against the installed printers, the
// orientation probe, and the caption language.
#include "fakePrinters.h"

#include "print/document/zcPageState.h"
#include "print/engine/zcLanguageTable.h"
#include "print/engine/zcPrinter.h"

#include <gtest/gtest.h>

using namespace printobjtest;

TEST(zcPrinterObject, PrinterNumberIsTheLastEntryMatchingTheCurrentPrinter)
{
    // Entries 0 and 2 are the same printer, and entry 0 is current. PrinterNumber still gives 2,
    // so the search keeps the last entry whose name and port match.
    installPrinters p({{"Laser", "LPT1:"}, {"Office", "IP_1"}, {"Laser", "LPT1:"}, {"Laser", "LPT2:"}}, 0);
    zcPrinter printer;
    EXPECT_EQ(printer.PrinterNumber(), 2);
    EXPECT_EQ(printer.PrintOptions(), 3);
    // A new printer object starts with print options 3 and preview window state -1, and does not
    // mark the document as changed.
    EXPECT_EQ(printer.PreviewWindowState, -1);
    EXPECT_FALSE(pageState().gDocumentChanged);
}

TEST(zcPrinterObject, OrientationTurnsThePageOnlyWhenThePrinterCan)
{
    // "Stiff" cannot turn its page but knows its orientation. "Unknown" reports neither, so
    // OrientOkay is false.
    installPrinters p({{"Turns", "A:"}, {"Stiff", "B:", false}, {"Unknown", "C:", true, false}}, 0);
    {
        zcPrinter printer;
        EXPECT_TRUE(printer.CanRotate());
        EXPECT_EQ(printer.Orientation(), zPortrait);
        // Cleared so the checks below see only what setOrientation marks.
        pageState().gDocumentChanged = false;
        printer.setOrientation(zPortrait); // the value it has: nothing, not even the mark
        EXPECT_FALSE(pageState().gDocumentChanged);
        printer.setOrientation(zLandscape);
        EXPECT_TRUE(pageState().gDocumentChanged);
        EXPECT_EQ(printer.Orientation(), zLandscape);
        // The change reaches the current printer and the measuring device, not only this object.
        EXPECT_EQ(currentPrinter().Orientation(), zLandscape);
        EXPECT_TRUE(measureDevice().landscape());
        printer.setOrientation(zPortrait);
        EXPECT_FALSE(measureDevice().landscape());
    }
    // The same list is installed again and index 1 is selected, so the next printer object is
    // built against "Stiff".
    setPrinterList(p.list);
    selectPrinter(1);
    {
        zcPrinter printer;
        EXPECT_FALSE(printer.CanRotate());
        EXPECT_TRUE(printer.OrientOkay());
        // The printer cannot rotate, so the setting is refused and the page stays portrait.
        printer.setOrientation(zLandscape);
        EXPECT_EQ(printer.Orientation(), zPortrait);
    }
    selectPrinter(2);
    {
        zcPrinter printer;
        EXPECT_FALSE(printer.CanRotate());
        EXPECT_FALSE(printer.OrientOkay());
        // Orientation is compared with 0 as a number, not with either named orientation.
        EXPECT_EQ(printer.Orientation(), 0);
    }
}

TEST(zcPrinterObject, ResetItemsGivesANewDocumentAndLeavesTheOldReferenceAlone)
{
    installPrinters p(QList<fakePrinterEntry>{{"Only", "X:"}});
    zcPrinter printer;
    // The shared_ptr keeps the old document alive after ResetItems replaces it.
    std::shared_ptr<zcDocument> before = printer.DocumentRef();
    before->AddFormatBlock(QStringLiteral("kept"), QStringLiteral("Arial"), 10);
    printer.ResetItems();
    EXPECT_NE(&printer.Document(), before.get());
    EXPECT_EQ(printer.Document().DocumentItems().Count(), 0);
    EXPECT_EQ(before->DocumentItems().Count(), 1);
}

TEST(zcPrinterObject, NoInstalledPrinterFailsConstructionWithAClearError)
{
    installPrinters p(QList<fakePrinterEntry>{});
    // An empty printer list makes the constructor throw zcError instead of building a printer with
    // no device.
    EXPECT_THROW(zcPrinter(), zcError);
}

TEST(zcPrinterObject, LanguageChoosesTheRowAndItsCaptions)
{
    installPrinters p(QList<fakePrinterEntry>{{"Only", "X:"}});
    zcPrinter printer;
    struct Row {
        int id;
        int base;
        bool rtl;
        int charset;
        int readBack;
        const char* title;
        const char* lastCaption;
    };
    // Columns: id, caption base, right-to-left, charset, and the id read back. Ids 99 and 0 fall
    // back to base 1200 and read back as 0. Id 9 is kept as 9 but uses the same 1200 captions.
    const Row rows[] = {
        {13, 1800, true, 177, 13, "הצג לפני הדפסה", "עמו&דים"},
        {21, 2400, false, 238, 21, "Podgląd wydruku", "St&rony:"},
        {5, 2800, false, 238, 5, "Ukázka tisku", "Strany:"},
        {99, 1200, false, 0, 0, "Print Preview", "Pa&ges:"},
        {0, 1200, false, 0, 0, "Print Preview", "Pa&ges:"},
        {19, 1000, false, 0, 19, "Afdrukvoorbeeld", "&Pagina's:"},
        {10, 1400, false, 0, 10, "Presentación preliminar", "Páginas:"},
        {12, 1600, false, 0, 12, "Aperçu avant Impression", "Pages:"},
        {16, 2000, false, 0, 16, "Anteprima di Stampa", "Pagina:"},
        {22, 2200, false, 0, 22, "Print Preview", "Páginas:"},
        {7, 2600, false, 0, 7, "Seitenansicht", "Seiten:"},
        {6, 3000, false, 0, 6, "Vis udskrift", "S&ider:"},
        {45, 3200, false, 0, 45, "Aurre Bista", "&Orrialdeak:"},
        {9, 1200, false, 0, 9, "Print Preview", "Pa&ges:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        printer.setLanguage(r.id);
        EXPECT_EQ(printer.CaptionBase(), r.base);
        EXPECT_EQ(printer.RightToLeft(), r.rtl);
        EXPECT_EQ(printer.Charset(), r.charset);
        EXPECT_EQ(int(printer.Language()), r.readBack);
        EXPECT_EQ(printer.Caption(0), QString::fromUtf8(r.title));
        // Caption(0) is the preview title, and Caption(22) is the last caption each row is checked
        // for.
        EXPECT_EQ(printer.Caption(22), QString::fromUtf8(r.lastCaption));
    }
    // Every block is complete.
    for (const zcLanguageRow& row : LanguageTable())
        for (int k = 0; k < zcCaptionCount; ++k)
            EXPECT_FALSE(CaptionText(row.captionBase + k).isEmpty()) << row.name << " " << k;
}
