#pragma once
// The rules that turn a room's status into grid cells and tooltips: the eighteen display
// rules, the Info column's priority of statuses and the version comparison. Plain code
// over roomObj and gridCell; nothing here touches a widget.
#include "roomlist/gridCell.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

class roomObj;

// The case of the Info column's priorities that a room is in. The events and the grid's
// filter read it, so what counts as a problem is decided where the column decides what
// to show.
enum class infoCase : quint8 {
    nothing,            // nothing to tell: a good reply without alerts, or a status without a text
    pollerOffline,      // a console's room whose poller left the broker: what it shows is old
    asyncFailed,        // the program's own polling failed
    invalidCredentials, // the device refused the user ID and password given
    passwordRequired,   // the device asks for a user ID and password
    transferFailed,     // a file transfer failed; the text is the failure
    transferring,       // a file transfer is under way
    sendingCommand,     // a command is under way
    lookingForDevice,   // no reply yet
    connectionFault,    // the device cannot be reached or does not answer as it should
    networkError,       // a socket error; its number ends the text: "Networking error (10061)"
    alerts,             // the device reports alerts
    monitoringOff,      // valid data, but the network interface does not poll its panel
};

// What the Info column shows: its case, picture key ("" for none), cell text and the
// detail that becomes the cell's tooltip.
struct infoStatus {
    infoCase which = infoCase::nothing;
    QString pictureKey;
    QString text;
    QString detail;

    // A fault or an alert, something the operator has to act on; work in progress
    // (looking, transferring, sending) and an empty cell are none.
    bool isProblem() const;
};

// Newest versions known to the file database (four hexadecimal digits; "" or "0000"
// when none is known). The room list holds them; its renderer reads them there.
struct newestVersions {
    QString latestOstrikFWVer;
    QString latestOstrikWRVer;
    QString latestPanelFWVer;
    QString latestTQXFWVer;
};

// Where a cell's text goes when only its text is wanted (the filter's key of a row): the
// text comes in the pieces it is made of, never made as a string of its own.
class cellTextSink {
public:
    // The cell's text starts again: what was appended since the cell began is dropped.
    virtual void restart() = 0;
    virtual void append(QStringView text) = 0;
    // Device bytes and the rules' own words: one character per byte.
    virtual void append(QLatin1StringView text) = 0;

protected:
    ~cellTextSink() = default;
};

class rowRenderer {
public:
    // Without versions of its own to compare with, no version cell shows an update.
    rowRenderer();
    // newest: outlives the renderer; its later changes show at the next rendering.
    explicit rowRenderer(const newestVersions& newest) : m_newest(&newest) {}

    // True when the newest-known version (four hex digits) is newer than the room's
    // ("01.05" form).
    static bool isNewerVersion(const QString& newest, const QByteArray& roomVersion);

    // Fills a data cell by its column's display rule. The cell must have been reset and
    // given the column's text alignment. The Info rule writes the room's connStatMoreInfo.
    void renderCell(qint32 rule, roomObj& room, gridCell& cell) const;
    // The text renderCell gives the cell, by the same rules, into a sink that starts empty.
    void renderCellText(qint32 rule, roomObj& room, cellTextSink& text) const;
    // A room's row as the grid shows it with every column on: each column's name and cell,
    // in the columns' definition order (columnTable).
    QList<std::pair<QString, gridCell>> renderRow(roomObj& room) const;
    // Cells rendered so far: what a gesture costs, for the tests to bound.
    quint64 cellsRendered() const { return m_cellsRendered; }
    // The Info column's status by the first case that holds.
    static infoStatus infoOf(const roomObj& room);
    // The tooltip of a room's cell by its column's display rule ("" for none).
    QString tipText(qint32 rule, roomObj& room) const;

    // True when the version cell of a rule (9 SVer, 10 Ver, 15 WVer) shows that a newer
    // version is known: the cell is painted red and its tip says "Updates Available".
    bool versionCellNewer(qint32 rule, const roomObj& room) const;
    // True when any of the room's version cells shows a newer version.
    bool updateKnown(const roomObj& room) const;

    // The maintenance window a room is in, as its Info tip tells it ("In maintenance: NAME
    // until TIME"; "" for none). Unset: no room is. A room in one has its Info cell marked.
    std::function<QString(const QString& host)> maintenanceNote;

    static QString powerTip(qint32 projectorPower);
    static QString lockTip(const roomObj& room);
    static QString statsTip(const roomObj& room);

private:
    bool verNewer(const QString& newest, const QByteArray& v) const { return isNewerVersion(newest, v); }
    // The rules, once for both ends: a grid cell and a text alone.
    template <class Out>
    void renderInto(qint32 rule, roomObj& room, Out& out) const;

    const newestVersions* m_newest;
    mutable quint64 m_cellsRendered = 0;
};

// Device bytes as shown: one character per byte.
inline QString shown(const QByteArray& b) { return QString::fromLatin1(b); }

// A number rounded to whole units, halves away from zero; and as decimal text.
qint64 wholeUnits(double v);
QString wholeText(double v);

// Numeric value of a cell text for sorting: the number at the start of the text, blanks,
// tabs and line feeds skipped wherever they stand; 0 when the text starts with no number.
double sortNumber(const QString& text);
