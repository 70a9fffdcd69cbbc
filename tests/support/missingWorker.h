#pragma once
// A stand-in for the worker's program that only counts its starts and fails at once.
// While it is in place, NETVOY_PATH names it, so every worker start the program makes
// fails; restore() (or the end of its scope) puts the real program back.
#include <QByteArray>
#include <QString>

namespace testsupport {

class missingWorker {
public:
    // The stand-in and its count live in folder.
    explicit missingWorker(const QString& folder);
    ~missingWorker() { restore(); }
    missingWorker(const missingWorker&) = delete;
    missingWorker& operator=(const missingWorker&) = delete;

    int starts() const;
    void restore();

private:
    QString m_starts;
    QByteArray m_oldPath;
    bool m_inPlace = false;
};

} // namespace testsupport
