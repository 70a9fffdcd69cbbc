/*
 * Builds the process-wide table of file-class locations from a fixed list of rows and the
 * settings, and answers queries about it. The table and the update host are both function statics,
 * so each new fileDatabaseCls rewrites them for every other object. It also rewrites them for the
 * update dialog, which walks locationTable in table order. Callers register the classes they use
 * with the version they hold. getLatestVersion then finds the newest local file of a class by
 * matching names and comparing their hexadecimal version digits.
 */
#include "filedb/fileDatabaseCls.h"

#include "filedb/depotrinHelpers.h"
#include "filedb/frmUpdateDialog.h"
#include "platform/settingsStore.h"

#include <QDir>
#include <QFileInfo>

#include <array>

namespace {

using namespace depotrin;

// The fixed description of one class; the constructor copies each row into a fileLocationCls.
struct classRow {
    fileClassesEnum id;
    const char* webDirectory;
    const char* localFolder;
    std::array<const char*, 2> extensions; // nullptr = none
    const char* prefix;
    bool onlyNewest;
    bool pdf;
};

// In the order the updater walks the classes.
constexpr std::array<classRow, 11> classTable{{
    {fcTQXFW, "/products/tqx/firmware/", "tqx/firmware/", {".zip", nullptr}, "WV08", true, true},
    {fcPanelDrivers, "/products/kelvora/drivers/", "kelvora/drivers/", {".prj", ".prjdrv"}, "", false, true},
    {fcPanelRoomFiles, "", "kelvora/userrooms/", {".room", nullptr}, "", false, false},
    {fcPanelFW, "/products/kelvora/firmware/", "kelvora/firmware/", {".fw", nullptr}, "FW01", true, true},
    {fcOstrikFW, "/products/ostriknet/firmware/", "ostriknet/firmware/", {".fw", nullptr}, "FW02", false, true},
    {fcOstrikWebrom, "/products/ostriknet/firmware/", "ostriknet/firmware/", {".wrom", nullptr}, "FW02", false, true},
    {fcLegendGIFs, "/products/kelvora/legends/", "kelvora/legends/", {".gif", nullptr}, "", false, false},
    {fcKQAppFiles, "/products/appfiles/", "appfiles/", {".exe", nullptr}, "KQ", true, true},
    {fcKQAppHelp, "/products/appfiles/", "appfiles/", {".chm", nullptr}, "HE", true, false},
    {fcVRAppFiles, "/products/appfiles/", "appfiles/", {".exe", nullptr}, "VR", true, true},
    {fcVRAppHelp, "/products/appfiles/", "appfiles/", {".chm", nullptr}, "VR", true, false},
}};

const QString& app = platform::programName;
const QString section = QStringLiteral("Startup");

// Owns every location; findLocation hands out raw pointers into it, which stay valid only until
// the next constructor clears it.
std::vector<std::unique_ptr<fileLocationCls>>& table()
{
    static std::vector<std::unique_ptr<fileLocationCls>> t;
    return t;
}

QString& hostName()
{
    static QString h;
    return h;
}

} // namespace

fileDatabaseCls::fileDatabaseCls()
{
    hostName() =
        platform::getSetting(app, section, QStringLiteral("UpdateURL"), QString::fromLatin1(defaultUpdateHost));

    const QString defaultRoot = addTrailingSlash(getSpecialFolderPath(5)) + QStringLiteral("Orvane/");
    // The folder always gets a trailing "/", so an empty setting becomes "/"; with no documents
    // folder, the default becomes "/Orvane/".
    m_rootDirectory =
        addTrailingSlash(platform::getSetting(app, section, QStringLiteral("DefaultDirectory"), defaultRoot));
    // An empty root setting points the tree at the file-system root, where nothing is made.
    const bool createFolders = m_rootDirectory != QLatin1String("/");

    auto& t = table();
    // Clearing destroys the locations an earlier object built, so pointers taken from findLocation
    // before this point are no longer valid.
    t.clear();
    for (const classRow& row : classTable) {
        auto loc = std::make_unique<fileLocationCls>();
        loc->locationID = row.id;
        loc->webDirectory = QString::fromLatin1(row.webDirectory);
        for (const char* e : row.extensions)
            if (e) loc->extension << QString::fromLatin1(e);
        loc->syncOnlyMostRecent = row.onlyNewest;
        loc->canHavePDF = row.pdf;
        loc->filenamePrefix = QString::fromLatin1(row.prefix);
        const QString dir = m_rootDirectory + QString::fromLatin1(row.localFolder);
        // A folder that cannot be made leaves the location's local directory empty, which
        // getLatestVersion, getAssociatedPDF and the update dialog read as no folder.
        if (createFolders) loc->setLocalDirectory(dir);
        else loc->setLocalDirectoryOnly(dir);
        t.push_back(std::move(loc));
    }
}

// m_dialog is a QPointer and becomes null once the dialog is deleted, so this only deletes a
// dialog that is still alive.
fileDatabaseCls::~fileDatabaseCls() { delete m_dialog.data(); }

bool fileDatabaseCls::syncWithWebRepository(QWidget* owner)
{
    // Parented to owner, but deleted right after exec returns, so nothing of a run outlives the
    // call.
    frmUpdateDialog* dlg = new frmUpdateDialog(*this, owner);
    m_dialog = dlg;
    dlg->exec();
    delete m_dialog.data();
    return false;
}

fileLocationCls* fileDatabaseCls::findLocation(qint32 fileclass)
{
    // A linear search in which the first row of the class wins; a class without a row, such as
    // fcVRGHVFiles, gives nullptr.
    for (auto& loc : table())
        if (loc->locationID == fileclass) return loc.get();
    return nullptr;
}

const std::vector<std::unique_ptr<fileLocationCls>>& fileDatabaseCls::locationTable() { return table(); }

bool fileDatabaseCls::registerInterest(qint32 fileclass, qint16 majVer, qint16 minVer, qint16 rev)
{
    fileLocationCls* loc = findLocation(fileclass);
    if (!loc) return false;
    loc->interested = true;
    loc->currentMajor = majVer;
    loc->currentMinor = minVer;
    loc->currentRev = rev;
    return true;
}

QString fileDatabaseCls::getPath(qint32 fileclass) const
{
    const fileLocationCls* loc = findLocation(fileclass);
    return loc ? loc->LocalDirectory() : QString();
}

qint16 fileDatabaseCls::getCurrentMajor(qint32 fileclass) const
{
    const fileLocationCls* loc = findLocation(fileclass);
    // An unknown class reads as version 0, the same as a class registered with 0.
    return loc ? loc->currentMajor : 0;
}

qint16 fileDatabaseCls::getCurrentMinor(qint32 fileclass) const
{
    const fileLocationCls* loc = findLocation(fileclass);
    return loc ? loc->currentMinor : 0;
}

qint16 fileDatabaseCls::getCurrentRev(qint32 fileclass) const
{
    const fileLocationCls* loc = findLocation(fileclass);
    return loc ? loc->currentRev : 0;
}

QString fileDatabaseCls::getLatestVersion(qint32 fileclass, QString& majMin) const
{
    const fileLocationCls* loc = findLocation(fileclass);
    if (!loc) return QString();

    // majMin starts as the lowest version, and pattern has one "?" for each hexadecimal digit
    // after the prefix.
    majMin = QStringLiteral("0000");
    QString pattern = QStringLiteral("????");
    switch (fileclass) {
    case fcOstrikWebrom:
        // Web pages only count when they carry the registered major of the Ostrik firmware.
        pattern = hex2(getCurrentMajor(fcOstrikFW)) + QStringLiteral("??");
        break;
    case fcKQAppFiles:
    case fcVRAppFiles:
        majMin = QStringLiteral("000000");
        pattern = QStringLiteral("??????");
        break;
    case fcKQAppHelp:
    case fcVRAppHelp: {
        // A help file belongs to its program's registered major and minor; any revision.
        const qint32 program = fileclass == fcKQAppHelp ? fcKQAppFiles : fcVRAppFiles;
        const QString mm = hex2(getCurrentMajor(program)) + hex2(getCurrentMinor(program));
        majMin = mm + QStringLiteral("00");
        pattern = mm + QStringLiteral("??");
        break;
    }
    default: break;
    }

    // Only the first extension is searched; for panel drivers that is .prj.
    const QString ext = loc->extension.value(0);
    const QString prefix = loc->filenamePrefix;
    // best starts as the lowest name, for example FW010000.fw for panel firmware.
    QString best = prefix + majMin + ext;
    bool found = false;
    // Name filters match without regard to case, as the file names are compared. A class
    // whose folder could not be made has no files (QDir would read the working folder).
    const QStringList names = loc->LocalDirectory().isEmpty()
                                  ? QStringList()
                                  : QDir(loc->LocalDirectory()).entryList({prefix + pattern + ext}, QDir::Files);
    for (const QString& name : names) {
        // Upper-case hexadecimal letters sort after digits, so FW0101A0.fw beats FW010199.fw; only
        // a name above the current best replaces it.
        if (name.toUpper() <= best.toUpper()) continue;
        // For the web pages, names whose last two version digits are 80 or above are passed over.
        if (fileclass == fcOstrikWebrom && name.mid(6, 2) >= QLatin1String("80")) continue;
        best = name;
        found = true;
    }
    if (!found) return QString();
    majMin =
        (fileclass == fcKQAppFiles || fileclass == fcVRAppFiles) ? best.mid(2, 6).toUpper() : best.mid(4, 4).toUpper();
    return loc->LocalDirectory() + best;
}

QString fileDatabaseCls::getAssociatedPDF(qint32 fileclass, const QString& filename) const
{
    const fileLocationCls* loc = findLocation(fileclass);
    if (!loc || loc->LocalDirectory().isEmpty()) return QString();
    // completeBaseName drops only the last suffix, so FW010102.fw gives FW010102.pdf, looked for
    // in the class's folder and not in filename's.
    const QString pdf = loc->LocalDirectory() + QFileInfo(filename).completeBaseName() + QStringLiteral(".pdf");
    return fileExists(pdf) ? pdf : QString();
}

QString fileDatabaseCls::updateHostName() const { return hostName(); }
