#pragma once
// A drawing target that remembers what was drawn on each sheet: characters with their
// positions and fonts, lines, rectangles and pictures. Widths are the fake printer's, so
// tests can state exact positions.

#include "print/engine/zcDrawTarget.h"

#include <QString>
#include <cmath>
#include <vector>

struct recordingTarget : zcDrawTarget
{
    struct Char
    {
        float x, y;
        QChar ch;
        zcFontSpec font;
    };
    struct Line
    {
        float x1, y1, x2, y2;
        int thickness;
    };
    struct Sheet
    {
        std::vector<Char> chars;
        std::vector<Line> lines;
        int pictures = 0;
        QString text() const
        {
            QString out;
            for (const Char &c : chars)
                out += c.ch;
            return out;
        }
    };

    bool printer = true;
    std::vector<Sheet> sheets{Sheet{}};
    zcFontSpec font;
    int newPages = 0;

    Sheet &sheet() { return sheets.back(); }
    bool IsPrinter() const override { return printer; }
    void setFont(const zcFontSpec &f) override { font = f; }
    void setTextColor(int32_t) override {}
    float textWidth(const QString &text) override { return float(text.size()) * font.size * 10.0f; }
    void drawChar(float x, float y, QChar ch) override { sheet().chars.push_back({x, y, ch, font}); }
    void drawLine(float x1, float y1, float x2, float y2, int thickness, int32_t) override
    {
        sheet().lines.push_back({x1, y1, x2, y2, thickness});
    }
    void fillRect(float, float, float, float, int32_t) override {}
    void drawPicture(float, float, float, float, const QImage &) override { ++sheet().pictures; }
    float twipsPerPixelY() const override { return 15.0f; }
    void setClip(float, float, float, float) override {}
    void clearClip() override {}
    void newPage() override
    {
        ++newPages;
        sheets.emplace_back();
    }
};
