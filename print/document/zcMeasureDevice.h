#pragma once
// Everything the document model needs of a printer: the font it measures with, the
// size of text in twips, its pixel size and its page. Measuring always goes through
// this one interface so that tests can put fixed metrics in its place.

#include <QString>
#include <cstdint>

struct zcFontSpec {
    QString name;
    float size = 10.0f; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;

    bool operator==(const zcFontSpec&) const = default;
};

class zcMeasureDevice {
public:
    virtual ~zcMeasureDevice() = default;

    virtual void setFont(const zcFontSpec& font) = 0;
    virtual const zcFontSpec& font() const = 0;
    virtual void setTextColor(int32_t color) { m_textColor = color; }
    virtual int32_t textColor() const { return m_textColor; }

    // Width and height of text in the current font, in twips; a line measures as the
    // sum of its characters.
    virtual float textWidth(const QString& text) = 0;
    virtual float textHeight(const QString& text) = 0;
    // One character: the measuring pass asks for every character of every block.
    virtual float charWidth(QChar ch) { return textWidth(QString(ch)); }
    virtual float charHeight(QChar ch) { return textHeight(QString(ch)); }

    virtual float twipsPerPixelX() const = 0;
    virtual float twipsPerPixelY() const = 0;

    // Paper as printer paper-size codes; the page size follows the paper.
    virtual int paperSize() const = 0;
    virtual void setPaperSize(int code) = 0;
    virtual float pageWidth() const = 0;  // twips
    virtual float pageHeight() const = 0; // twips
    // Paper turned sideways: page width and height swap.
    virtual void setLandscape(bool landscape) { m_landscape = landscape; }
    virtual bool landscape() const { return m_landscape; }

private:
    int32_t m_textColor = 0;
    bool m_landscape = false;
};
