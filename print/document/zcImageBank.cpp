#include "print/document/zcImageBank.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcImage.h"
#include "print/document/zcPageState.h"

float zcImageBank::Height() const { return ConvertFromTwips(pageState().gScaleMode, m_height); }
float zcImageBank::Width() const { return ConvertFromTwips(pageState().gScaleMode, m_width); }

void zcImageBank::setPicture(const QImage &picture)
{
    m_picture = picture;
    const QSizeF natural = zcImage::NaturalSizeTwips(m_picture);
    m_width = float(natural.width());
    m_height = float(natural.height());
    markDocumentChanged();
}

void zcImageBank::LoadImage(const QString &Path)
{
    LoadImageFile(Path);
    m_filePath = Path;
}

void zcImageBank::LoadImageFile(const QString &Path)
{
    m_picture = QImage();
    setPicture(zcImage::LoadPicture(Path, QStringLiteral("zcImageBank")));
}
