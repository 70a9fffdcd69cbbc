#include "print/engine/zcPrinter.h"

#include "print/document/zcPageState.h"
#include "print/engine/zcLanguageTable.h"
#include "print/engine/zcPrinterPlatform.h"

#include <QDir>
#include <QLocale>
#include <array>

namespace {

struct LocaleRow
{
    QLocale::Language language;
    int primaryId; // the platform's primary language id
};

// Languages with a caption block of their own; every other language reads as 0 and
// gets the default row.
constexpr std::array<LocaleRow, 12> LocaleTable{{
    {QLocale::Czech, 0x05},
    {QLocale::Danish, 0x06},
    {QLocale::German, 0x07},
    {QLocale::English, 0x09},
    {QLocale::Spanish, 0x0A},
    {QLocale::French, 0x0C},
    {QLocale::Hebrew, 0x0D},
    {QLocale::Italian, 0x10},
    {QLocale::Dutch, 0x13},
    {QLocale::Polish, 0x15},
    {QLocale::Portuguese, 0x16},
    {QLocale::Basque, 0x2D},
}};

int primaryLanguageId(QLocale::Language language)
{
    for (const LocaleRow &row : LocaleTable)
        if (row.language == language)
            return row.primaryId;
    return 0;
}

} // namespace

zcPrinter::zcPrinter()
{
    // The last entry with the current printer's name and port wins.
    const zcInstalledPrinter current = currentPrinterId();
    const QList<zcInstalledPrinter> all = printerList().Printers();
    for (int i = 0; i < all.size(); ++i)
        if (all[i].DeviceName == current.DeviceName && all[i].Port == current.Port)
            m_printerNumber = int16_t(i);

    m_document = std::make_shared<zcDocument>();
    PreviewWindowState = -1;
    m_printOptions = ShowPrinter_po + ShowCopies_po;
    m_orientation = currentPrinter().Orientation();
    m_canRotate = TestOrientationSwap();
    setLayoutOrientation(m_orientation);
    m_document->CalcPageMetrics();
    pageState().gDocumentChanged = false;
    tempPath() = QDir::tempPath();
    DetectSystemLanguage();
}

zcPrinter::~zcPrinter() = default;

void zcPrinter::ResetItems()
{
    m_document = std::make_shared<zcDocument>();
}

void zcPrinter::setOrientation(int eOrientation)
{
    if (eOrientation == m_orientation || !m_canRotate)
        return;
    m_orientation = eOrientation;
    currentPrinter().SetOrientation(eOrientation);
    setLayoutOrientation(eOrientation);
    pageState().gDocumentChanged = true;
    m_document->CalcPageMetrics();
}

bool zcPrinter::TestOrientationSwap()
{
    zcPrinterDevice &dev = currentPrinter();
    const int o = dev.Orientation();
    if (o == 0)
        return false;
    const int w0 = dev.PageWidth();
    const int h0 = dev.PageHeight();
    dev.SetOrientation((o % 2) + 1);
    const int w1 = dev.PageWidth();
    const int h1 = dev.PageHeight();
    const bool turns = w1 == h0 && h1 == w0;
    if (!turns && m_orientation != o) {
        m_orientation = o;
        pageState().gDocumentChanged = true;
    }
    dev.SetOrientation(o);
    if (dev.PageWidth() != w0 || dev.PageHeight() != h0)
        dev.SetPageSize(w0, h0);
    return turns;
}

void zcPrinter::DetectSystemLanguage()
{
    LoadLanguage(primaryLanguageId(QLocale::system().language()));
}

void zcPrinter::LoadLanguage(int languageId)
{
    const std::span<const zcLanguageRow> rows = LanguageTable();
    const zcLanguageRow *taken = nullptr;
    for (const zcLanguageRow &row : rows) {
        if (QByteArray(row.idText).toInt(nullptr, 16) == languageId || QByteArray(row.name) == "Default") {
            taken = &row;
            break;
        }
    }
    m_captionBase = int16_t(taken->captionBase);
    m_rightToLeft = QByteArray(taken->direction) == "R";
    m_language = zeLocaleLanguageEnum(QByteArray(taken->idText).toInt(nullptr, 16));
    m_charset = (m_language == llCzech || m_language == llPolish) ? 238 : m_language == llHebrew ? 177 : 0;
}

QString zcPrinter::Caption(int offset) const
{
    return CaptionText(m_captionBase + offset);
}

void zcPrinter::switchPrinter(int16_t number)
{
    selectPrinter(number);
    m_canRotate = TestOrientationSwap();
    if (m_canRotate)
        currentPrinter().SetOrientation(m_orientation);
    setLayoutOrientation(m_orientation);
    m_document->CalcPageMetrics();
    m_printerNumber = number;
    pageState().gDocumentChanged = true;
    pageState().gPageSizeChanged = true;
}

void zcPrinter::ChoosePrinter()
{
    throw zcError(zcError::PropertyNotSupported, QStringLiteral("zcPrinter"),
                  QStringLiteral("Choosing a printer is not available yet."));
}

void zcPrinter::PrintDoc()
{
    zcPrintJob job;
    PrintDoc(job);
}

void zcPrinter::PrintDoc(zcPrintJob &)
{
    throw zcError(zcError::PropertyNotSupported, QStringLiteral("zcPrinter"),
                  QStringLiteral("Printing is not available yet."));
}

void zcPrinter::Preview(int16_t, bool)
{
    throw zcError(zcError::PropertyNotSupported, QStringLiteral("zcPrinter"),
                  QStringLiteral("The preview is not available yet."));
}
