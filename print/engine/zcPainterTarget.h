#pragma once
// The drawing target on a QPainter: one class for the printer (any paged device: a
// QPrinter, a QPdfWriter) and for the preview's page picture, so that the same code
// draws both.

#include "print/engine/zcDrawTarget.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <memory>
#include <optional>

class QPagedPaintDevice;

class zcPainterTarget : public zcDrawTarget {
public:
    // A paged device: the printer. Its margins are set to 0 so that twips count from the
    // paper's corner, as the document's margins assume.
    explicit zcPainterTarget(QPagedPaintDevice& printer);
    // A picture: the preview page. `twipsPerPixel` is the picture's scale (the screen's).
    zcPainterTarget(QImage& picture, float twipsPerPixel);
    ~zcPainterTarget() override;

    bool IsPrinter() const override { return m_paged != nullptr; }
    void setFont(const zcFontSpec& font) override;
    void setTextColor(qint32 color) override;
    float textWidth(const QString& text) override;
    float charWidth(QChar ch) override;
    void drawChar(float x, float y, QChar ch) override;
    void drawLine(float x1, float y1, float x2, float y2, int thickness, qint32 color) override;
    void fillRect(float x, float y, float width, float height, qint32 color) override;
    void drawPicture(float x, float y, float width, float height, const QImage& picture) override;
    float twipsPerPixelY() const override { return m_twipsPerPixel; }
    void setClip(float x, float y, float width, float height) override;
    void clearClip() override;
    void newPage() override;

    QPainter& painter() { return m_painter; }
    // Ends painting (the PDF is complete afterwards).
    void end();

private:
    // Page advances wait for the next drawing, so that ending the job right after the
    // last page's advance leaves no empty sheet; every advance still makes its sheet, a
    // page with nothing drawn on it included.
    void flushPage();
    double px(float twips) const { return double(twips) / double(m_twipsPerPixel); }
    static QColor colorOf(qint32 color);

    QPagedPaintDevice* m_paged = nullptr;
    QPainter m_painter;
    float m_twipsPerPixel = 0;
    zcFontSpec m_fontAsked;
    QFont m_font;
    std::optional<QFontMetricsF> m_metrics;
    QHash<QChar, float> m_widths;
    QColor m_textColor = Qt::black;
    int m_pendingPages = 0;
};
