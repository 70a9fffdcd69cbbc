/*
 * Builds the about box on one grid. The program icon spans the three text rows, the notice line
 * takes its year from the date passed in, and the version line comes from the program's version
 * numbers.
 */
#include "app/dialogs/frmAbout.h"

#include "app/window/programInfo.h"
#include "room/VistrelCommon.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

QString frmAbout::versionLine(int major, int minor, int revision)
{
    // Each number is narrowed to qint16 before hex2 formats it, and the three results are joined
    // with dots.
    return "Version: " + hex2(qint16(major)) + "." + hex2(qint16(minor)) + "." + hex2(qint16(revision));
}

frmAbout::frmAbout(QWidget* owner, QDate today) : QDialog(owner)
{
    setWindowTitle("About Vistrel");
    // A fixed-size dialog that has only a title and a close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    Image1 = new QLabel(this);
    Image1->setPixmap(programIcon().pixmap(48, 48));
    Label1 = new QLabel("Vistrel Room Monitor", this);
    QFont big("Sans Serif", 12);
    Label1->setFont(big);
    Label2 = new QLabel(this);
    Label3 = new QLabel(this);
    cmdOK = new QPushButton("OK", this);
    cmdOK->setDefault(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Image1, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(Label1, 0, 1);
    grid->addWidget(Label2, 1, 1);
    grid->addWidget(Label3, 2, 1);
    grid->addWidget(cmdOK, 3, 1, Qt::AlignRight);
    // The year comes from the today argument, which a caller may set to any date.
    Label2->setText("Copyright (C) Orvane Visual Networks " + today.toString("yyyy"));
    Label3->setText(versionLine(programMajor, programMinor, programRevision));
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    // The size is fixed to the layout's hint only after the texts are set, so the box fits its
    // content.
    setFixedSize(sizeHint());
}
