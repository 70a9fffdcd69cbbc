#pragma once
// The print component's entry object. A caller creates one per report, fills its
// document through Document() and then previews, prints or saves it. All objects of
// a thread share the current printer (zcPrinterPlatform.h).

#include "print/document/zcDocument.h"
#include "print/engine/zcEngineEnums.h"

#include "print/engine/zcFormCapture.h"

#include <QImage>

#include <QList>
#include <QString>
#include <cstdint>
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

enum zePrintOptionFlags : int {
    ShowPage_po = 0,
    ShowPrinter_po = 1,
    ShowCopies_po = 2,
    ChoosePrinterOnly_po = 4
};

// The arguments of PrintDoc. Copies, Collate and PrinterNumber come back as the
// print dialog left them. A missing printer number means the current printer.
struct zcPrintJob
{
    int16_t StartPage = 0;
    int16_t EndPage = 0;
    int16_t Copies = 1;
    bool Collate = true;
    std::optional<int16_t> PrinterNumber;
    bool ShowPrintOptions = false;
};

class zcDrawTarget;

class zcPrinter
{
public:
    zcPrinter();
    ~zcPrinter();
    zcPrinter(const zcPrinter &) = delete;
    zcPrinter &operator=(const zcPrinter &) = delete;

    zcDocument &Document() const { return *m_document; }
    // The same document as a shared reference, which outlives ResetItems.
    std::shared_ptr<zcDocument> DocumentRef() const { return m_document; }
    int32_t PrintOptions() const { return m_printOptions; }
    void setPrintOptions(int32_t eOptions) { m_printOptions = eOptions; }
    zeLocaleLanguageEnum Language() const { return m_language; }
    void setLanguage(int eLanguage) { LoadLanguage(eLanguage); }
    void ChoosePrinter();
    void PrintDoc(zcPrintJob &job);
    void PrintDoc();
    void Preview(int16_t StartPage = 1, bool bMaximizePreview = false);
    void ResetItems();
    int Orientation() const { return m_orientation; }
    void setOrientation(int eOrientation);
    bool OrientOkay() const { return m_orientation != 0; }
    // Sizes the columns of the table whose first row starts at item lItem (layout engine).
    int16_t Table_BestFit(int32_t lItem);
    int16_t Table_BestFit(int32_t lItem, float &sColumnGap);

    // The layout engine's passes over this object's document.
    void RenderPages(zcDrawTarget &target, int16_t &StartPage, int16_t &EndPage, bool &Draw,
                     zePrinterPrintType Pass = TextFlow_pt);
    void DrawPreviewPage(QImage &picture, int16_t &Page, float twipsPerPixel);

    // Form capture, list-view documents and HTML export (zcPrinterExport.cpp).
    void FormPrint(QWidget &frmPrint, QWidget *ParentContain = nullptr, zePrinterAlign *FormAlign = nullptr,
                   bool InputBorder = false, float TopOffset = 0, bool AutoHeight = true,
                   QString *ExcludeList = nullptr);
    void FormPrint_Update(QWidget &frmPrint);
    void ReflowAbsoluteItems();
    void ListView_Document(QObject *lvList, bool bReportStyle, float &sColumnGap, float &sRowGap,
                           float &BorderMargin);
    void HTMExport(const QString &sPath, const QString &sName);
    // The FormPrint state, kept until the next FormPrint.
    zcFormCapture FormCapture;

    // Component-internal members, read by the preview window and the print dialog.
    int16_t PrinterNumber() const { return m_printerNumber; }
    bool CanRotate() const { return m_canRotate; }
    int16_t CaptionBase() const { return m_captionBase; }
    bool RightToLeft() const { return m_rightToLeft; }
    int16_t Charset() const { return m_charset; }
    // text(offset) of the chosen language's caption block.
    QString Caption(int offset) const;

    // The RenderPages calls of a job, in order: collated sets 1 2 3, 1 2 3 or uncollated
    // pages 1 1, 2 2, 3 3.
    static QList<std::pair<int16_t, int16_t>> PrintSequence(int16_t s, int16_t e, int16_t copies, bool collate);

    bool TestOrientationSwap();
    void DetectSystemLanguage();
    void LoadLanguage(int languageId);

    // What the preview window keeps between showings of this object.
    int16_t PreviewWindowState = -1;
    float PreviewTop = 0;
    float PreviewLeft = 0;
    float PreviewWidth = 0;
    float PreviewHeight = 0;

private:
    void switchPrinter(int16_t number);

    int32_t m_orientation = 0;
    int32_t m_printOptions = ShowPrinter_po + ShowCopies_po;
    int16_t m_printerNumber = 0;
    bool m_canRotate = false;
    std::shared_ptr<zcDocument> m_document;
    int16_t m_captionBase = 1200;
    zeLocaleLanguageEnum m_language = llDefault;
    bool m_rightToLeft = false;
    int16_t m_charset = 0;
};
