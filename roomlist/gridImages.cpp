/*
 * Draws the grid's small pictures with QPainter at run time and hands them out by list and key.
 * drawings builds, for each imageList, a table from key to a drawing function, and several entries
 * share helpers such as bulb, disc and triangle. cacheOf builds that table once per list, on first
 * use, and keeps it in a static hash beside a hash of finished pixmaps. picture paints a key on
 * its first request, stores the pixmap and returns the stored copy after that, while exists only
 * consults the table. A list or key without a drawing yields false and a null pixmap.
 */
#include "roomlist/gridImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

using drawFn = std::function<void(QPainter&)>;

// A light bulb on a 16-pixel square: a glass circle over a grey base. With rays, five strokes of
// rayLen pixels leave the glass, so rayLen 1 to 3 make the warm-up stages grow. Without rays,
// rayLen is ignored.
void bulb(QPainter& p, QColor glass, bool rays, int rayLen)
{
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(glass);
    // Half-pixel corners put the 1-pixel outline on pixel centres, which keeps it sharp.
    p.drawEllipse(QRectF(4.5, 2.5, 7, 7));
    p.setBrush(QColor(120, 120, 120));
    p.drawRect(QRectF(6.5, 9.5, 3, 4));
    if (rays) {
        p.setPen(QPen(glass.darker(120), 1));
        p.drawLine(QPointF(8, 2), QPointF(8, 2 - rayLen));
        p.drawLine(QPointF(4, 6), QPointF(4 - rayLen, 6));
        p.drawLine(QPointF(12, 6), QPointF(12 + rayLen, 6));
        p.drawLine(QPointF(5, 3), QPointF(5 - rayLen, 3 - rayLen));
        p.drawLine(QPointF(11, 3), QPointF(11 + rayLen, 3 - rayLen));
    }
}

// A warning triangle with an exclamation mark: a 2-pixel bar and a dot drawn over the fill.
void triangle(QPainter& p, QColor fill)
{
    QPainterPath t;
    t.moveTo(8, 1);
    t.lineTo(15, 14.5);
    t.lineTo(1, 14.5);
    t.closeSubpath();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(fill);
    p.drawPath(t);
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(QPointF(8, 5), QPointF(8, 10));
    p.drawPoint(QPointF(8, 12.5));
}

void disc(QPainter& p, QColor c)
{
    // The outline is a shade darker than the fill, so the same helper serves any status colour.
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
}

void fan(QPainter& p, int frame)
{
    disc(p, QColor(40, 170, 60));
    // restore undoes the translation and rotation, so the caller's painter keeps its state.
    p.save();
    p.translate(8, 8);
    // Each frame turns the blades 45 degrees. The two blades sit opposite each other, so a
    // 180-degree turn repeats the picture: frames 0 to 3 cover a whole cycle, and frame 3 leads
    // back to frame 0.
    p.rotate(45.0 * frame);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(-1.5, -5, 3, 4));
    p.drawEllipse(QRectF(-1.5, 1, 3, 4));
    p.restore();
}

void sortMark(QPainter& p, bool down)
{
    QPainterPath t;
    // down puts the point at the bottom. "asc" uses this shape and "desc" uses the upward one.
    if (down) {
        t.moveTo(3, 5);
        t.lineTo(13, 5);
        t.lineTo(8, 11);
    } else {
        t.moveTo(3, 11);
        t.lineTo(13, 11);
        t.lineTo(8, 5);
    }
    t.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(t);
}

QHash<QString, drawFn> drawings(imageList list)
{
    // Each case returns a fresh table. Only the volume lambdas capture anything (their level, by
    // value), so the table can be kept as long as the program runs.
    switch (list) {
    case imageList::powerStatus:
        return {
            {"off", [](QPainter& p) { bulb(p, QColor(170, 170, 170), false, 0); }},
            {"warm1", [](QPainter& p) { bulb(p, QColor(240, 140, 20), true, 1); }},
            {"warm2", [](QPainter& p) { bulb(p, QColor(250, 190, 30), true, 2); }},
            {"on", [](QPainter& p) { bulb(p, QColor(255, 240, 40), true, 3); }},
            {"restrike", [](QPainter& p) { bulb(p, QColor(220, 30, 30), false, 0); }},
            {"attempt", [](QPainter& p) { triangle(p, QColor(220, 30, 30)); }},
        };
    case imageList::roomStatus:
        return {
            {"error",
             [](QPainter& p) {
                 disc(p, QColor(250, 220, 30));
                 p.setPen(QPen(Qt::black, 2));
                 p.drawLine(QPointF(8, 5), QPointF(8, 9));
                 p.drawPoint(QPointF(8, 11.5));
             }},
            {"neterror", [](QPainter& p) { triangle(p, QColor(220, 30, 30)); }},
            {"looking",
             [](QPainter& p) {
                 p.setPen(QPen(QColor(30, 90, 200), 1));
                 p.setBrush(QColor(120, 180, 240));
                 p.drawEllipse(QRectF(1.5, 1.5, 10, 10));
                 p.drawLine(QPointF(1.5, 6.5), QPointF(11.5, 6.5));
                 p.setPen(QPen(Qt::black, 2));
                 p.setBrush(Qt::NoBrush);
                 p.drawEllipse(QRectF(8, 8, 5, 5));
                 p.drawLine(QPointF(12, 12), QPointF(15, 15));
             }},
            {"cmd",
             [](QPainter& p) {
                 const QColor c[4] = {Qt::red, Qt::yellow, Qt::green, Qt::blue};
                 p.setPen(Qt::NoPen);
                 for (int i = 0; i < 4; ++i) {
                     p.setBrush(c[i]);
                     // Angles are in sixteenths of a degree: piece i starts at i*90 degrees and
                     // spans a quarter, which gives four coloured quarters.
                     p.drawPie(QRectF(2, 2, 12, 12), i * 90 * 16, 90 * 16);
                 }
             }},
            {"dlrot0", [](QPainter& p) { fan(p, 0); }},
            {"dlrot1", [](QPainter& p) { fan(p, 1); }},
            {"dlrot2", [](QPainter& p) { fan(p, 2); }},
            {"dlrot3", [](QPainter& p) { fan(p, 3); }},
            {"openurl",
             [](QPainter& p) {
                 p.setPen(QPen(QColor(30, 60, 160), 1.5));
                 p.setBrush(Qt::NoBrush);
                 for (int i = 0; i < 3; ++i) p.drawEllipse(QRectF(0.5 + i * 5, 5.5, 4.5, 4.5));
             }},
            {"notesPresent",
             [](QPainter& p) {
                 p.setPen(QPen(Qt::black, 1));
                 p.setBrush(Qt::white);
                 p.drawRect(QRectF(3.5, 1.5, 9, 13));
                 p.setPen(QPen(Qt::red, 1));
                 // Lines at y 4.5, 6.5 and so on up to 12.5 give five ruled lines, each on a pixel
                 // centre.
                 for (int y = 4; y <= 12; y += 2) p.drawLine(QPointF(5, y + 0.5), QPointF(11, y + 0.5));
             }},
            {"notesIcon",
             [](QPainter& p) {
                 p.setPen(QPen(Qt::black, 1));
                 p.setBrush(QColor(255, 250, 200));
                 p.drawRect(QRectF(1.5, 2.5, 10, 12));
                 p.setPen(QPen(QColor(30, 60, 160), 2));
                 p.drawLine(QPointF(7, 11), QPointF(14, 3));
             }},
            {"credentailspresent",
             [](QPainter& p) {
                 p.setPen(QPen(QColor(20, 150, 40), 2.5));
                 p.drawLine(QPointF(3, 8), QPointF(6.5, 12));
                 p.drawLine(QPointF(6.5, 12), QPointF(13, 3));
             }},
            {"lock",
             [](QPainter& p) {
                 p.setPen(QPen(QColor(150, 110, 20), 2));
                 p.setBrush(Qt::NoBrush);
                 p.drawEllipse(QRectF(2, 5, 6, 6));
                 p.drawLine(QPointF(8, 8), QPointF(15, 8));
                 p.drawLine(QPointF(13, 8), QPointF(13, 11));
                 p.drawLine(QPointF(11, 8), QPointF(11, 10));
             }},
            {"schedule",
             [](QPainter& p) {
                 p.setPen(QPen(Qt::black, 1));
                 p.setBrush(QColor(230, 60, 40));
                 p.drawEllipse(QRectF(1, 1, 5, 5));
                 p.drawEllipse(QRectF(10, 1, 5, 5));
                 p.setBrush(Qt::white);
                 p.drawEllipse(QRectF(2.5, 3.5, 11, 11));
                 p.drawLine(QPointF(8, 9), QPointF(8, 5.5));
                 p.drawLine(QPointF(8, 9), QPointF(10.5, 9));
             }},
            {"credentials",
             [](QPainter& p) {
                 p.setPen(Qt::NoPen);
                 p.setBrush(QColor(60, 60, 140));
                 p.drawEllipse(QRectF(3, 1, 5, 5));
                 p.drawRoundedRect(QRectF(1.5, 7, 8, 8), 2, 2);
                 p.setPen(QPen(QColor(180, 140, 20), 1.5));
                 p.drawEllipse(QRectF(10, 6, 4, 4));
                 p.drawLine(QPointF(12, 10), QPointF(12, 15));
             }},
        };
    case imageList::lampStatus:
        return {
            {"ok", [](QPainter& p) { disc(p, QColor(30, 180, 50)); }},
            {"close", [](QPainter& p) { disc(p, QColor(250, 220, 30)); }},
            {"over", [](QPainter& p) { disc(p, QColor(220, 30, 30)); }},
        };
    case imageList::volumes: {
        QHash<QString, drawFn> v;
        // Keys run from "1" to "8". Level k lights k - 1 of seven bars, so "1" shows all bars dark
        // and "8" shows all of them lit.
        for (int k = 1; k <= 8; ++k)
            v.insert(QString::number(k), [k](QPainter& p) {
                for (int bar = 1; bar <= 7; ++bar) {
                    // Each bar is 2 pixels taller than the one before, from 4 high for bar 1 to 16
                    // for bar 7, and all stand on the bottom edge. Bar 7 starts at x 35.2 and ends
                    // at 39.7, inside the 41-pixel width that picture gives this list.
                    const qreal h = 2 + bar * 2;
                    p.fillRect(QRectF(1 + (bar - 1) * 5.7, 16 - h, 4.5, h),
                               bar <= k - 1 ? QColor(0, 230, 0) : QColor(0, 90, 0));
                }
            });
        return v;
    }
    case imageList::colHeaders:
        return {
            {"asc", [](QPainter& p) { sortMark(p, true); }},
            {"desc", [](QPainter& p) { sortMark(p, false); }},
        };
    // none has no pictures: its empty table makes exists false and picture null for every key.
    case imageList::none: break;
    }
    return {};
}

// Per list: the drawing table, fixed once it is built, and the pixmaps already painted from it,
// added key by key.
struct listCache {
    QHash<QString, drawFn> draw;
    QHash<QString, QPixmap> done;
};

listCache& cacheOf(imageList list)
{
    // Built on the first call and kept until the program exits; keyed by the enum's integer value.
    static QHash<int, listCache> caches;
    auto it = caches.find(int(list));
    // The first request for a list builds its table; later requests reuse it.
    if (it == caches.end()) it = caches.insert(int(list), listCache{drawings(list), {}});
    return *it;
}

} // namespace

namespace gridImages {

bool exists(imageList list, const QString& key) { return cacheOf(list).draw.contains(key); }

QPixmap picture(imageList list, const QString& key)
{
    listCache& c = cacheOf(list);
    // A key painted before is returned from the cache without drawing it again.
    if (auto it = c.done.find(key); it != c.done.end()) return *it;
    auto d = c.draw.find(key);
    // Unknown keys are not cached, so each request for one looks it up again and returns a null
    // pixmap.
    if (d == c.draw.end()) return {};
    // Volume bars need a wider picture than the 16-pixel square of the other lists.
    QPixmap pm(list == imageList::volumes ? 41 : 16, 16);
    // A new pixmap's contents are undefined, so the transparent fill leaves only the drawing
    // visible.
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        (*d)(p);
    }
    c.done.insert(key, pm);
    return pm;
}

} // namespace gridImages
