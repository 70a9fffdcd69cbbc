#pragma once
// The measuring device on Qt: a PDF printer at a fixed resolution, fonts without
// kerning or hinting so that text measures as the sum of its characters whatever the
// screen. Needs a QGuiApplication (fonts).

#include "print/document/zcMeasureDevice.h"

#include <QFont>
#include <QHash>
#include <deque>
#include <memory>

class QPdfWriter;
class QBuffer;
class QFontMetricsF;

class zcQtMeasureDevice : public zcMeasureDevice {
public:
    static constexpr int Resolution = 600; // dots per inch

    zcQtMeasureDevice();
    ~zcQtMeasureDevice() override;

    void setFont(const zcFontSpec& font) override;
    const zcFontSpec& font() const override { return m_fontAsked; }
    float textWidth(const QString& text) override;
    float textHeight(const QString& text) override;
    float charWidth(QChar ch) override;
    float charHeight(QChar ch) override;
    float twipsPerPixelX() const override { return 1440.0f / Resolution; }
    float twipsPerPixelY() const override { return 1440.0f / Resolution; }
    int paperSize() const override { return m_paperSize; }
    void setPaperSize(int code) override;
    float pageWidth() const override { return m_pageWidth; }
    float pageHeight() const override { return m_pageHeight; }
    void setLandscape(bool landscape) override;

    static constexpr qsizetype MaxCachedFonts = 64;
    qsizetype CachedFonts() const { return m_cache.size(); }

    // The QFont that stands for a font description on this device (drawing uses the same).
    static QFont qFontFor(const zcFontSpec& fs);

private:
    struct Metrics;
    Metrics& current();

    std::unique_ptr<QBuffer> m_sink;
    std::unique_ptr<QPdfWriter> m_writer;
    zcFontSpec m_fontAsked;
    Metrics* m_current = nullptr;
    QHash<QString, std::shared_ptr<Metrics>> m_cache;
    std::deque<QString> m_cacheOrder;
    int m_paperSize = eA4Code;
    float m_pageWidth = 0;
    float m_pageHeight = 0;

    static constexpr int eA4Code = 9;
};
