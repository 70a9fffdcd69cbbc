/*
 * Draws the program's pictures at run time with QPainter on transparent pixmaps, so no image files
 * are read. The program icon is 48 by 48. Each toolbar icon starts from the 24 by 24 canvas.
 * "new", "insert" and "delete" first paint a shared base (sheet or row) and then draw their own
 * mark over it.
 */
#include "app/window/programInfo.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {
QPixmap canvas()
{
    QPixmap p(24, 24);
    p.fill(Qt::transparent);
    return p;
}

// A page outline whose top right corner is cut from (15,2) to (20,7), with the fold drawn back in.
// The loop draws text lines at y = 11, 14 and 17, since 20 passes the limit of 19.
void sheet(QPainter& g)
{
    QPainterPath path;
    path.moveTo(5, 2);
    path.lineTo(15, 2);
    path.lineTo(20, 7);
    path.lineTo(20, 22);
    path.lineTo(5, 22);
    path.closeSubpath();
    g.setPen(QPen(QColor(60, 60, 70), 1.2));
    g.setBrush(Qt::white);
    g.drawPath(path);
    g.drawLine(QPointF(15, 2), QPointF(15, 7));
    g.drawLine(QPointF(15, 7), QPointF(20, 7));
    g.setPen(QPen(QColor(150, 160, 180), 1));
    for (int y = 11; y <= 19; y += 3) g.drawLine(8, y, 17, y);
}

// The circle's box runs from 12 to 23 on both axes, so its centre is (17.5, 17.5); the callers
// draw their white plus or cross there.
void row(QPainter& g, QColor fill)
{
    g.setPen(QPen(QColor(60, 60, 70), 1.2));
    g.setBrush(QColor(235, 240, 250));
    g.drawRect(QRectF(2, 4, 14, 16));
    g.setPen(QPen(QColor(150, 160, 180), 1));
    g.drawLine(2, 9, 16, 9);
    g.drawLine(2, 14, 16, 14);
    g.setBrush(fill);
    g.setPen(Qt::NoPen);
    g.drawEllipse(QRectF(12, 12, 11, 11));
}
} // namespace

QIcon programIcon()
{
    QPixmap p(48, 48);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(32, 84, 150));
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(QRectF(2, 6, 44, 30), 4, 4);
    g.setBrush(QColor(210, 230, 250));
    g.drawRect(QRectF(6, 10, 36, 22));
    g.setBrush(QColor(60, 60, 70));
    g.drawRect(QRectF(20, 36, 8, 5));
    g.drawRect(QRectF(12, 41, 24, 3));
    g.setBrush(QColor(40, 170, 80));
    // All three bars end at y = 30: i = 0 spans 24 to 30, i = 1 spans 19 to 30 and i = 2 spans 14
    // to 30, so they rise from left to right.
    for (int i = 0; i < 3; ++i) g.drawRect(QRectF(10 + i * 10, 24 - i * 5, 7, 6 + i * 5));
    return QIcon(p);
}

QIcon toolbarIcon(const QString& key)
{
    QPixmap p = canvas();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    if (key == "new") {
        sheet(g);
        g.setPen(QPen(QColor(230, 170, 20), 2));
        g.drawLine(18, 1, 18, 7);
        g.drawLine(15, 4, 21, 4);
    } else if (key == "open") {
        g.setPen(QPen(QColor(120, 90, 20), 1.2));
        g.setBrush(QColor(240, 200, 90));
        g.drawRect(QRectF(2, 6, 18, 14));
        g.setBrush(QColor(250, 220, 120));
        QPolygonF lid;
        lid << QPointF(5, 11) << QPointF(23, 11) << QPointF(20, 20) << QPointF(2, 20);
        g.drawPolygon(lid);
    } else if (key == "save") {
        g.setPen(QPen(QColor(30, 40, 80), 1.2));
        g.setBrush(QColor(60, 90, 170));
        g.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
        g.setBrush(Qt::white);
        g.drawRect(QRectF(7, 4, 10, 6));
        g.setBrush(QColor(200, 200, 210));
        g.drawRect(QRectF(7, 14, 10, 7));
    } else if (key == "insert") {
        row(g, QColor(40, 160, 70));
        g.setPen(QPen(Qt::white, 2));
        g.drawLine(QPointF(17.5, 14), QPointF(17.5, 21));
        g.drawLine(QPointF(14, 17.5), QPointF(21, 17.5));
    } else if (key == "delete") {
        row(g, QColor(200, 40, 40));
        g.setPen(QPen(Qt::white, 2));
        g.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
        g.drawLine(QPointF(20.5, 14.5), QPointF(14.5, 20.5));
    }
    // A key not handled above gives an icon of the blank transparent canvas.
    return QIcon(p);
}
