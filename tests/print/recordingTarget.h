#pragma once
// A drawing target that remembers what was drawn on each sheet: characters with their
// positions and fonts, lines, rectangles and pictures, each with the item it belongs to
// and whether the clip rectangle in force cut it. Widths are the fake printer's, so
// tests can state exact positions.

#include "print/engine/zcDrawTarget.h"

#include <QRectF>
#include <optional>
#include <QString>
#include <cmath>
#include <vector>

struct recordingTarget : zcDrawTarget {
    // What a piece of drawing belongs to (zcDrawTarget::beginItem).
    struct Owner {
        DrawnPart part = FlowItem;
        qint32 index = 0;
        bool operator==(const Owner&) const = default;
    };
    struct Char {
        float x, y;
        QChar ch;
        zcFontSpec font;
        Owner owner;
        bool clipped; // not wholly inside the clip rectangle
    };
    struct Line {
        float x1, y1, x2, y2;
        int thickness;
        qint32 color;
        Owner owner;
        QRectF visible; // the part inside the clip rectangle
    };
    struct Picture {
        QRectF rect;
        Owner owner;
        QRectF visible;
    };
    struct Sheet {
        std::vector<Char> chars;
        std::vector<Line> lines;
        std::vector<Picture> pictureList;
        int pictures = 0;
        QString text() const
        {
            QString out;
            for (const Char& c : chars) out += c.ch;
            return out;
        }
    };

    bool printer = true;
    std::vector<Sheet> sheets{Sheet{}};
    zcFontSpec font;
    int newPages = 0;
    Owner owner;
    // A character's height on the fake printer at 1 point.
    float heightPerPoint = 20.0f;
    std::optional<QRectF> clip;

    Sheet& sheet() { return sheets.back(); }
    bool IsPrinter() const override { return printer; }
    void setFont(const zcFontSpec& f) override { font = f; }
    void setTextColor(qint32) override {}
    float textWidth(const QString& text) override { return float(text.size()) * font.size * 10.0f; }
    void drawChar(float x, float y, QChar ch) override
    {
        const QRectF box(x, y, font.size * 10.0f, font.size * heightPerPoint);
        const bool cut = clip && !clip->adjusted(-0.5, -0.5, 0.5, 0.5).contains(box);
        sheet().chars.push_back({x, y, ch, font, owner, cut});
    }
    void drawLine(float x1, float y1, float x2, float y2, int thickness, qint32 color) override
    {
        const QRectF extent =
            QRectF(QPointF(std::min(x1, x2), std::min(y1, y2)), QPointF(std::max(x1, x2), std::max(y1, y2)));
        sheet().lines.push_back({x1, y1, x2, y2, thickness, color, owner, visiblePart(extent)});
    }
    void fillRect(float, float, float, float, qint32) override {}
    void drawPicture(float x, float y, float w, float h, const QImage&) override
    {
        ++sheet().pictures;
        sheet().pictureList.push_back({QRectF(x, y, w, h), owner, visiblePart(QRectF(x, y, w, h))});
    }
    float twipsPerPixelY() const override { return 15.0f; }
    void setClip(float x, float y, float w, float h) override { clip = QRectF(x, y, w, h); }
    void clearClip() override { clip.reset(); }
    void newPage() override
    {
        ++newPages;
        sheets.emplace_back();
    }
    void beginItem(DrawnPart part, qint32 index) override { owner = {part, index}; }
    // A line has no height of its own: its extent keeps a zero side, which intersected
    // would make it vanish.
    QRectF visiblePart(const QRectF& r) const
    {
        if (!clip) return r;
        const double top = std::max(r.top(), clip->top()), bottom = std::min(r.bottom(), clip->bottom());
        const double left = std::max(r.left(), clip->left()), right = std::min(r.right(), clip->right());
        if (top > bottom || left > right) return {};
        return QRectF(QPointF(left, top), QPointF(right, bottom));
    }
};
