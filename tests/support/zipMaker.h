#pragma once
// Writes real zip packages for the tests with libzip: members by stored name (bytes),
// content and modification time.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace testsupport {

struct zipMember {
    QByteArray name; // stored name; a folder's ends in "/"
    QByteArray content;
    QDateTime modified; // local time; invalid: now
};

// Writes the package; false when libzip refused.
bool writeZip(const QString& path, const QList<zipMember>& members);

} // namespace testsupport
