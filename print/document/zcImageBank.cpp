/*
 * Keeps one bank entry's picture through zcPictureHold and sets the entry's twip size from the
 * picture's natural size. Width and Height give that size in the page's scale mode.
 */
#include "print/document/zcImageBank.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"

zcImageBank::zcImageBank() { zcImage::SetDecodeLimit(); }

float zcImageBank::Height() const { return ConvertFromTwips(pageState().gScaleMode, m_height); }
float zcImageBank::Width() const { return ConvertFromTwips(pageState().gScaleMode, m_width); }

void zcImageBank::setPicture(const QImage& picture)
{
    m_picture.hold(picture, QStringLiteral("zcImageBank"));
    const QSizeF natural = zcImage::NaturalSizeTwips(picture);
    m_width = float(natural.width());
    m_height = float(natural.height());
    markDocumentChanged();
}

void zcImageBank::LoadImage(const QString& Path)
{
    LoadImageFile(Path);
    // The path is kept only if loading did not raise.
    m_filePath = Path;
}

void zcImageBank::LoadImageFile(const QString& Path)
{
    // Released first so the old picture, unless another holder shares it, no longer counts against
    // what LoadPicture allows.
    m_picture.release();
    setPicture(zcImage::LoadPicture(Path, QStringLiteral("zcImageBank")));
}
