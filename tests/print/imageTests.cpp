#include "fakeMeasureDevice.h"
#include "print/document/zcDocument.h"
#include "print/document/zcImage.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// 200 x 100 pixels at 100 pixels a centimetre: 2000 x 1000 HIMETRIC, 20 x 10 mm.
QImage picture20x10mm()
{
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::darkBlue);
    img.setDotsPerMeterX(10000);
    img.setDotsPerMeterY(10000);
    return img;
}

struct imageTest : ::testing::Test {
    fakePrinterScope printer; // 15 twips a pixel
    zcDocument doc;

    static quint32 codeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const zcError& e) {
            return e.Code();
        }
        return 0;
    }
};

} // namespace

TEST_F(imageTest, sizesBordersAndAspectRatio)
{
    const struct {
        const char* what;
        float margin;
        bool border;
        int line;
        float outerW, outerH, offset;
    } cases[] = {
        {"no margin, no border", 0, false, 0, 1134, 567, 0},
        {"the default margin of one pixel", 15, false, 0, 1164, 597, 15},
        {"a border of two pixels", 15, true, 2, 1224, 657, 45},
        {"a border of zero pixels draws nothing", 15, true, 0, 1164, 597, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zcImage image;
        EXPECT_FLOAT_EQ(image.BorderMarginTwip(), 15);
        image.setPicture(picture20x10mm());
        image.setBorderMargin(c.margin);
        image.setShowBorder(c.border);
        image.setBorderLine(qint16(c.line));
        EXPECT_FLOAT_EQ(image.NaturalWidth(), 1134);
        EXPECT_FLOAT_EQ(image.NaturalHeight(), 567);
        EXPECT_FLOAT_EQ(image.WidthTwip(), c.outerW);
        EXPECT_FLOAT_EQ(image.HeightTwip(), c.outerH);
        EXPECT_FLOAT_EQ(image.PictureOffsetLeft(), c.offset);
        EXPECT_FLOAT_EQ(image.PictureOffsetTop(), c.offset);
        EXPECT_FLOAT_EQ(image.RowHeight(), c.outerH);
    }

    doc.setScaleMode(eMillimetre);
    zcImage image;
    image.setPicture(picture20x10mm());
    image.setBorderMargin(0);
    image.setAspectRatio(true);
    image.setHeight(20);
    EXPECT_NEAR(image.Width(), 40, 1e-3);
    image.setAspectRatio(false);
    image.setHeight(5);
    EXPECT_NEAR(image.Width(), 40, 1e-3);
    image.ResetSize();
    EXPECT_FLOAT_EQ(image.PictureWidthTwip(), 1134);
    EXPECT_FLOAT_EQ(image.WidthTwip(), 1134);
    image.setColumnSpan(0);
    EXPECT_EQ(image.ColumnSpan(), 1);
}

TEST_F(imageTest, absoluteImagesAndTheImageBank)
{
    doc.AddImage(true, picture20x10mm(), {}, {}, true, "logo");
    const auto abs = doc.AbsoluteItems().ItemAs<zcImage>(1);
    EXPECT_FALSE(abs->VAlignNextItem());
    abs->setNewPage(Before_np);
    EXPECT_EQ(abs->NewPage(), None_np);
    abs->setVAlignNextItem(true);
    EXPECT_FALSE(abs->VAlignNextItem());

    // Adding pictures marks the document for a new layout.
    pageState().gDocumentChanged = false;
    doc.AddBankImage("Icon", picture20x10mm());
    EXPECT_TRUE(pageState().gDocumentChanged);
    EXPECT_EQ(codeOf([&] { doc.AddBankImage("ICON", picture20x10mm()); }), zcError::DuplicateKey);
    EXPECT_EQ(doc.ImageBank().Count(), 1);

    pageState().gDocumentChanged = false;
    doc.AddImage(false, std::nullopt, {}, "icon");
    EXPECT_TRUE(pageState().gDocumentChanged);
    const auto banked = doc.DocumentItems().RecentImage();
    EXPECT_TRUE(banked->UseImageBank());
    EXPECT_FALSE(banked->ItemChanged());
    EXPECT_FLOAT_EQ(banked->PictureWidthTwip(), 1134);
    EXPECT_EQ(banked->Picture().cacheKey(), doc.ImageBank().Item("ICON")->Picture().cacheKey()); // shared

    EXPECT_EQ(codeOf([&] { doc.AddImage(false, std::nullopt, {}, "nothing"); }), zcError::InvalidArgument);
    EXPECT_EQ(doc.DocumentItems().Count(), 1);
}

TEST_F(imageTest, loadingPicturesFromFiles)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("zti0001.png");
    ASSERT_TRUE(picture20x10mm().save(png));
    const QString junk = dir.filePath("junk.png");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }

    zcImage image;
    pageState().gDocumentChanged = false;
    image.LoadImage(png);
    EXPECT_TRUE(pageState().gDocumentChanged);
    EXPECT_EQ(image.FilePath(), png);
    EXPECT_NEAR(image.NaturalWidth(), 1134, 1);

    EXPECT_EQ(codeOf([&] { image.LoadImage(junk); }), zcError::InvalidPicture);
    EXPECT_TRUE(image.Picture().isNull());
    EXPECT_NEAR(image.NaturalWidth(), 1134, 1); // sizes unchanged
    EXPECT_EQ(codeOf([&] { doc.AddImage(false, std::nullopt, dir.filePath("missing.png")); }), zcError::InvalidPicture);
    EXPECT_EQ(doc.DocumentItems().Count(), 0);

    // A picture object wins over a file name, which is then never opened.
    doc.AddImage(false, picture20x10mm(), dir.filePath("missing.png"));
    EXPECT_EQ(doc.DocumentItems().Count(), 1);
    doc.AddBankImage("fromFile", std::nullopt, png);
    EXPECT_EQ(doc.ImageBank().Item("FROMFILE")->FilePath(), png);
}

TEST_F(imageTest, picturesAreBoundedOneByOneAndTogether)
{
    QTemporaryDir dir;
    const qint64 before = zcPictureHold::heldBytes();
    // 5000 x 5000 grey pixels: 100 MB as Qt's decoders count (four bytes a pixel), below
    // their default limit of 128 MB; a few KB as a file.
    const QString large = dir.filePath("large.png");
    {
        QImage grey(5000, 5000, QImage::Format_Grayscale8);
        grey.fill(0);
        ASSERT_TRUE(grey.save(large));
    }
    EXPECT_EQ(codeOf([&] { doc.AddImage(false, std::nullopt, large); }), zcError::InvalidPicture);
    EXPECT_EQ(codeOf([&] { doc.AddBankImage("large", std::nullopt, large); }), zcError::InvalidPicture);
    EXPECT_EQ(doc.DocumentItems().Count(), 0);
    EXPECT_EQ(doc.ImageBank().Count(), 0);
    // The same picture given as an object is taken, but a document file that holds it is
    // refused when it is read.
    {
        QImage grey(5000, 5000, QImage::Format_Grayscale8);
        grey.fill(0);
        zcDocument saved;
        saved.AddBankImage("large", grey);
        saved.AddImage(false, std::nullopt, {}, "large");
        ASSERT_TRUE(saved.Save(dir.filePath("large.zpd")));
    }
    EXPECT_EQ(zcPictureHold::heldBytes(), before);
    EXPECT_EQ(codeOf([&] { doc.Load(dir.filePath("large.zpd")); }), zcError::InvalidPicture);
    EXPECT_EQ(doc.ImageBank().Count(), 0);

    // 16 MB decoded (64 MB as the decoders count): taken while there is room for it.
    const QString medium = dir.filePath("medium.png");
    {
        QImage grey(4000, 4000, QImage::Format_Grayscale8);
        grey.fill(0);
        ASSERT_TRUE(grey.save(medium));
    }
    {
        zcDocument other;
        other.AddImage(false, std::nullopt, medium);
        EXPECT_EQ(zcPictureHold::heldBytes() - before, 16000000);
    }
    EXPECT_EQ(zcPictureHold::heldBytes(), before);

    // Pictures of 61 MB each (never drawn, so their memory is never touched): the fifth
    // would take the pictures past 256 MB, in the flow, as an absolute item or in the bank.
    std::vector<QImage> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(4000, 4000, QImage::Format_RGB32);
        doc.AddImage(false, held.back());
    }
    EXPECT_EQ(zcPictureHold::heldBytes() - before, 4 * 64000000);
    const QImage fifth(4000, 4000, QImage::Format_RGB32);
    EXPECT_EQ(codeOf([&] { doc.AddImage(false, fifth); }), zcError::InvalidPicture);
    EXPECT_EQ(codeOf([&] { doc.AddImage(true, fifth); }), zcError::InvalidPicture);
    EXPECT_EQ(codeOf([&] { doc.AddBankImage("fifth", fifth); }), zcError::InvalidPicture);
    EXPECT_EQ(codeOf([&] { doc.AddImage(false, std::nullopt, medium); }), zcError::InvalidPicture);
    EXPECT_EQ(doc.DocumentItems().Count(), 4);
    EXPECT_EQ(doc.AbsoluteItems().Count(), 0);
    EXPECT_EQ(doc.ImageBank().Count(), 0);
    // A picture held already costs nothing more, however many images show it.
    doc.AddImage(false, held.front());
    doc.AddBankImage("shared", held.back());
    doc.AddImage(false, std::nullopt, {}, "shared");
    EXPECT_EQ(doc.DocumentItems().Count(), 6);
    EXPECT_EQ(zcPictureHold::heldBytes() - before, 4 * 64000000);

    // Room again once the document lets its pictures go.
    doc.Reset();
    EXPECT_EQ(zcPictureHold::heldBytes(), before);
    doc.AddImage(false, fifth);
    EXPECT_EQ(doc.DocumentItems().Count(), 1);
}
