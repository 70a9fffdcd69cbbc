// The updater's index page reader on any bytes a server may send: it never crashes, and
// what it queues is a safe name of the class, once per extension for a class that keeps
// only its newest file, with a size that is no negative number and a limit no smaller
// than that size; read a few lines at a time, the page gives the same.
// Input: one byte choosing the class and its registered version, then the page.
#include "filedb/depotrinHelpers.h"
#include "filedb/updateIndexPage.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>

using namespace depotrin;

namespace {

struct classRow {
    bool newest;
    const char* prefix;
    QStringList extensions;
    bool pdf;
};

const classRow rows[] = {
    {true, "FW01", {".fw"}, true},          // panel firmware: newest, four-character prefix
    {false, "", {".gif"}, false},           // legends: every missing file
    {false, "FW02", {".fw"}, true},         // network interface firmware: every missing file
    {true, "KQ", {".exe"}, true},           // installer: newest, two-character prefix
    {true, "WV08", {".zip"}, true},         // room controller firmware
    {false, "", {".prj", ".prjdrv"}, true}, // drivers: two extensions and their notes
};

// A local folder that already holds a few files of the classes.
const QString& localFolder()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        for (const char* name : {"FW01010A.fw", "a.gif", "FW020102.fw", "KQ010500.exe", "d.prj"})
            QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
        return dir.path() + QLatin1Char('/');
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const classRow& row = rows[(data[0] & 0x0F) % std::size(rows)];
    fileLocationCls loc;
    loc.webDirectory = QStringLiteral("/products/w/");
    loc.extension = row.extensions;
    loc.syncOnlyMostRecent = row.newest;
    loc.canHavePDF = row.pdf;
    loc.filenamePrefix = QString::fromLatin1(row.prefix);
    loc.currentMajor = (data[0] >> 4) & 3;
    loc.currentMinor = (data[0] >> 6) * 5;
    loc.setLocalDirectoryOnly(localFolder());

    const QByteArray page(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QList<fileDownloadCls> queue;
    QStringList refused;
    parseIndexPage(loc, page, queue, refused);

    // Read a few lines a step, as the update dialog reads it, the page gives the same.
    QList<fileDownloadCls> sliced;
    QStringList slicedRefused;
    indexPageReader reader(loc, page, sliced, slicedRefused);
    while (!reader.step(1 + int(size % 5))) {}
    if (sliced.size() != queue.size() || slicedRefused != refused) std::abort();
    for (qsizetype i = 0; i < queue.size(); ++i)
        if (sliced[i].filName != queue[i].filName || sliced[i].filSize != queue[i].filSize ||
            sliced[i].filMaxBytes != queue[i].filMaxBytes)
            std::abort();

    QStringList wanted = loc.extension;
    if (loc.canHavePDF) wanted << QStringLiteral(".pdf");
    if (row.newest && queue.size() > wanted.size()) std::abort();
    for (const fileDownloadCls& f : queue) {
        const QByteArray name = f.filName.toLatin1();
        if (QString::fromLatin1(name) != f.filName || !isSafeFileName(name)) std::abort();
        if (f.filDirectory != loc.LocalDirectory() || f.filUrl != loc.webDirectory || f.filSize < 0) std::abort();
        // The size is rounded to whole KB, the limit is not.
        if (f.filMaxBytes < 0 ||
            (f.filMaxBytes > 0 && f.filSize < INT32_MAX && f.filMaxBytes + 512 < qint64(f.filSize) * 1024))
            std::abort();
        bool ofTheClass = false;
        for (const QString& ext : wanted)
            ofTheClass = ofTheClass || (f.filName.size() > ext.size() && f.filName.toLower().endsWith(ext));
        if (!ofTheClass || (row.newest && !f.filName.startsWith(loc.filenamePrefix))) std::abort();
        if (fileExists(f.filDirectory + f.filName)) std::abort();
    }
    for (const QString& r : refused)
        for (const QChar c : r)
            if (c.unicode() < 0x20 || c.unicode() > 0x7E) std::abort();
    if (QSet<QString>(refused.begin(), refused.end()).size() != refused.size()) std::abort();
    return 0;
}
