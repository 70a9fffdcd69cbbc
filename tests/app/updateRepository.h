#pragma once
// A maker's repository as the updater reads it, written for a test to serve with a real web
// server, and the update dialog closed as the operator closes it once its run is over.
#include "filedb/frmUpdateDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QLabel>

namespace apptest {

// Writes a repository folder's index page (one link and one size per line) and its files.
inline void repositoryFolder(const QString& root, const QString& folder, const QList<QPair<QString, QByteArray>>& files)
{
    QDir().mkpath(root + folder);
    QByteArray index = "<html><body><pre>\n";
    for (const auto& [name, content] : files) {
        index += "<a href=\"" + name.toLatin1() + "\">" + name.toLatin1() + "</a>  14-Dec-2026 09:00  1K\n";
        QFile f(root + folder + name);
        if (f.open(QIODevice::WriteOnly)) f.write(content);
    }
    index += "</pre></body></html>\n";
    QFile f(root + folder + "index.html");
    if (f.open(QIODevice::WriteOnly)) f.write(index);
}

// Closes the update dialog with its Close/OK button once its run is over, keeping the
// status it ended with.
struct closeUpdateDialogAtItsEnd final : QObject {
    closeUpdateDialogAtItsEnd() { qApp->installEventFilter(this); }
    ~closeUpdateDialogAtItsEnd() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* dlg = qobject_cast<frmUpdateDialog*>(o);
        if (!dlg || e->type() != QEvent::Show) return false;
        shown = true;
        auto close = [this, d = QPointer<frmUpdateDialog>(dlg)] {
            if (!d) return;
            status = d->lblStatus->text();
            d->cmdCancel->click();
        };
        if (dlg->runOver()) QMetaObject::invokeMethod(dlg, close, Qt::QueuedConnection);
        else connect(dlg, &frmUpdateDialog::runFinished, dlg, close, Qt::QueuedConnection);
        return false;
    }
    bool shown = false;
    QString status;
};

} // namespace apptest
