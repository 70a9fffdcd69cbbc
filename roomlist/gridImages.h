#pragma once
// The grid's small pictures, drawn by the program itself and keyed as the room list
// names them. Needs a GUI application (pixmaps).
#include "roomlist/gridCell.h"

#include <QColor>
#include <QPixmap>

namespace gridImages {
// True when the list holds a picture with that key.
bool exists(imageList list, const QString& key);
// The picture; a null pixmap for a key the list does not hold.
QPixmap picture(imageList list, const QString& key);
} // namespace gridImages

// A colour value of the grid (red in the low byte) as a colour.
inline QColor gridColour(qint32 v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

// An alignment code of the grid (1, 4, 7) as Qt's alignment.
inline Qt::Alignment gridAlignment(qint16 code)
{
    switch (code) {
    case alignCentreCentre: return Qt::AlignCenter;
    case alignRightCentre: return Qt::AlignRight | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}
