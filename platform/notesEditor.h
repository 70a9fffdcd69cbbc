#pragma once
// A room's notes editor window, and the maker rooms get one from: the program installs
// its own editor (app/frmNotes), tests install fakes; with none installed a room has no
// editor. No widget header here, so the room engine runs without a display.
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QWidget;

namespace platform {

class iNotesEditor {
public:
    virtual ~iNotesEditor() = default;
    // Sets caption and text and shows the window modeless over owner.
    virtual void showNotes(const QString& caption, const QString& txt, QWidget* owner) = 0;
    // A window whose text cannot be changed (a user who may only watch the room); before showNotes.
    virtual void setReadOnly(bool readOnly) { Q_UNUSED(readOnly); }
    // Raised with the whole text on every change and once more when the window closes.
    std::function<void(const QString& txt)> txtChanged;
};

class iNotesEditorMaker {
public:
    virtual ~iNotesEditorMaker() = default;
    virtual std::unique_ptr<iNotesEditor> make() = 0;
};

// The maker in force; nullptr when none is installed.
iNotesEditorMaker* notesEditorMaker();
// Installs a maker (not owned; nullptr: none); returns the one it replaces.
iNotesEditorMaker* setNotesEditorMaker(iNotesEditorMaker* maker);

} // namespace platform
