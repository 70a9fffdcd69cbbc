#pragma once
// The about box: the program's name, a notice line ending with the current year, and the
// program's version.
#include <QDate>
#include <QDialog>

class QLabel;
class QPushButton;

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner = nullptr, QDate today = QDate::currentDate());

    // "Version: " and the three numbers in hexadecimal, dot-separated.
    static QString versionLine(int major, int minor, int revision);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* cmdOK = nullptr;
};
