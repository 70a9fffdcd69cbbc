#pragma once
// The component's print dialog: printer frame with Properties, page range, copies
// with the collate picture. Positions are designed in twips and drawn at the screen's
// twips per pixel. A caller sets PrintOptionFlags, PageCurrent and PageMax, then SetCaptions,
// then shows it with Run and reads the results.

#include "print/engine/zcScreenScale.h"

#include <QDialog>
#include <QtGlobal>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmPrint : public QDialog {
    Q_OBJECT
public:
    explicit frmPrint(QWidget* parent = nullptr);
    ~frmPrint() override;

    bool PrintDoc() const { return m_printDoc; }
    void setPageCurrent(qint16 vNewValue) { m_pageCurrent = vNewValue; }
    qint16 PageStart() const { return m_pageStart; }
    qint16 PageEnd() const { return m_pageEnd; }
    bool Collate() const { return m_collate; }
    qint16 Copies() const { return m_copies; }
    qint16 PrinterNumber() const { return m_printerNumber; }
    void setPageMax(qint16 vNewValue) { m_pageMax = vNewValue; }
    void SetCaptions(qint16 intLanguageOffset, bool blnLanguageRev, qint16 intCharset);
    void setPrintOptionFlags(qint32 value) { m_printOptionFlags = value; }

    // Loads the controls from the fields and shows the window modally.
    void Run();

    // The number at the start of a text, as the range and copies boxes read it: blanks
    // skipped, a sign, digits, a fraction and an exponent; no number reads as 0; taken
    // to the nearest 16-bit integer (halves to even), and 0 beyond that range.
    static qint16 LeadingNumber(const QString& text);
    // The same number before rounding; 0 when the text starts with none.
    static double LeadingValue(const QString& text);

    // The file a PDF printer writes, chosen in a save dialog; empty when cancelled.
    static QString AskPdfFileName();

    // Tests drive the dialog through this instead of a modal loop (empty: the modal
    // loop); returns the one it replaces.
    using ShowHook = std::function<void(frmPrint&)>;
    static ShowHook setShowHook(ShowHook hook);

    // The controls, for the tests that drive the window.
    QComboBox* cboPrinter = nullptr;
    QPushButton* cmdProperties = nullptr;
    QRadioButton* optPrint[3] = {};
    QLineEdit* txtStart = nullptr;
    QLineEdit* txtEnd = nullptr;
    QLineEdit* txtCopies = nullptr;
    QCheckBox* chkCollate = nullptr;
    QPushButton* cmdPrint = nullptr;
    QPushButton* cmdCancel = nullptr;
    QGroupBox* fraPrinter = nullptr;
    QGroupBox* fraOptions = nullptr;
    QGroupBox* fraCopies = nullptr;
    QLabel* lblName = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* lblPages = nullptr;
    QLabel* lblStart = nullptr;
    QLabel* lblEnd = nullptr;
    QWidget* picCopies = nullptr;

    // The collate picture's sheets in drawing order: left, top (twips) and page number.
    struct Sheet {
        int x;
        int y;
        int page;
    };
    static QList<Sheet> CollateSheets(bool collated);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Twips to pixels and back at the scale of the screen the dialog was made on.
    int px(double twips) const { return m_scale.px(twips); }
    int tw(double pixels) const { return m_scale.tw(pixels); }
    void place(QWidget* w, int left, int top, int width, int height) const
    {
        m_scale.place(w, left, top, width, height);
    }
    void loadWindow();
    void ArrangeDialog(bool blnLanguageRev);
    void optPrintClick(int index);
    void cmdPrintClick();
    void cmdPropertiesClick();
    void cmdCancelClick();
    void DrawCollatePicture();

    qint16 m_pageCurrent = 0;
    qint16 m_pageMax = 0;
    qint16 m_pageStart = 0;
    qint16 m_pageEnd = 0;
    bool m_printDoc = false;
    bool m_collate = true;
    qint32 m_printOptionFlags = 3;
    qint16 m_printerNumber = 0;
    qint16 m_copies = 1;
    bool m_fillingList = false;
    bool m_rightToLeft = false;
    zcScreenScale m_scale;
};
