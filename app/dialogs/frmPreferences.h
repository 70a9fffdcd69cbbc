#pragma once
// Edits the three settings that govern monitoring: refresh interval (1-10 s), connection
// time-out (1-20 s) and the log folder. The values belong to the room list; the dialog
// reads them on opening and writes all three back on OK.
#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

// Where the values live (the room list stores them and hands them to every room).
class iPreferenceValues {
public:
    virtual ~iPreferenceValues() = default;
    virtual qint16 refreshIntVal() const = 0;
    virtual void setRefreshIntVal(qint16 s) = 0;
    virtual qint16 timeoutIntval() const = 0;
    virtual void setTimeoutIntval(qint16 s) = 0;
    virtual QString LoggingPath() const = 0;
    virtual void setLoggingPath(const QString& path) = 0;
};

// The value OK stores for a box's text: its leading number, within lo..hi, rounded half to even.
qint16 clampPreference(const QString& text, int lo, int hi);

class frmPreferences : public QDialog {
    Q_OBJECT
public:
    frmPreferences(iPreferenceValues& values, QWidget* owner = nullptr);

    QLineEdit* txtRefresh = nullptr;
    QLineEdit* txtTimeout = nullptr;
    QLineEdit* txtLogFolder = nullptr;
    QPushButton* cmdSelFolder = nullptr;
    QPushButton* cmdSavePrefs = nullptr;
    QPushButton* cmdCancel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool boxValid(QLineEdit* box) const;
    void save();
    iPreferenceValues& m_values;
    // A click that took the focus from a box holding an invalid value does not act; that
    // refusal holds for the click of that one press only.
    bool m_clickRefused = false;
    // The press whose focus change was refused is still to arrive.
    bool m_refusalPress = false;
};
