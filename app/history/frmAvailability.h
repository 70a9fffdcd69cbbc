#pragma once
// Reports > Availability...: the rooms (by the words of their hosts, or all) over a range
// (last week, last month or between two days, in a time zone), with a service period, the
// ways of counting maintenance and unknown time, a threshold for short interruptions and
// the groups' targets; the report counted off the window's thread from the history the
// history windows read (the desktop's store, or a console's team database), then shown in the print component's preview (printed from there, to a PDF too) or saved
// as comma-separated text. Built in code.
#include "app/history/availabilityReport.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class eventCenter;
class historySource;
class zcPrinter;

class frmAvailability : public QDialog {
    Q_OBJECT
public:
    // history: where the report is counted (nullptr: nowhere, whyNone says why); center: the
    // clock and the maintenance windows.
    frmAvailability(eventCenter& center, historySource* history, const QString& whyNone, QWidget* parent = nullptr);
    ~frmAvailability() override;

    // The query and heading as the fields say; "" when they make one, else why not.
    QString query(availabilityQuery& q, availabilityReport::heading& h,
                  std::vector<availabilityReport::target>& t) const;
    // The report last counted (nullptr before one), and the printer its document is in.
    const availabilityAnswer* answer() const { return m_answer.get(); }
    zcPrinter* printer() const { return m_printer.get(); }
    // Whether the preview is shown once counted (tests print the document themselves).
    void setShowPreview(bool on) { m_showPreview = on; }

    QComboBox* cboRange;
    QDateEdit* dtFrom;
    QDateEdit* dtTo;
    QComboBox* cboZone;
    QLineEdit* txtWords;
    QCheckBox* chkService;
    QCheckBox* chkDay[7];
    QTimeEdit* tmFrom;
    QTimeEdit* tmTo;
    QComboBox* cboMaintenance;
    QCheckBox* chkUnknown;
    QSpinBox* spnShort;
    QLineEdit* txtSeparator;
    QPlainTextEdit* txtTargets;
    QLabel* lblError;
    QPushButton* btnPreview;
    QPushButton* btnExport;

private:
    // Counts the report off this thread; then(answer) here once it is read.
    void count(std::function<void()> then);
    void preview();
    void exportCsv();
    void say(const QString& why);

    eventCenter& m_center;
    QPointer<historySource> m_history;
    QString m_whyNone;
    std::unique_ptr<availabilityAnswer> m_answer;
    std::unique_ptr<zcPrinter> m_printer;
    availabilityReport::heading m_heading;
    std::vector<availabilityReport::target> m_targets;
    bool m_showPreview = true;
    bool m_counting = false;
};
