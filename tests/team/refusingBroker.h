#pragma once
// A broker of a few lines speaking MQTT 5 in plain text: it takes every login and refuses
// the subscriptions it is told to (SUBACK 135, not authorised), as a broker whose rights
// check subscriptions does (mosquitto's ACL file grants every one and filters what it
// delivers). Closing a connection makes the link come back.
#include "team/mqttLink.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace teamtest {

struct refusingBroker : QObject {
    QTcpServer server;
    QStringList refused;
    QList<QTcpSocket*> clients;
    bool listen(const QString& address)
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                clients << s;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
            }
        });
        return server.listen(QHostAddress(address), 1883);
    }
    void dropClients()
    {
        for (QTcpSocket* s : std::as_const(clients)) s->abort(), s->deleteLater();
        clients.clear();
    }
    void answer(QTcpSocket* s)
    {
        QByteArray& in = pending[s];
        in += s->readAll();
        for (;;) {
            // The fixed header: a type and a remaining length of up to four bytes.
            qint64 length = 0, at = 1;
            bool whole = false;
            for (qint32 shift = 0; at < in.size() && !whole; shift += 7) {
                const quint8 b = quint8(in[at++]);
                length |= qint64(b & 0x7f) << shift;
                whole = !(b & 0x80);
            }
            if (!whole || in.size() < at + length) return;
            const quint8 type = quint8(in[0]) >> 4;
            const QByteArray body = in.mid(at, length);
            in.remove(0, at + length);
            if (type == 1) s->write(QByteArray("\x20\x03\x00\x00\x00", 5)); // CONNACK, accepted
            if (type == 12) s->write(QByteArray("\xd0\x00", 2));            // PINGRESP
            if (type == 8) {                                                // SUBSCRIBE: one pattern each
                qint64 p = 2, props = 0;
                for (qint32 shift = 0;; shift += 7) {
                    const quint8 b = quint8(body[p++]);
                    props |= qint64(b & 0x7f) << shift;
                    if (!(b & 0x80)) break;
                }
                p += props;
                const qint32 n = (quint8(body[p]) << 8) | quint8(body[p + 1]);
                const QString pattern = QString::fromUtf8(body.mid(p + 2, n));
                const char code = refused.contains(pattern) ? char(mqttLink::reasonNotAuthorized) : char(1);
                s->write(QByteArray("\x90\x04", 2) + body.left(2) + QByteArray(1, '\0') + QByteArray(1, code));
            }
        }
    }
    QHash<QTcpSocket*, QByteArray> pending;
};

} // namespace teamtest
