/*
 * Holds the pictures of image items while counting the memory all held pictures take, and turns
 * picture sizes into twips. Each zcPictureHold registers its picture in one process-wide registry
 * keyed by QImage::cacheKey, with a holder count so that data shared by several holds is counted
 * once; hold refuses a new picture that would take the total past PicturesLimitBytes. LoadPicture
 * checks a picture's header size against the decode limit and that total before decoding.
 * zcImage's setters store twips, recompute the outer box through CalcOuterSize and mostly mark the
 * document changed.
 */
#include "print/document/zcImage.h"

#include "print/document/InlineMarkup.h"
#include "print/document/zcImageBank.h"
#include "print/document/zcPageState.h"

#include <QHash>
#include <QImageReader>
#include <cmath>
#include <mutex>

namespace {

constexpr double TwipsPerHimetric = 0.567;
// Pictures that carry no resolution count as screen pictures of 96 dots per inch.
constexpr double DefaultDotsPerMetre = 96.0 / 0.0254;

float toTwips(float v) { return LengthToTwips(v); }
float fromTwips(float v) { return ConvertFromTwips(pageState().gScaleMode, v); }

QString tooLargeForTheDocuments()
{
    // Integer division: the limit is shown in whole megabytes.
    return QStringLiteral("the pictures of the documents would take more than %1 MB")
        .arg(zcImage::PicturesLimitBytes / (1024 * 1024));
}

// Every picture held, by the key its shared data has, with its size and holders. Pictures
// may be held and let go on any thread; the registry lives as long as the program, so that
// holds destroyed late (static objects) still find it.
struct pictureRegistry {
    struct entry {
        qint64 bytes = 0;
        int holders = 0;
    };
    std::mutex lock;
    QHash<qint64, entry> held;
    qint64 total = 0;

    void add(const QImage& picture) // the caller holds the lock
    {
        if (picture.isNull()) return;
        entry& e = held[picture.cacheKey()];
        // Only the first holder adds the size to the total; later holders only raise the count.
        if (e.holders++ == 0) {
            e.bytes = picture.sizeInBytes();
            total += e.bytes;
        }
    }
    void remove(const QImage& picture) // the caller holds the lock
    {
        if (picture.isNull()) return;
        const auto it = held.find(picture.cacheKey());
        // An unknown key is ignored, and the size leaves the total only with the last holder.
        if (it == held.end() || --it->holders > 0) return;
        total -= it->bytes;
        held.erase(it);
    }
};

pictureRegistry& registry()
{
    static auto* r = new pictureRegistry;
    return *r;
}

} // namespace

zcPictureHold::zcPictureHold(const zcPictureHold& other) : m_picture(other.m_picture)
{
    pictureRegistry& r = registry();
    const std::lock_guard<std::mutex> g(r.lock);
    r.add(m_picture);
}

zcPictureHold& zcPictureHold::operator=(const zcPictureHold& other)
{
    if (this != &other) {
        pictureRegistry& r = registry();
        const std::lock_guard<std::mutex> g(r.lock);
        r.add(other.m_picture); // before the old one goes: it may be the same
        r.remove(m_picture);
        m_picture = other.m_picture;
    }
    return *this;
}

zcPictureHold::~zcPictureHold() { release(); }

void zcPictureHold::hold(const QImage& picture, const QString& source)
{
    pictureRegistry& r = registry();
    const std::lock_guard<std::mutex> g(r.lock);
    // The limit is checked only for a picture not yet registered; taking one already held adds no
    // bytes and is never refused.
    if (!picture.isNull() && !r.held.contains(picture.cacheKey())) {
        // What this hold lets go of is free again, unless others share it.
        qint64 freed = 0;
        if (!m_picture.isNull()) {
            const auto mine = r.held.constFind(m_picture.cacheKey());
            if (mine != r.held.cend() && mine->holders == 1) freed = mine->bytes;
        }
        // With a 100 MB limit and 90 MB held, of which this hold alone has 10, a 30 MB picture
        // gives 110 and is refused; the hold then keeps its old picture.
        if (r.total - freed + picture.sizeInBytes() > zcImage::PicturesLimitBytes)
            throw zcError(zcError::InvalidPicture, source,
                          QStringLiteral("Invalid picture: ") + tooLargeForTheDocuments());
    }
    // Adding before removing keeps shared data registered when the new and the old picture are the
    // same.
    r.add(picture);
    r.remove(m_picture);
    m_picture = picture;
}

void zcPictureHold::release()
{
    if (m_picture.isNull()) return;
    pictureRegistry& r = registry();
    {
        const std::lock_guard<std::mutex> g(r.lock);
        r.remove(m_picture);
    }
    m_picture = QImage();
}

qint64 zcPictureHold::heldBytes()
{
    pictureRegistry& r = registry();
    const std::lock_guard<std::mutex> g(r.lock);
    return r.total;
}

void zcImage::SetDecodeLimit()
{
    static std::once_flag once;
    // QImageReader's allocation limit is process-wide and in megabytes; it is set on first use
    // only.
    std::call_once(once, [] { QImageReader::setAllocationLimit(PictureDecodeLimitMB); });
}

QImage zcImage::LoadPicture(const QString& path, const QString& source)
{
    SetDecodeLimit();
    QImageReader reader(path);
    const auto refuse = [&](const QString& why) {
        throw zcError(zcError::InvalidPicture, source,
                      QStringLiteral("Invalid picture: ") + path + QStringLiteral(" (") + why + QStringLiteral(")"));
    };
    // The header gives the size: a picture too large is refused before it takes memory.
    // Counted as the decoders count against their limit, four bytes a pixel.
    const QSize size = reader.size();
    // An invalid size, when the header does not tell it, skips both checks and leaves the limit to
    // the decoder. A 5000 by 4000 picture counts 80,000,000 bytes, about 76 MB.
    if (size.isValid()) {
        const qint64 bytes = qint64(size.width()) * size.height() * 4;
        if (bytes > qint64(PictureDecodeLimitMB) * 1024 * 1024)
            refuse(QStringLiteral("larger than %1 MB decoded").arg(PictureDecodeLimitMB));
        if (zcPictureHold::heldBytes() + bytes > PicturesLimitBytes) refuse(tooLargeForTheDocuments());
    }
    QImage picture = reader.read();
    if (picture.isNull()) refuse(reader.errorString());
    return picture;
}

QSizeF zcImage::NaturalSizeTwips(const QImage& picture)
{
    if (picture.isNull()) return {0, 0};
    const double dpmX = picture.dotsPerMeterX() > 0 ? picture.dotsPerMeterX() : DefaultDotsPerMetre;
    const double dpmY = picture.dotsPerMeterY() > 0 ? picture.dotsPerMeterY() : DefaultDotsPerMetre;
    // Pixels over dots per metre give metres, and times 100000 whole hundredths of a millimetre:
    // 960 pixels at 96 dpi give 25400, then 14401.8 twips.
    const double himetricW = std::nearbyint(picture.width() / dpmX * 100000.0);
    const double himetricH = std::nearbyint(picture.height() / dpmY * 100000.0);
    return {float(himetricW * TwipsPerHimetric), float(himetricH * TwipsPerHimetric)};
}

// The border margin starts at one pixel's width in twips, and the decode limit is set before any
// picture is read.
zcImage::zcImage() : m_borderMargin(measureDevice().twipsPerPixelX()) { SetDecodeLimit(); }

void zcImage::setColumnSpan(int32_t value)
{
    if (value > 0) m_columnSpan = value;
}

void zcImage::setImageBankKey(const QString& key)
{
    // Choosing a bank key switches the image to the bank and sets its changed mark.
    m_imageBankKey = key;
    m_useImageBank = true;
    m_changed = true;
    markDocumentChanged();
}

void zcImage::setNewPage(zeTextNewPageEnum value)
{
    if (m_absolute) return;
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

void zcImage::takePicture(const QImage& picture)
{
    // Holding comes first: when the limit refuses the picture, the exception leaves sizes and
    // flags as they were.
    m_picture.hold(picture, QStringLiteral("zcImage"));
    const QSizeF natural = NaturalSizeTwips(picture);
    m_naturalWidth = m_width = float(natural.width());
    m_naturalHeight = m_height = float(natural.height());
    CalcOuterSize();
    m_useImageBank = false;
    m_changed = false;
    // A new picture changes the height the layout placed: the pages must be laid out again.
    markDocumentChanged();
}

void zcImage::LoadImage(const QString& Path)
{
    // The old picture is let go before loading, so its bytes do not count in the limit check; a
    // failed load leaves the image with no picture and the old path.
    m_picture.release();
    takePicture(LoadPicture(Path, QStringLiteral("zcImage")));
    m_filePath = Path;
}

void zcImage::setPicture(const QImage& picture) { takePicture(picture); }

void zcImage::LoadImageKeepSize(const QString& Path)
{
    m_picture.release();
    m_picture.hold(LoadPicture(Path, QStringLiteral("zcImage")), QStringLiteral("zcImage"));
    // Only the natural size is updated; the width and height already set stay.
    const QSizeF natural = NaturalSizeTwips(Picture());
    m_naturalWidth = float(natural.width());
    m_naturalHeight = float(natural.height());
    CalcOuterSize();
    m_useImageBank = false;
    m_changed = false;
    markDocumentChanged();
}

void zcImage::AttachBankPicture(const zcImageBank& entry)
{
    m_picture.hold(entry.Picture(), QStringLiteral("zcImage")); // shared with the entry, not copied
    const QSizeF natural = NaturalSizeTwips(Picture());
    m_naturalWidth = float(natural.width());
    m_naturalHeight = float(natural.height());
    // A zero width or height takes the natural one; sizes already set stay.
    if (m_width == 0) m_width = m_naturalWidth;
    if (m_height == 0) m_height = m_naturalHeight;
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
    // With the aspect ratio kept, a natural 2000 by 1000 picture set to height 500 gets width
    // 1000.
    if (!Picture().isNull() && m_aspectRatio && m_naturalHeight != 0)
        m_width = m_naturalWidth / m_naturalHeight * m_height;
    CalcOuterSize();
    markDocumentChanged();
}

void zcImage::setWidth(float value)
{
    m_width = toTwips(value);
    if (!Picture().isNull() && m_aspectRatio && m_naturalWidth != 0)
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
    // Turning absolute on clears the page break and next-item alignment; turning it off restores
    // neither.
    m_absolute = value;
    if (value) {
        m_newPage = None_np;
        m_vAlignNextItem = false;
    }
}

void zcImage::CalcOuterSize()
{
    // The margin is added on both sides of each axis, and a border line only on the sides whose
    // bit is set.
    float extraW = 2 * m_borderMargin;
    float extraH = 2 * m_borderMargin;
    m_offsetLeft = m_borderMargin;
    m_offsetTop = m_borderMargin;
    // Lines count only when the border is shown, the style is not fbsNone and the line is at least
    // one pixel.
    if (m_showBorder && m_borderStyle != fbsNone && m_borderLine >= 1) {
        const zcMeasureDevice& dev = measureDevice();
        const float vertical = dev.twipsPerPixelX() * float(m_borderLine);
        const float horizontal = dev.twipsPerPixelY() * float(m_borderLine);
        if (m_borderStyle & fbsLeft) {
            extraW += vertical;
            m_offsetLeft += vertical;
        }
        if (m_borderStyle & fbsRight) extraW += vertical;
        if (m_borderStyle & fbsTop) {
            extraH += horizontal;
            m_offsetTop += horizontal;
        }
        if (m_borderStyle & fbsBottom) extraH += horizontal;
    }
    m_outerWidth = extraW + m_width;
    m_outerHeight = extraH + m_height;
    // The row height equals the outer height, border and margin included.
    m_rowHeight = m_outerHeight;
}
