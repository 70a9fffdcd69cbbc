#pragma once
// Turns a form of the calling program (a QWidget and the widgets on it), or one
// container on it, into a document: every captured control becomes an absolute item on
// page 1, placed where it sits on the form and fitted to the page's available width.
// FormPrint_Update refreshes the captured texts later from the same form.
//
// Controls are read by their properties: object name (and an "Index" property for a
// member of an indexed group, which makes the key name/index), geometry in the parent
// (pixels, taken as twips at the form's resolution), text, check state, the option
// group a radio button belongs to (its parent), font and text colour. Kinds:
//   QLineEdit, QTextEdit, QPlainTextEdit  text box    QComboBox    combo box
//   QLabel with text                      label       QListWidget  list box
//   QCheckBox                             check box   QRadioButton option button
//   QLabel showing a pixmap               picture
// Anything else is no item; a plain widget, frame, group box or label still offsets
// the controls inside it. A password field is captured as a fixed mask, never in clear.

#include "print/document/zcEnums.h"

#include <QString>

class QWidget;
class zcDocument;

class zcFormCapture {
public:
    // The capture state kept between FormPrint and FormPrint_Update.
    QString CapturedFormName;
    QString CapturedExcludeList;
    bool CapturedAutoHeight = false;

    // FormAlign and ExcludeList are in-out (null: not given). FormAlign comes back as
    // eJustify when the form was wider than the page; ExcludeList comes back with the
    // controls capture left out. Never fails to its caller; an unexpected failure of
    // one control is shown in a message box and capture goes on.
    void FormPrint(zcDocument& doc, QWidget& frmPrint, QWidget* ParentContain = nullptr,
                   zePrinterAlign* FormAlign = nullptr, bool InputBorder = false, float TopOffset = 0,
                   bool AutoHeight = true, QString* ExcludeList = nullptr);
    // Fails with error 29998 before any FormPrint and 29999 for another form.
    void FormPrint_Update(zcDocument& doc, QWidget& frmPrint);
    // Lets captured blocks that need more height than their control had grow, pushing
    // the items at or below their bottom down.
    static void ReflowAbsoluteItems(zcDocument& doc);

    // The text a password field is captured with, whatever it holds.
    static QString PasswordMask() { return QStringLiteral("********"); }
};
