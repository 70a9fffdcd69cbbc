#pragma once
// The notes editor of one room: a small resizable window whose only control is the
// text box. It keeps no copy of the text and saves nothing itself: it reports the whole
// text to its room after every change and once more when it closes.
#include "room/roomServices.h"

#include <QWidget>

class QPlainTextEdit;

class frmNotes : public QWidget, public iNotesEditor {
    Q_OBJECT
public:
    explicit frmNotes(QWidget* parent = nullptr);
    ~frmNotes() override;

    // Sets caption and text, then shows the window modeless over frm (brought forward
    // when already open).
    void showNotes(const QString& caption, const QString& txt, QWidget* frm) override;
    void setReadOnly(bool readOnly) override;
    QString noteTxt() const;
    void setNoteTxt(const QString& text);

    QPlainTextEdit* txtNotes = nullptr;

    // The maker of this editor, for platform::setNotesEditorMaker.
    static platform::iNotesEditorMaker* maker();
    // Makes rooms use this editor.
    static void install();

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void raiseTxtChanged();
    bool m_readOnly = false;
};
