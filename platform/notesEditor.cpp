/*
 * One pointer holds the installed maker; until setNotesEditorMaker runs, notesEditorMaker()
 * returns nullptr.
 */
#include "platform/notesEditor.h"

#include <utility>

namespace platform {

namespace {
iNotesEditorMaker* gMaker = nullptr;
}

iNotesEditorMaker* notesEditorMaker() { return gMaker; }
iNotesEditorMaker* setNotesEditorMaker(iNotesEditorMaker* maker) { return std::exchange(gMaker, maker); }

} // namespace platform
