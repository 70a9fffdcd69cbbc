#include "roomlist/roomListFile.h"

#include "roomlist/textNumber.h"
#include "room/VistrelCommon.h"

#include <QFile>
#include <QSaveFile>

int roomListLevel(const QString& field) { return roundHalfEven(leadingNumber(field)); }

QString roomListLine(const QString& host, int level) { return host + ';' + QString::number(level); }

bool readRoomListLine(const QByteArray& line, roomListEntry& out, QString& why)
{
    for (char c : line)
        if (uchar(c) < 0x20 && c != '\t') {
            why = QStringLiteral("holds binary data");
            return false;
        }
    const QStringList parts = QString::fromLatin1(line).split(';');
    const QString host = parts[0];
    if (!isValidRoomHost(host)) {
        why = QStringLiteral("\"%1\" is not a host name or address").arg(host.left(64));
        return false;
    }
    const int level = parts.size() > 1 ? roomListLevel(parts[1]) : 0;
    if (level < 0 || level > 4) {
        why = QStringLiteral("logging level %1 is not 0 to 4").arg(level);
        return false;
    }
    out = {host, level};
    return true;
}

roomListReadResult parseRoomList(const QByteArray& content)
{
    roomListReadResult r;
    r.opened = true;
    const QList<QByteArray> lines = content.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        QByteArray raw = lines[n];
        // Carriage returns before the line end (a list passed twice through a CR LF
        // conversion ends its lines in CR CR LF) deliberately belong to the line end, not
        // to the room's host: a host ending in one is never reached.
        while (raw.endsWith('\r')) raw.chop(1);
        // A blank line (hand edits leave them) is deliberately no room and no reason to stop
        // reading: stopping there would drop every room below it.
        if (raw.trimmed().isEmpty()) continue;
        roomListEntry room;
        QString why;
        if (readRoomListLine(raw, room, why)) r.rooms.append(room);
        else r.badLines << QStringLiteral("line %1: ").arg(n + 1) + why;
    }
    return r;
}

roomListReadResult readRoomListFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        roomListReadResult r;
        r.error = f.errorString();
        return r;
    }
    if (f.size() > maxRoomListFileSize) {
        roomListReadResult r;
        r.error = QStringLiteral("The file is too large to be a room list.");
        return r;
    }
    const QByteArray content = f.read(maxRoomListFileSize + 1);
    if (f.error() != QFileDevice::NoError || content.size() > maxRoomListFileSize) {
        roomListReadResult r;
        r.error = content.size() > maxRoomListFileSize ? QStringLiteral("The file is too large to be a room list.")
                                                       : f.errorString();
        return r;
    }
    return parseRoomList(content);
}

bool writeRoomListFile(const QString& path, const QByteArray& text, QString& error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        error = f.errorString();
        return false;
    }
    return true;
}
