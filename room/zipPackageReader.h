#pragma once
// Reads a zip package's members into memory: the room's unzip control. Members are
// addressed by index 0 .. count - 1 in the package's order, with their stored names,
// uncompressed sizes and dates. Set the fields, run an action, read ErrorCode (0 = done).
#include <QByteArray>
#include <QDateTime>
#include <QString>

struct zip;

class zipPackageReader {
public:
    enum action : int { actCount = 1, actInfo = 7, actExtract = 9 };

    zipPackageReader() = default;
    ~zipPackageReader();
    zipPackageReader(const zipPackageReader&) = delete;
    zipPackageReader& operator=(const zipPackageReader&) = delete;

    QString ZipFile;       // path of the package
    QString Filespec;      // "" = all members (no other filter is supported)
    qint32 UnZIPIndex = 0; // member index for actions 7 and 9
    qint32 ErrorCode = 0;  // result of the last action: 0 success
    qint32 ReturnCount = 0;
    QByteArray zi_FileName; // stored name; a folder's ends in "/"
    QDateTime zi_DateTime;  // local date and time of the member
    qint64 zi_oSize = 0;    // uncompressed size
    QByteArray MemoryBlock; // the member extracted by action 9

    // 1: count the members; 7: load the information of UnZIPIndex; 9: extract it.
    void ActionDZ(int act);

private:
    bool ensureOpen();
    void close();

    zip* m_zip = nullptr;
    QString m_openPath;
};
