#pragma once
// The grid's small pictures, drawn by the program itself and keyed as the room list
// names them. Needs a GUI application (pixmaps).
#include "roomlist/gridCell.h"

#include <QPixmap>

namespace gridImages {
// True when the list holds a picture with that key.
bool exists(imageList list, const QString& key);
// The picture; a null pixmap for a key the list does not hold.
QPixmap picture(imageList list, const QString& key);
// Every key of a list, in a fixed order.
QStringList keys(imageList list);
} // namespace gridImages
