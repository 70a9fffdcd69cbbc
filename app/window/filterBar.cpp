/*
 * Builds the filter bar's text box and toggle buttons, copies each change into the "Filter"
 * settings section, and reports the combined filter through filterChanged. Every edit ends in
 * changed(), which emits unless m_restoring or m_clearing is set. restore() reads the stored state
 * with storing and signalling held back, then emits once. clear(), also bound to Esc in the text
 * box, empties everything and emits once at the end. toggles() pairs each button with its setting
 * key, so the wiring and the restoring share one list.
 */
#include "app/window/filterBar.h"
#include "platform/settingsStore.h"

#include "platform/settingsSection.h"
#include "roomlist/roomFilter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <limits>

namespace {

using platform::settingKey;
// The filter's settings ("Filter"): the bar's text, and Booleans all off at first.
// clang-format off
//                                    key         default
constexpr settingKey shownKey        {"Shown",    0};
constexpr settingKey textKey         {"Text"};
constexpr settingKey problemsKey     {"Problems", 0};
constexpr settingKey onKey           {"On",       0};
constexpr settingKey updateKey       {"Update",   0};
// clang-format on

platform::settingsSection store() { return {platform::programName, QStringLiteral("Filter")}; }

// A checkable, text-only tool button; its object name lets tests find it.
QToolButton* toggle(QWidget* parent, const char* name, const QString& caption, const QString& tip)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setToolTip(tip);
    b->setCheckable(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

} // namespace

filterBar::filterBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("filterBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    auto* label = new QLabel(QStringLiteral("Filter:"), this);
    txtFilter = new QLineEdit(this);
    txtFilter->setObjectName(QStringLiteral("txtFilter"));
    txtFilter->setPlaceholderText(QStringLiteral("words in any column; -word to leave out"));
    txtFilter->setClearButtonEnabled(true);
    // The box's own limit would cut a long paste, and the stored text with it, unseen.
    txtFilter->setMaxLength(std::numeric_limits<int>::max());
    label->setBuddy(txtFilter);
    chkProblems = toggle(this, "chkProblems", QStringLiteral("Problems"),
                         QStringLiteral("Rooms whose Info column shows a fault or an alert, or with no valid data"));
    chkOn = toggle(this, "chkOn", QStringLiteral("On"), QStringLiteral("Rooms whose projector is on or warming up"));
    chkUpdate = toggle(this, "chkUpdate", QStringLiteral("Update"),
                       QStringLiteral("Rooms for which a newer firmware or web-page version is known"));
    row->addWidget(label);
    row->addWidget(txtFilter, 1);
    row->addWidget(chkProblems);
    row->addWidget(chkOn);
    row->addWidget(chkUpdate);
    txtFilter->installEventFilter(this);
    // Typing stores the text at once and then refreshes the filter; while restore() runs, nothing
    // is written back.
    connect(txtFilter, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!m_restoring) store().putText(textKey, t);
        changed();
    });
    for (const auto& [b, key] : toggles())
        connect(b, &QToolButton::toggled, this, [this, key = key](bool on) {
            if (!m_restoring) store().putFlag(*key, on);
            changed();
        });
    // Hidden until restore() or focusText() shows it.
    hide();
}

QString filterBar::text() const { return txtFilter->text(); }

quint8 filterBar::wanted() const
{
    // Each checked toggle adds its roomFilter bit; for example, Problems and Update checked give
    // problems | update.
    return quint8((chkProblems->isChecked() ? roomFilter::problems : 0) |
                  (chkOn->isChecked() ? roomFilter::powerOn : 0) | (chkUpdate->isChecked() ? roomFilter::update : 0));
}

void filterBar::restore()
{
    m_restoring = true;
    const platform::settingsSection stored = store();
    txtFilter->setText(stored.text(textKey));
    for (const auto& [b, key] : toggles()) b->setChecked(stored.flag(*key));
    // Visibility follows the stored Shown flag, so a bar that was never opened stays hidden.
    setVisible(stored.flag(shownKey));
    m_restoring = false;
    // One signal for the whole restored state, because changed() stayed silent while m_restoring
    // was set.
    emit filterChanged(text(), wanted());
}

void filterBar::focusText()
{
    if (isHidden()) {
        show();
        // Shown is stored when the bar is first brought up, so it reappears at the next start.
        store().putFlag(shownKey, true);
    }
    txtFilter->setFocus(Qt::ShortcutFocusReason);
    txtFilter->selectAll();
}

std::array<std::pair<QToolButton*, const platform::settingKey*>, 3> filterBar::toggles() const
{
    // The constructor's wiring and restore() both walk this list, pairing each button with its
    // key.
    return {{{chkProblems, &problemsKey}, {chkOn, &onKey}, {chkUpdate, &updateKey}}};
}

void filterBar::clear()
{
    // One new filter at the end, not one per box cleared.
    m_clearing = true;
    txtFilter->clear();
    // Each box that goes from checked to unchecked fires toggled and stores its off state, but
    // changed() stays silent while m_clearing is set.
    for (QToolButton* b : {chkProblems, chkOn, chkUpdate}) b->setChecked(false);
    m_clearing = false;
    changed();
}

void filterBar::changed()
{
    if (m_restoring || m_clearing) return;
    emit filterChanged(text(), wanted());
}

bool filterBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtFilter && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        clear();
        // The key press is consumed, so Esc goes no further than clearing the filter.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
