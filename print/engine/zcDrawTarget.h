#pragma once
// What the page renderer draws on: the printer (a PDF writer in tests) or the preview's
// page picture. Every length is in twips from the paper's top-left corner. Line breaking
// never asks the target: it measures on the printer's metrics, so a preview breaks lines
// exactly where the printout does; the target's own widths only place characters along
// a line.

#include "print/document/zcMeasureDevice.h"

#include <QImage>
#include <QString>
#include <QtGlobal>

class zcDrawTarget {
public:
    virtual ~zcDrawTarget() = default;

    // Only the printer gets page advances.
    virtual bool IsPrinter() const = 0;

    virtual void setFont(const zcFontSpec& font) = 0;
    virtual void setTextColor(qint32 color) = 0;
    // Width of text in the current font on this target, twips.
    virtual float textWidth(const QString& text) = 0;
    virtual float charWidth(QChar ch) { return textWidth(QString(ch)); }
    // Puts one character with the top of its cell at (x, y).
    virtual void drawChar(float x, float y, QChar ch) = 0;

    // A straight line `thickness` pixels thick; colour as red + green*256 + blue*65536.
    virtual void drawLine(float x1, float y1, float x2, float y2, int thickness, qint32 color) = 0;
    virtual void fillRect(float x, float y, float width, float height, qint32 color) = 0;
    virtual void drawPicture(float x, float y, float width, float height, const QImage& picture) = 0;

    // Height of one of this target's pixels in twips (border lines are whole pixels).
    virtual float twipsPerPixelY() const = 0;

    // Drawing outside the rectangle is cut off (an item taller than the page's flow area).
    virtual void setClip(float x, float y, float width, float height) = 0;
    virtual void clearClip() = 0;

    // Ends the current sheet; does nothing on a picture.
    virtual void newPage() {}

    // What the drawing that follows belongs to: a flow item (its index in DocumentItems),
    // a header or footer (its page type) or an absolute item (its index in
    // AbsoluteItems). Only a target that keeps account of its drawing needs it.
    enum DrawnPart { FlowItem, HeaderBlock, FooterBlock, AbsoluteItem };
    virtual void beginItem(DrawnPart, qint32) {}
};
