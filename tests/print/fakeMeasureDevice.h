#pragma once
// A printer with fixed metrics, so that measuring tests can state exact numbers: at
// 10 points every character is 100 twips wide and 200 twips high (both scale with the
// size; the height per point can be set), 15 twips a pixel, and a page of 12000 x 16000
// twips unless set otherwise.

#include "print/document/zcMeasureDevice.h"
#include "print/document/zcPageState.h"

#include <memory>

class fakeMeasureDevice : public zcMeasureDevice {
public:
    void setFont(const zcFontSpec& font) override { m_font = font; }
    const zcFontSpec& font() const override { return m_font; }
    float textWidth(const QString& text) override { return float(text.size()) * m_font.size * 10.0f; }
    float textHeight(const QString&) override { return m_font.size * heightPerPoint; }
    float charWidth(QChar) override { return m_font.size * 10.0f; }
    float charHeight(QChar) override { return m_font.size * heightPerPoint; }
    float twipsPerPixelX() const override { return 15.0f; }
    float twipsPerPixelY() const override { return 15.0f; }
    int paperSize() const override { return m_paper; }
    void setPaperSize(int code) override
    {
        m_paper = code;
        m_width = code == 8 ? 16000.0f : 12000.0f;
        m_height = code == 8 ? 24000.0f : 16000.0f;
    }
    float pageWidth() const override { return landscape() ? m_height : m_width; }
    float pageHeight() const override { return landscape() ? m_width : m_height; }
    void setPage(float width, float height)
    {
        m_width = width;
        m_height = height;
    }

    float heightPerPoint = 20.0f;

private:
    zcFontSpec m_font;
    int m_paper = 9;
    float m_width = 12000.0f;
    float m_height = 16000.0f;
};

// Installs a fresh fake printer for the current thread for the life of the object.
struct fakePrinterScope {
    std::shared_ptr<fakeMeasureDevice> device = std::make_shared<fakeMeasureDevice>();
    fakePrinterScope()
    {
        pageState() = zcPageState{};
        setMeasureDevice(device);
    }
    ~fakePrinterScope() { pageState() = zcPageState{}; }
};
