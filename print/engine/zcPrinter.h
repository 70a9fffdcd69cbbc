#pragma once
// The print component's entry object. A caller creates one per report, fills its
// document through Document() and then previews, prints or saves it. All objects of
// a thread share the current printer (zcPrinterPlatform.h).

#include "print/document/zcDocument.h"
#include "print/engine/zcEngineEnums.h"

#include "print/engine/zcFormCapture.h"

#include <QImage>

class QIODevice;
class QPagedPaintDevice;

#include <QList>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

enum zePrintOrientation : int { zPortrait = 1, zLandscape = 2 };

enum zeLocaleLanguageEnum : int {
    llDefault = 0,
    llCzech = 5,
    llDansk = 6,
    llGerman = 7,
    llEnglish = 9,
    llDutch = 19,
    llSpanish = 10,
    llFrench = 12,
    llHebrew = 13,
    llItalian = 16,
    llPolish = 21,
    llPortuguese = 22,
    llEuskara = 45
};

enum zePrintOptionFlags : int { ShowPage_po = 0, ShowPrinter_po = 1, ShowCopies_po = 2, ChoosePrinterOnly_po = 4 };

// The arguments of PrintDoc. Copies, Collate and PrinterNumber come back as the
// print dialog left them. A missing printer number means the current printer.
struct zcPrintJob {
    qint16 StartPage = 0;
    qint16 EndPage = 0;
    qint16 Copies = 1;
    bool Collate = true;
    std::optional<qint16> PrinterNumber;
    bool ShowPrintOptions = false;
};

class zcDrawTarget;

class zcPrinter {
public:
    zcPrinter();
    ~zcPrinter();
    zcPrinter(const zcPrinter&) = delete;
    zcPrinter& operator=(const zcPrinter&) = delete;

    zcDocument& Document() const { return *m_document; }
    // The same document as a shared reference, which outlives ResetItems.
    std::shared_ptr<zcDocument> DocumentRef() const { return m_document; }
    qint32 PrintOptions() const { return m_printOptions; }
    void setPrintOptions(qint32 eOptions) { m_printOptions = eOptions; }
    zeLocaleLanguageEnum Language() const { return m_language; }
    void setLanguage(int eLanguage) { LoadLanguage(eLanguage); }
    void ChoosePrinter();
    void PrintDoc(zcPrintJob& job);
    void PrintDoc();
    // Every page as a PDF written to `out`, with no printer or dialog involved (a report
    // that goes out by mail); false with why when it could not be written.
    bool SavePdf(QIODevice& out, QString& why);
    void Preview(qint16 StartPage = 1, bool bMaximizePreview = false);
    void ResetItems();
    int Orientation() const { return m_orientation; }
    void setOrientation(int eOrientation);
    bool OrientOkay() const { return m_orientation != 0; }
    // Sizes the columns of the table whose first row starts at item lItem (layout engine).
    qint16 Table_BestFit(qint32 lItem);
    qint16 Table_BestFit(qint32 lItem, float& sColumnGap);

    // The layout engine's passes over this object's document.
    void RenderPages(zcDrawTarget& target, qint16& StartPage, qint16& EndPage, bool& Draw,
                     zePrinterPrintType Pass = TextFlow_pt);
    void DrawPreviewPage(QImage& picture, qint16& Page, float twipsPerPixel);

    // Form capture, list-view documents and HTML export (zcPrinterExport.cpp).
    void FormPrint(QWidget& frmPrint, QWidget* ParentContain = nullptr, zePrinterAlign* FormAlign = nullptr,
                   bool InputBorder = false, float TopOffset = 0, bool AutoHeight = true,
                   QString* ExcludeList = nullptr);
    void FormPrint_Update(QWidget& frmPrint);
    void ReflowAbsoluteItems();
    void ListView_Document(QObject* lvList, bool bReportStyle, float& sColumnGap, float& sRowGap, float& BorderMargin);
    void HTMExport(const QString& sPath, const QString& sName);
    // The FormPrint state, kept until the next FormPrint.
    zcFormCapture FormCapture;

    // Component-internal members, read by the preview window and the print dialog.
    qint16 PrinterNumber() const { return m_printerNumber; }
    bool CanRotate() const { return m_canRotate; }
    qint16 CaptionBase() const { return m_captionBase; }
    bool RightToLeft() const { return m_rightToLeft; }
    qint16 Charset() const { return m_charset; }
    // text(offset) of the chosen language's caption block.
    QString Caption(int offset) const;

    // The RenderPages calls of a job, in order: collated sets 1 2 3, 1 2 3 or uncollated
    // pages 1 1, 2 2, 3 3.
    static QList<std::pair<qint16, qint16>> PrintSequence(qint16 s, qint16 e, qint16 copies, bool collate);

    bool TestOrientationSwap();
    void DetectSystemLanguage();
    void LoadLanguage(int languageId);

    // What the preview window keeps between showings of this object.
    qint16 PreviewWindowState = -1;
    float PreviewTop = 0;
    float PreviewLeft = 0;
    float PreviewWidth = 0;
    float PreviewHeight = 0;

private:
    void switchPrinter(qint16 number);
    // The document's paper on a paged device, margins 0 (the document keeps its own).
    void setPaper(QPagedPaintDevice& device) const;

    qint32 m_orientation = 0;
    qint32 m_printOptions = ShowPrinter_po + ShowCopies_po;
    qint16 m_printerNumber = 0;
    bool m_canRotate = false;
    std::shared_ptr<zcDocument> m_document;
    qint16 m_captionBase = 1200;
    zeLocaleLanguageEnum m_language = llDefault;
    bool m_rightToLeft = false;
    qint16 m_charset = 0;
};
