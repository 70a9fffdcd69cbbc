#pragma once
// One cell of the room grid as the room list writes it: text, picture, alignments and
// colours. Plain data, so the rendering rules are tested without a window.
#include <QString>

// The grid's picture lists; a picture is a list and a key (the volume list by position,
// its key being the position in decimal).
enum class imageList : quint8 { none, powerStatus, roomStatus, lampStatus, volumes, colHeaders };

// Alignment codes of the grid: 1 left-centre, 4 centre-centre, 7 right-centre.
enum : qint16 { alignLeftCentre = 1, alignCentreCentre = 4, alignRightCentre = 7 };

// Colour values are the system's (red in the low byte); -1 is the grid's own colour.
constexpr qint32 colourDefault = -1;
constexpr qint32 colourRed = 0x0000FF;
constexpr qint32 colourWhite = 0xFFFFFF;
constexpr qint32 colourYellow = 0x00FFFF;
// The Info cell of a room in maintenance: a pale blue.
constexpr qint32 colourMaintenance = 0xF5E6D2;

struct gridCell {
    QString text;
    imageList pictureList = imageList::none;
    QString pictureKey;
    qint16 pictureAlign = alignLeftCentre;
    qint16 textAlign = alignLeftCentre;
    qint32 backColour = colourDefault;
    qint32 foreColour = colourDefault;

    bool hasPicture() const { return pictureList != imageList::none; }
    void setPicture(imageList list, const QString& key)
    {
        pictureList = list;
        pictureKey = key;
    }
    // Empty text, no picture, the grid's colours (alignments stay as they are).
    void reset()
    {
        text.clear();
        pictureList = imageList::none;
        pictureKey.clear();
        backColour = colourDefault;
        foreColour = colourDefault;
    }
    bool operator==(const gridCell&) const = default;
};
