#pragma once
// "Acknowledge...": the comment and how long the acknowledgement holds, until the problem
// clears (the default) or for a number of hours. Who acknowledges is not asked: it is the
// user the events' store knows, shown for information.
#include <QDialog>

class QLineEdit;
class QRadioButton;
class QSpinBox;

class frmAcknowledge : public QDialog {
    Q_OBJECT
public:
    // events: how many are acknowledged; author: in whose name; note: where they are kept
    // ("" nothing).
    frmAcknowledge(int events, const QString& author, QWidget* parent = nullptr, const QString& note = QString());

    QString comment() const;
    // 0: until it clears.
    int hours() const;

    QLineEdit* txtComment;
    QRadioButton* optUntilClears;
    QRadioButton* optForHours;
    QSpinBox* txtHours;
};
