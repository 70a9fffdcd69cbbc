#pragma once
// Where a poller finds the team's history database: a small file of libpq keywords, one
// "key = value" a line ('#' starts a comment), private to the poller's user:
//
//   host = db.campus.example
//   port = 5432
//   dbname = vistrel
//   user = poller-north
//   sslrootcert = /etc/vistrel/db-ca.pem
//   passfile = /var/lib/vistrel-poller/db.pgpass
//
// The server's certificate is always checked against sslrootcert and the host name
// (sslmode=verify-full: no other mode is taken). The password never stands in the file:
// it comes from the passfile, a .pgpass-style file (host:port:database:user:password) of
// mode 0600. Both files are read without following a link.
#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

struct pgConnectionFile {
    std::vector<std::pair<QByteArray, QByteArray>> keywords; // for pgConnection::open
    QString host, database, user;                            // for messages

    // The most bytes the file may hold.
    static constexpr qint64 maxBytes = 16 * 1024;

    // Reads and checks path; "" when it makes a connection, else what is wrong.
    QString read(const QString& path);
    // The same from the file's bytes (the checks of its passfile included).
    QString parse(const QByteArray& bytes);
};
