/*
 * Serves open and save requests through one QFileDialog routine, and lets tests put their own
 * dialogs in force.
 */
#include "platform/widgets/fileDialogs.h"

#include <QFileDialog>

#include <utility>

namespace platform {

namespace {

QString choose(bool save, QWidget* owner, const QString& title, const QString& folder, const QString& filter,
               const QString& defExt, const QString& proposed)
{
    // "Description (*.ext)|*.ext" -> what the file dialog shows.
    QFileDialog dlg(owner, title, folder, filter.section('|', 0, 0));
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // ".csv" and "csv" both give the suffix csv, which the dialog adds to a name typed without
    // one.
    dlg.setDefaultSuffix(defExt.startsWith('.') ? defExt.mid(1) : defExt);
    // The dialog asks nothing about replacing a file; that question is left to the caller.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!proposed.isEmpty()) dlg.selectFile(proposed);
    // A rejected dialog and an empty selection both give the empty string, the cancel answer.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().first();
}

class qtFileDialogs final : public iFileDialogs {
public:
    QString openFile(QWidget* o, const QString& t, const QString& f, const QString& fl, const QString& e,
                     const QString& p) override
    {
        return choose(false, o, t, f, fl, e, p);
    }
    QString saveFile(QWidget* o, const QString& t, const QString& f, const QString& fl, const QString& e,
                     const QString& p) override
    {
        return choose(true, o, t, f, fl, e, p);
    }
};

qtFileDialogs gQtDialogs;
iFileDialogs* gDialogs = nullptr;

} // namespace

// A null gDialogs falls back to the Qt dialogs, so setFileDialogs(nullptr) restores them.
iFileDialogs& fileDialogs() { return gDialogs ? *gDialogs : gQtDialogs; }
iFileDialogs* setFileDialogs(iFileDialogs* dialogs) { return std::exchange(gDialogs, dialogs); }

} // namespace platform
