#pragma once
// The rules that turn a room's status into grid cells and tooltips: the eighteen display
// rules, the Info column's priority of statuses and the version comparison. Plain code
// over roomObj and gridCell; nothing here touches a widget.
#include "roomlist/gridCell.h"

#include <QByteArray>
#include <QString>

class roomObj;

// What the Info column shows: picture key ("" for none), cell text and the detail that
// becomes the cell's tooltip.
struct infoStatus {
    QString pictureKey;
    QString text;
    QString detail;
};

class rowRenderer {
public:
    // Newest versions known to the file database (four hexadecimal digits; "" or "0000"
    // when none is known).
    QString latestOstrikFWVer;
    QString latestOstrikWRVer;
    QString latestPanelFWVer;
    QString latestTQXFWVer;

    // True when the newest-known version (four hex digits) is newer than the room's
    // ("01.05" form).
    static bool isNewerVersion(const QString& newest, const QByteArray& roomVersion);

    // Fills a data cell by its column's display rule. The cell must have been reset and
    // given the column's text alignment. The Info rule writes the room's connStatMoreInfo.
    void renderCell(qint32 rule, roomObj& room, gridCell& cell) const;
    // The Info column's status by the first case that holds.
    static infoStatus infoOf(const roomObj& room);
    // The tooltip of a room's cell by its column's display rule ("" for none).
    QString tipText(qint32 rule, roomObj& room) const;

    // True when the version cell of a rule (9 SVer, 10 Ver, 15 WVer) shows that a newer
    // version is known: the cell is painted red and its tip says "Updates Available".
    bool versionCellNewer(qint32 rule, const roomObj& room) const;
    // True when any of the room's version cells shows a newer version.
    bool updateKnown(const roomObj& room) const;

    static QString powerTip(qint32 projectorPower);
    static QString lockTip(const roomObj& room);
    static QString statsTip(const roomObj& room);

private:
    bool verNewer(const QString& newest, const QByteArray& v) const { return isNewerVersion(newest, v); }
};

// Device bytes as shown: one character per byte.
inline QString shown(const QByteArray& b)
{
    return QString::fromLatin1(b);
}

// A number rounded to whole units, halves away from zero, as decimal text.
QString wholeText(double v);

// Numeric value of a cell text for sorting: the number at the start of the text, blanks,
// tabs and line feeds skipped wherever they stand; 0 when the text starts with no number.
double sortNumber(const QString& text);

