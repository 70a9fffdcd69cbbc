/*
 * Draws the layout engine's twip coordinates with a QPainter, either onto a paged printer device
 * or onto a preview image. Every drawing call turns twips into device pixels through
 * m_twipsPerPixel, first issues any page advances that newPage queued, and measures text with the
 * metrics that setFont built. Character widths are cached for each font and cleared when the font
 * changes. end() drops one queued advance, so a trailing newPage makes no empty sheet, and then
 * ends the painter.
 */
#include "print/engine/zcPainterTarget.h"

#include "print/document/zcQtMeasureDevice.h"

#include <QPagedPaintDevice>

zcPainterTarget::zcPainterTarget(QPagedPaintDevice& printer) : m_paged(&printer)
{
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    m_painter.begin(&printer);
    // 1440 twips per inch divided by the device's dots per inch; at 1200 dpi this gives 1.2 twips
    // per pixel, so px(1440) is 1200 pixels.
    m_twipsPerPixel = 1440.0f / float(printer.logicalDpiY());
    // m_metrics is still empty here, so setFont cannot return early and metrics exist before any
    // width is asked for.
    setFont({QStringLiteral("Arial"), 10});
}

zcPainterTarget::zcPainterTarget(QImage& picture, float twipsPerPixel) : m_twipsPerPixel(twipsPerPixel)
{
    m_painter.begin(&picture);
    m_painter.setRenderHint(QPainter::TextAntialiasing);
    setFont({QStringLiteral("Arial"), 10});
}

zcPainterTarget::~zcPainterTarget() { end(); }

void zcPainterTarget::end()
{
    // The advance after the last page is the only one that makes no sheet.
    if (m_pendingPages > 1) {
        // With three advances pending, two sheets are issued and the third is dropped.
        --m_pendingPages;
        flushPage();
    }
    // Zeroed so that the destructor's second call to end issues nothing.
    m_pendingPages = 0;
    if (m_painter.isActive()) m_painter.end();
}

QColor zcPainterTarget::colorOf(qint32 color)
{
    // The low byte is red, the next green and the third blue; 0x0000FF gives pure red, and bits
    // above the third byte are ignored.
    const auto c = quint32(color);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

void zcPainterTarget::setFont(const zcFontSpec& font)
{
    // Empty metrics mean a first call; asking again for the same spec keeps the cached widths.
    if (m_metrics && font == m_fontAsked) return;
    m_fontAsked = font;
    m_font = zcQtMeasureDevice::qFontFor(font);
    // The picture's font sizes follow its own scale, not the screen's: points become
    // pixels at the picture's resolution.
    if (!m_paged)
        m_font.setPixelSize(std::max(1, int(std::lround(double(font.size) * 20.0 / double(m_twipsPerPixel)))));
    m_painter.setFont(m_font);
    m_metrics.emplace(m_font, m_painter.device());
    // Cached widths belong to the old font.
    m_widths.clear();
}

void zcPainterTarget::setTextColor(qint32 color) { m_textColor = colorOf(color); }

float zcPainterTarget::charWidth(QChar ch)
{
    auto it = m_widths.constFind(ch);
    // Stored in twips: the advance in pixels times twips per pixel.
    if (it == m_widths.constEnd()) it = m_widths.insert(ch, float(m_metrics->horizontalAdvance(ch)) * m_twipsPerPixel);
    return *it;
}

float zcPainterTarget::textWidth(const QString& text)
{
    float sum = 0;
    // A plain sum of single-character advances with no kerning, which matches drawChar placing one
    // character at a time.
    for (QChar ch : text) sum += charWidth(ch);
    return sum;
}

void zcPainterTarget::drawChar(float x, float y, QChar ch)
{
    // Queued advances go first, so the character lands on the new sheet.
    flushPage();
    m_painter.setPen(m_textColor);
    // y is the top of the text line, and drawText wants the baseline, so the ascent (already in
    // pixels) is added.
    m_painter.drawText(QPointF(px(x), px(y) + m_metrics->ascent()), QString(ch));
}

void zcPainterTarget::drawLine(float x1, float y1, float x2, float y2, int thickness, qint32 color)
{
    flushPage();
    QPen pen(colorOf(color));
    // Thickness is in pixels with a minimum of 1, and flat caps keep the line from reaching past
    // its endpoints.
    pen.setWidthF(std::max(1, thickness));
    pen.setCapStyle(Qt::FlatCap);
    m_painter.setPen(pen);
    m_painter.drawLine(QPointF(px(x1), px(y1)), QPointF(px(x2), px(y2)));
}

void zcPainterTarget::fillRect(float x, float y, float width, float height, qint32 color)
{
    flushPage();
    m_painter.fillRect(QRectF(px(x), px(y), px(width), px(height)), colorOf(color));
}

void zcPainterTarget::drawPicture(float x, float y, float width, float height, const QImage& picture)
{
    flushPage();
    // The flush comes before the null check, so a page advance still happens for an empty picture.
    if (picture.isNull()) return;
    m_painter.drawImage(QRectF(px(x), px(y), px(width), px(height)), picture);
}

void zcPainterTarget::setClip(float x, float y, float width, float height)
{
    m_painter.setClipRect(QRectF(px(x), px(y), px(width), px(height)));
}

void zcPainterTarget::clearClip() { m_painter.setClipping(false); }

void zcPainterTarget::newPage()
{
    // A picture target ignores advances, so m_pendingPages stays 0 and flushPage never touches the
    // null m_paged.
    if (m_paged) ++m_pendingPages;
}

void zcPainterTarget::flushPage()
{
    for (; m_pendingPages > 0; --m_pendingPages) m_paged->newPage();
}
