#pragma once
// The file database: the maker's files on the local disk, one folder per file class, each
// file's version in hexadecimal in its name; and the way to bring the folders of the
// registered classes up to date from the web repository.
#include "filedb/depotrinExport.h"
#include "filedb/fileClassesEnum.h"
#include "filedb/fileLocationCls.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QWidget;
class frmUpdateDialog;

class DEPOTRIN_EXPORT fileDatabaseCls {
public:
    // Reads the settings, and rebuilds the shared location table (creating missing folders).
    fileDatabaseCls();
    ~fileDatabaseCls();
    fileDatabaseCls(const fileDatabaseCls&) = delete;
    fileDatabaseCls& operator=(const fileDatabaseCls&) = delete;

    // Runs the update dialog modally; always false.
    bool syncWithWebRepository(QWidget* owner = nullptr);
    // False (and nothing changed) for a class without a location.
    bool registerInterest(qint32 fileclass, qint16 majVer = 0, qint16 minVer = 0, qint16 rev = 0);
    QString getPath(qint32 fileclass) const;
    // Full path of the newest local file of the class ("" when none); its version text in majMin.
    QString getLatestVersion(qint32 fileclass, QString& majMin) const;
    // The release-notes PDF beside filename in the class's folder, "" when there is none.
    QString getAssociatedPDF(qint32 fileclass, const QString& filename) const;

    QString updateHostName() const;
    QString rootDirectory() const { return m_rootDirectory; }

    qint16 getCurrentMajor(qint32 fileclass) const;
    qint16 getCurrentMinor(qint32 fileclass) const;
    qint16 getCurrentRev(qint32 fileclass) const;

    // The location of a class, nullptr when it has none.
    static fileLocationCls* findLocation(qint32 fileclass);
    // Shared by every object in the process, in the order the updater walks it.
    static const std::vector<std::unique_ptr<fileLocationCls>>& locationTable();

    // Built-in update host: a name that resolves nowhere until the "UpdateURL" setting names
    // a real repository.
    static constexpr char defaultUpdateHost[] = "updates.orvane.invalid";

private:
    QString m_rootDirectory;
    QPointer<frmUpdateDialog> m_dialog;
};
