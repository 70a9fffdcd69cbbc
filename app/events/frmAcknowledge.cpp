/*
 * Builds the acknowledge dialog: a plain-text line with the number of events and the author's
 * name, an optional wrapped note, a comment field, and a choice between "until it clears" and a
 * number of hours. The caller runs it modally and, once it is accepted, reads comment() and
 * hours(), which turn the fields into a text and one number.
 */
#include "app/events/frmAcknowledge.h"

#include "events/eventStore.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

frmAcknowledge::frmAcknowledge(int events, const QString& author, QWidget* parent, const QString& note)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAcknowledge"));
    setWindowTitle(QStringLiteral("Acknowledge"));
    auto* who = new QLabel((events == 1 ? QStringLiteral("1 event") : QString("%1 events").arg(events)) +
                               ", acknowledged by " + author,
                           this);
    who->setObjectName(QStringLiteral("lblAckAuthor"));
    // Plain text, so an author or note holding '<' or '&' shows as written instead of being read
    // as rich text.
    who->setTextFormat(Qt::PlainText);
    txtComment = new QLineEdit(this);
    txtComment->setObjectName(QStringLiteral("txtComment"));
    // The comment is cut at the store's limit as it is typed, so the store never gets a longer one
    // from here.
    txtComment->setMaxLength(eventStore::maxComment);
    txtComment->setPlaceholderText(QStringLiteral("what is being done, by whom"));
    optUntilClears = new QRadioButton(QStringLiteral("&Until it clears"), this);
    optUntilClears->setObjectName(QStringLiteral("optUntilClears"));
    optUntilClears->setChecked(true);
    optForHours = new QRadioButton(QStringLiteral("&For"), this);
    optForHours->setObjectName(QStringLiteral("optForHours"));
    txtHours = new QSpinBox(this);
    txtHours->setObjectName(QStringLiteral("txtHours"));
    // From 1 hour to 720 (thirty days), starting at 4; 0 is kept for "until it clears" by hours().
    txtHours->setRange(1, 24 * 30);
    txtHours->setValue(4);
    txtHours->setSuffix(QStringLiteral(" hours"));
    txtHours->setEnabled(false);
    // Both radio buttons share this dialog as parent, so they exclude each other, and the spin box
    // follows "For" both ways.
    connect(optForHours, &QRadioButton::toggled, txtHours, &QSpinBox::setEnabled);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Comment:"), txtComment);
    auto* hours = new QHBoxLayout;
    hours->addWidget(optForHours);
    hours->addWidget(txtHours);
    hours->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(who);
    // An empty note adds no label at all.
    if (!note.isEmpty()) {
        auto* where = new QLabel(note, this);
        where->setObjectName(QStringLiteral("lblAckNote"));
        where->setTextFormat(Qt::PlainText);
        where->setWordWrap(true);
        layout->addWidget(where);
    }
    layout->addLayout(form);
    layout->addWidget(optUntilClears);
    layout->addLayout(hours);
    layout->addWidget(buttons);
    resize(420, sizeHint().height());
}

// Trimmed: a comment of spaces only comes back as "".
QString frmAcknowledge::comment() const { return txtComment->text().trimmed(); }

// The spin box's value counts only while "For" is chosen: "Until it clears" gives 0 whatever it
// holds.
int frmAcknowledge::hours() const { return optForHours->isChecked() ? txtHours->value() : 0; }
