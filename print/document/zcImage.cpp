#include "print/document/zcImage.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcImageBank.h"
#include "print/document/zcPageState.h"

#include <QImageReader>
#include <cmath>

namespace {

constexpr double TwipsPerHimetric = 0.567;
// Pictures that carry no resolution count as screen pictures of 96 dots per inch.
constexpr double DefaultDotsPerMetre = 96.0 / 0.0254;

float toTwips(float v) { return LengthToTwips(v); }
float fromTwips(float v) { return ConvertFromTwips(pageState().gScaleMode, v); }

} // namespace

QImage zcImage::LoadPicture(const QString &path, const QString &source)
{
    QImageReader reader(path);
    QImage picture = reader.read();
    if (picture.isNull())
        throw zcError(zcError::InvalidPicture, source,
                      QStringLiteral("Invalid picture: ") + path + QStringLiteral(" (") + reader.errorString() + QStringLiteral(")"));
    return picture;
}

QSizeF zcImage::NaturalSizeTwips(const QImage &picture)
{
    if (picture.isNull())
        return {0, 0};
    const double dpmX = picture.dotsPerMeterX() > 0 ? picture.dotsPerMeterX() : DefaultDotsPerMetre;
    const double dpmY = picture.dotsPerMeterY() > 0 ? picture.dotsPerMeterY() : DefaultDotsPerMetre;
    const double himetricW = std::nearbyint(picture.width() / dpmX * 100000.0);
    const double himetricH = std::nearbyint(picture.height() / dpmY * 100000.0);
    return {float(himetricW * TwipsPerHimetric), float(himetricH * TwipsPerHimetric)};
}

zcImage::zcImage() : m_borderMargin(measureDevice().twipsPerPixelX()) {}

void zcImage::setColumnSpan(int32_t value)
{
    if (value > 0)
        m_columnSpan = value;
}

void zcImage::setImageBankKey(const QString &key)
{
    m_imageBankKey = key;
    m_useImageBank = true;
    m_changed = true;
    markDocumentChanged();
}

void zcImage::setNewPage(zeTextNewPageEnum value)
{
    if (m_absolute)
        return;
    m_newPage = value;
    markDocumentChanged();
}

void zcImage::ResetSize()
{
    m_width = m_naturalWidth;
    m_height = m_naturalHeight;
    CalcOuterSize();
    markDocumentChanged();
}

void zcImage::takePicture(const QImage &picture)
{
    m_picture = picture;
    const QSizeF natural = NaturalSizeTwips(m_picture);
    m_naturalWidth = m_width = float(natural.width());
    m_naturalHeight = m_height = float(natural.height());
    CalcOuterSize();
    m_useImageBank = false;
    m_changed = false;
    // A new picture changes the height the layout placed: the pages must be laid out again.
    markDocumentChanged();
}

void zcImage::LoadImage(const QString &Path)
{
    m_picture = QImage();
    takePicture(LoadPicture(Path, QStringLiteral("zcImage")));
    m_filePath = Path;
}

void zcImage::setPicture(const QImage &picture)
{
    takePicture(picture);
}

void zcImage::LoadImageKeepSize(const QString &Path)
{
    m_picture = QImage();
    m_picture = LoadPicture(Path, QStringLiteral("zcImage"));
    const QSizeF natural = NaturalSizeTwips(m_picture);
    m_naturalWidth = float(natural.width());
    m_naturalHeight = float(natural.height());
    CalcOuterSize();
    m_useImageBank = false;
    m_changed = false;
    markDocumentChanged();
}

void zcImage::AttachBankPicture(const zcImageBank &entry)
{
    m_picture = entry.Picture(); // shared with the entry, not copied
    const QSizeF natural = NaturalSizeTwips(m_picture);
    m_naturalWidth = float(natural.width());
    m_naturalHeight = float(natural.height());
    if (m_width == 0)
        m_width = m_naturalWidth;
    if (m_height == 0)
        m_height = m_naturalHeight;
    CalcOuterSize();
    m_changed = false;
}

float zcImage::Left() const { return fromTwips(m_left); }
void zcImage::setLeft(float value) { m_left = toTwips(value); }
float zcImage::Top() const { return fromTwips(m_top); }
void zcImage::setTop(float value)
{
    m_top = toTwips(value);
    markDocumentChanged();
}
float zcImage::Height() const { return fromTwips(m_height); }
float zcImage::Width() const { return fromTwips(m_width); }

void zcImage::setHeight(float value)
{
    m_height = toTwips(value);
    if (!m_picture.isNull() && m_aspectRatio && m_naturalHeight != 0)
        m_width = m_naturalWidth / m_naturalHeight * m_height;
    CalcOuterSize();
    markDocumentChanged();
}

void zcImage::setWidth(float value)
{
    m_width = toTwips(value);
    if (!m_picture.isNull() && m_aspectRatio && m_naturalWidth != 0)
        m_height = m_naturalHeight / m_naturalWidth * m_width;
    CalcOuterSize();
    markDocumentChanged();
}

void zcImage::setShowBorder(bool value)
{
    m_showBorder = value;
    CalcOuterSize();
    markDocumentChanged();
}

void zcImage::setBorderStyle(zeFormatBorderStyleEnum value)
{
    m_borderStyle = value;
    CalcOuterSize();
    markDocumentChanged();
}

float zcImage::BorderMargin() const { return fromTwips(m_borderMargin); }

void zcImage::setBorderMargin(float value)
{
    m_borderMargin = toTwips(value);
    CalcOuterSize();
    markDocumentChanged();
}

void zcImage::setBorderLine(int16_t value)
{
    m_borderLine = value;
    CalcOuterSize();
    markDocumentChanged();
}

void zcImage::setAbsolute(bool value)
{
    m_absolute = value;
    if (value) {
        m_newPage = None_np;
        m_vAlignNextItem = false;
    }
}

void zcImage::CalcOuterSize()
{
    float extraW = 2 * m_borderMargin;
    float extraH = 2 * m_borderMargin;
    m_offsetLeft = m_borderMargin;
    m_offsetTop = m_borderMargin;
    if (m_showBorder && m_borderStyle != fbsNone && m_borderLine >= 1) {
        const zcMeasureDevice &dev = measureDevice();
        const float vertical = dev.twipsPerPixelX() * float(m_borderLine);
        const float horizontal = dev.twipsPerPixelY() * float(m_borderLine);
        if (m_borderStyle & fbsLeft) {
            extraW += vertical;
            m_offsetLeft += vertical;
        }
        if (m_borderStyle & fbsRight)
            extraW += vertical;
        if (m_borderStyle & fbsTop) {
            extraH += horizontal;
            m_offsetTop += horizontal;
        }
        if (m_borderStyle & fbsBottom)
            extraH += horizontal;
    }
    m_outerWidth = extraW + m_width;
    m_outerHeight = extraH + m_height;
    m_rowHeight = m_outerHeight;
}
