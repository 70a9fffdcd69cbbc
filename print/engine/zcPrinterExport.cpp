// zcPrinter's form capture, list-view and HTML export members: thin calls into the
// classes that do the work on the printer's document.
#include "print/engine/zcHtmlExport.h"
#include "print/engine/zcListViewDoc.h"
#include "print/engine/zcPrinter.h"
#include "print/engine/zcLayoutEngine.h"

void zcPrinter::FormPrint(QWidget& frmPrint, QWidget* ParentContain, zePrinterAlign* FormAlign, bool InputBorder,
                          float TopOffset, bool AutoHeight, QString* ExcludeList)
{
    // Clearing first makes the capture replace the document rather than add to it; a shared
    // pointer taken earlier through DocumentRef still holds the old one.
    ResetItems();
    FormCapture.FormPrint(Document(), frmPrint, ParentContain, FormAlign, InputBorder, TopOffset, AutoHeight,
                          ExcludeList);
}

// Works from the FormCapture state that the last FormPrint left.
void zcPrinter::FormPrint_Update(QWidget& frmPrint) { FormCapture.FormPrint_Update(Document(), frmPrint); }

void zcPrinter::ReflowAbsoluteItems() { zcFormCapture::ReflowAbsoluteItems(Document()); }

void zcPrinter::ListView_Document(QObject* lvList, bool bReportStyle, float& sColumnGap, float& sRowGap,
                                  float& BorderMargin)
{
    // Builds a fresh layout engine over whatever document the list code passes in, and the column
    // count that Table_BestFit returns is dropped.
    const zcListViewDoc::BestFit fit = [](zcDocument& doc, qint32 First, float gap) {
        zcLayoutEngine(doc).Table_BestFit(First, gap);
    };
    zcListViewDoc::ListView_Document(Document(), lvList, bReportStyle, sColumnGap, sRowGap, BorderMargin, fit);
}

void zcPrinter::HTMExport(const QString& sPath, const QString& sName)
{
    zcHtmlExport::HTMExport(Document(), sPath, sName);
}
