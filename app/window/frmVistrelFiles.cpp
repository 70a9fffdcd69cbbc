// The File menu: new, open and save of room-list files, and the recently-used list.
#include "app/window/frmVistrel.h"

#include "app/window/recentList.h"
#include "roomlist/roomListFile.h"

#include "platform/widgets/fileDialogs.h"
#include "platform/messageBox.h"
#include "room/VistrelCommon.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"

#include <QAction>

using platform::messageBox;

void frmVistrel::setGCurrentFileIsDirty(bool dirty)
{
    m_dirty = dirty;
    // A console's rooms are its team's: there is no list here to save; nor is there while a
    // list opens, until all of it is in.
    const bool savable = !m_team && !(m_vistrel && m_vistrel->isOpening());
    mnuFileSave->setEnabled(savable && (m_fileName.isEmpty() || dirty));
    mnuFileSaveAs->setEnabled(savable);
    updateTitle();
}

void frmVistrel::setGManagedRoomListFilename(const QString& name)
{
    QStringList entries = recentList::load();
    if (!name.isEmpty()) {
        entries = recentList::used(entries, name);
        recentList::store(entries);
    }
    showRecentEntries(entries);
    m_fileName = name;
    updateTitle();
}

void frmVistrel::showRecentEntries(const QStringList& entries)
{
    mnuFileRecentlyUsedSep->setVisible(false);
    for (int i = 1; i <= 4; ++i) {
        const QString e = entries.value(i - 1);
        if (!e.isEmpty()) mnuFileRecentlyUsedSep->setVisible(true);
        mnuFileRecentlyUsed[i]->setData(e);
        mnuFileRecentlyUsed[i]->setText(shortenPath(e));
        mnuFileRecentlyUsed[i]->setVisible(!e.isEmpty());
    }
}

QStringList frmVistrel::recentEntries() const
{
    QStringList e;
    for (int i = 1; i <= 4; ++i) e << mnuFileRecentlyUsed[i]->data().toString();
    return e;
}

bool frmVistrel::openRoomList(const QString& path)
{
    const roomListReadResult r = readRoomListFile(path);
    // Nothing usable: the rooms, the name and the changed state stay as they were.
    if (!r.opened || (r.rooms.isEmpty() && !r.badLines.isEmpty())) {
        const QString why =
            !r.opened ? r.error : QStringLiteral("It holds no room: ") + r.badLines.mid(0, 10).join("; ");
        messageBox().show(this, "There was an error reading the room file " + path + ". " + why, "File Read Error",
                          platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    leaveTeam(); // a file opened is a local list
    setGManagedRoomListFilename(path);
    // The rooms come a slice at a time; the window draws and takes input meanwhile.
    loadRoomList(*m_vistrel, r.rooms);
    if (!r.badLines.isEmpty()) {
        // What was left out is not in the list any more: the list is not what the file says.
        setGCurrentFileIsDirty(true);
        QStringList shown = r.badLines.mid(0, 10);
        if (r.badLines.size() > 10) shown << QStringLiteral("and %1 more").arg(r.badLines.size() - 10);
        messageBox().show(this,
                          "There was an error reading the room file " + path +
                              ". These lines are not rooms and were left out: " + shown.join("; "),
                          "File Read Error", platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    setGCurrentFileIsDirty(false);
    return true;
}

bool frmVistrel::saveRoomList(const QString& path)
{
    QString error;
    // A list half opened is not the list: saved, it would lose the rooms still coming.
    if (m_vistrel->isOpening()) {
        messageBox().show(this, "The room file " + path + " was not written: a room list is still opening.",
                          "File Write Error", platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    if (!writeRoomListFile(path, m_vistrel->getRoomList().toLatin1(), error)) {
        messageBox().show(this, "There was an error writing the room file " + path + ". " + error, "File Write Error",
                          platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    setGCurrentFileIsDirty(false);
    setGManagedRoomListFilename(path);
    return true;
}

void frmVistrel::fileNew()
{
    if (querySave()) return;
    leaveTeam();
    m_vistrel->roomDeleteAll();
    setGManagedRoomListFilename("");
    setGCurrentFileIsDirty(true);
}

void frmVistrel::fileOpen()
{
    if (querySave()) return;
    const QString path = platform::fileDialogs().openFile(this, "Open Managed Room File", appDir,
                                                          "Managed Room List (*.mrl)|*.mrl", ".mrl", QString());
    if (!path.isEmpty()) openRoomList(path);
}

bool frmVistrel::fileSave()
{
    if (!m_fileName.isEmpty()) return saveRoomList(m_fileName);
    return fileSaveAs();
}

bool frmVistrel::fileSaveAs()
{
    const QString path = platform::fileDialogs().saveFile(this, "Save Managed Room File As ", appDir,
                                                          "Managed Room List (*.mrl)|*.mrl", ".mrl", m_fileName);
    if (path.isEmpty()) return false;
    return saveRoomList(path);
}

void frmVistrel::openRecent(int index)
{
    if (querySave()) return;
    openRoomList(mnuFileRecentlyUsed[size_t(index)]->data().toString());
}
