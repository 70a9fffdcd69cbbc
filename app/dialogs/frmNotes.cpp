#include "app/dialogs/frmNotes.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QWindow>

namespace {
// Smallest outer size of the window, and the frame and caption around the text box.
constexpr int minWidth = 200;
constexpr int minHeight = 100;
constexpr int frameWidth = 8;
constexpr int frameHeight = 27;
} // namespace

frmNotes::frmNotes(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Notes"));
    setMinimumSize(minWidth - frameWidth, minHeight - frameHeight);
    txtNotes = new QPlainTextEdit(this);
    txtNotes->move(0, 0);
    connect(txtNotes, &QPlainTextEdit::textChanged, this, &frmNotes::raiseTxtChanged);
    resize(320, 200);
}

frmNotes::~frmNotes()
{
    // No change events while the box goes away with the window.
    disconnect(txtNotes, nullptr, this, nullptr);
}

platform::iNotesEditorMaker* frmNotes::maker()
{
    struct notesMaker final : platform::iNotesEditorMaker {
        std::unique_ptr<platform::iNotesEditor> make() override { return std::make_unique<frmNotes>(); }
    };
    static notesMaker m;
    return &m;
}

void frmNotes::install() { platform::setNotesEditorMaker(maker()); }

void frmNotes::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    txtNotes->setReadOnly(readOnly);
}

void frmNotes::showNotes(const QString& caption, const QString& txt, QWidget* frm)
{
    setWindowTitle(m_readOnly ? caption + QStringLiteral(" (read only)") : caption);
    setNoteTxt(txt);
    if (frm) {
        // Over the owner without belonging to it: the room owns the editor.
        winId();
        if (windowHandle() && frm->window()->windowHandle())
            windowHandle()->setTransientParent(frm->window()->windowHandle());
    }
    show();
    raise();
    activateWindow();
}

QString frmNotes::noteTxt() const { return txtNotes->toPlainText(); }

void frmNotes::setNoteTxt(const QString& text)
{
    if (txtNotes->toPlainText() != text) txtNotes->setPlainText(text);
}

void frmNotes::raiseTxtChanged()
{
    // What is shown read-only is nobody's change.
    if (txtChanged && !m_readOnly) txtChanged(txtNotes->toPlainText());
}

void frmNotes::closeEvent(QCloseEvent* e)
{
    raiseTxtChanged();
    e->accept();
}

void frmNotes::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    txtNotes->setGeometry(0, 0, qMax(0, width()), qMax(0, height()));
}
