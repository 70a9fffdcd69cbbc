/*
 * Measures text on a PDF writer that prints into an in-memory buffer, so widths come from printer
 * metrics at a fixed resolution. setFont only records the requested font. current() later fetches
 * that font's metrics from a bounded cache keyed by name, size and style, or builds them, and each
 * entry keeps the character widths it has measured. Pixel results are converted to twips.
 * setPaperSize and setLandscape keep the writer's page and the stored twip page size in step.
 */
#include "print/document/zcQtMeasureDevice.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPdfWriter>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct PaperRow {
    int code;
    QPageSize::PageSizeId id;
};

// Printer paper-size codes the component is likely to meet; any other code is kept
// but measured as A4.
constexpr std::array<PaperRow, 12> PaperTable{{
    {1, QPageSize::Letter},
    {3, QPageSize::Tabloid},
    {4, QPageSize::Ledger},
    {5, QPageSize::Legal},
    {7, QPageSize::Executive},
    {8, QPageSize::A3},
    {9, QPageSize::A4},
    {11, QPageSize::A5},
    {12, QPageSize::JisB4}, // the printers' B4 is the JIS size, 257 x 364 mm
    {13, QPageSize::JisB5}, // the printers' B5 is the JIS size, 182 x 257 mm
    {66, QPageSize::A2},
    {70, QPageSize::A6},
}};

// Searches the table in order; an unknown code gives A4, while setPaperSize still keeps the code
// it was given.
QPageSize::PageSizeId pageIdFor(int code)
{
    for (const PaperRow& row : PaperTable)
        if (row.code == code) return row.id;
    return QPageSize::A4;
}

} // namespace

struct zcQtMeasureDevice::Metrics {
    QFontMetricsF fm;
    float height;
    QHash<QChar, float> widths;
    explicit Metrics(const QFontMetricsF& m) : fm(m), height(float(m.height())) {}
};

zcQtMeasureDevice::zcQtMeasureDevice()
    : m_sink(std::make_unique<QBuffer>()), m_writer(std::make_unique<QPdfWriter>(m_sink.get()))
{
    m_writer->setResolution(Resolution);
    m_fontAsked.name = QStringLiteral("Arial");
    setPaperSize(eA4Code);
}

zcQtMeasureDevice::~zcQtMeasureDevice() = default;

QFont zcQtMeasureDevice::qFontFor(const zcFontSpec& fs)
{
    QFont f(fs.name);
    f.setPointSizeF(fs.size);
    f.setBold(fs.bold);
    f.setItalic(fs.italic);
    f.setUnderline(fs.underline);
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferQuality));
    return f;
}

void zcQtMeasureDevice::setFont(const zcFontSpec& font)
{
    // If the font is unchanged and metrics are already chosen, they are kept; otherwise the
    // metrics pointer is dropped so current() looks them up again.
    if (font == m_fontAsked && m_current) return;
    m_fontAsked = font;
    m_current = nullptr;
}

zcQtMeasureDevice::Metrics& zcQtMeasureDevice::current()
{
    if (!m_current) {
        // The key lowercases the name, so names that differ only in case share one set of metrics;
        // the style digit adds 1 for bold, 2 for italic and 4 for underline, e.g. bold underline
        // gives '5'.
        const QString key =
            m_fontAsked.name.toLower() + QChar(0) + QString::number(double(m_fontAsked.size), 'g', 9) + QChar(0) +
            QChar(u'0' + (m_fontAsked.bold ? 1 : 0) + (m_fontAsked.italic ? 2 : 0) + (m_fontAsked.underline ? 4 : 0));
        // Markup may name any number of fonts: the metrics kept are bounded, and the
        // oldest go when the bound is reached.
        if (!m_cache.contains(key) && m_cache.size() >= MaxCachedFonts) {
            // m_cacheOrder holds keys in the order they were created, so front() is the oldest; a
            // cache hit is not moved, so eviction goes by age of creation, not of use.
            m_cache.erase(m_cache.find(m_cacheOrder.front()));
            m_cacheOrder.pop_front();
        }
        auto& slot = m_cache[key];
        if (!slot) {
            m_cacheOrder.push_back(key);
            slot = std::make_shared<Metrics>(QFontMetricsF(qFontFor(m_fontAsked), m_writer.get()));
        }
        m_current = slot.get();
    }
    return *m_current;
}

float zcQtMeasureDevice::textWidth(const QString& text)
{
    float sum = 0;
    for (QChar ch : text) sum += charWidth(ch);
    return sum;
}

float zcQtMeasureDevice::charWidth(QChar ch)
{
    Metrics& m = current();
    auto it = m.widths.constFind(ch);
    // The advance is in pixels at 600 dpi, and twipsPerPixelX is 1440/600 = 2.4, so an advance of
    // 50 pixels is stored as 120 twips.
    if (it == m.widths.constEnd()) it = m.widths.insert(ch, float(m.fm.horizontalAdvance(ch)) * twipsPerPixelX());
    return *it;
}

float zcQtMeasureDevice::charHeight(QChar ch) { return ch == u'\n' ? 0.0f : current().height * twipsPerPixelY(); }

float zcQtMeasureDevice::textHeight(const QString& text)
{
    const int lines = std::max<qsizetype>(1, text.count(QLatin1Char('\n')) + 1);
    return current().height * twipsPerPixelY() * float(lines);
}

void zcQtMeasureDevice::setPaperSize(int code)
{
    m_paperSize = code;
    const QPageSize size(pageIdFor(code));
    m_writer->setPageSize(size);
    // Millimetres are exact for the metric sizes; points are rounded.
    const QSizeF mm = size.size(QPageSize::Millimeter);
    // For example, A4's 210 mm gives 210 × 1440 / 25.4 ≈ 11905.5, which rounds to 11906 twips.
    m_pageWidth = float(std::nearbyint(mm.width() * 1440.0 / 25.4));
    m_pageHeight = float(std::nearbyint(mm.height() * 1440.0 / 25.4));
    if (landscape()) std::swap(m_pageWidth, m_pageHeight);
}

void zcQtMeasureDevice::setLandscape(bool landscape)
{
    zcMeasureDevice::setLandscape(landscape);
    m_writer->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    // Calls setPaperSize again so the stored twip width and height are swapped to match the new
    // orientation.
    setPaperSize(m_paperSize);
}
