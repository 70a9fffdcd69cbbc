#pragma once
// The filter bar above the grid: a text box for words and four toggles (Problems, On,
// Update, Unhandled only: the problems nobody has acknowledged). It is hidden until the operator first asks for it; from then on its state
// (shown, text, toggles) is kept in the settings store's "Filter" section and comes back
// at the next start. What a filter means for the rows is the room list's (roomFilter).
#include <QWidget>

#include <array>
#include <utility>

class QLineEdit;
class QToolButton;
namespace platform {
struct settingKey;
}

class filterBar : public QWidget {
    Q_OBJECT
public:
    explicit filterBar(QWidget* parent = nullptr);

    QString text() const;
    quint8 wanted() const; // roomFilter::quality bits
    // The state the settings hold; shows the bar when it was in use.
    void restore();
    // Shows the bar and puts the cursor in its text box (View > Filter, Ctrl+F).
    void focusText();
    // Empties the text and turns every toggle off (Esc in the text box).
    void clear();

signals:
    void filterChanged(const QString& text, quint8 wanted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changed();
    // Each toggle and its key in the settings.
    std::array<std::pair<QToolButton*, const platform::settingKey*>, 4> toggles() const;

    QLineEdit* txtFilter;
    QToolButton* chkProblems;
    QToolButton* chkOn;
    QToolButton* chkUpdate;
    QToolButton* chkUnhandled;
    bool m_restoring = false; // settings being read: nothing is stored or told
    bool m_clearing = false;  // several boxes being emptied: told once at the end
};
