/*
 * Keeps the printer state for each thread: a printer list that can be replaced, the current
 * printer's index and the device opened for it. The system list gives Qt's available printers
 * followed by one PDF entry, whose index equals the number of real printers, and Open builds a
 * QPrinter for either. currentPrinterIndex selects the list's default on first use, and
 * setPrinterList discards the device and the index so that the next call selects again. Device
 * sizes are reported in twips from the layout's full rectangle in points.
 */
#include "print/engine/zcPrinterPlatform.h"

#include "print/document/zcError.h"
#include "print/engine/frmPrint.h"

#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <cmath>

namespace {

constexpr int zPortraitCode = 1;
constexpr int zLandscapeCode = 2;

// 20 twips make a point: 612 points give 12240 twips.
int pointsToTwips(double points) { return int(std::lround(points * 20.0)); }

struct PrinterState {
    std::shared_ptr<zcPrinterList> list;
    int index = -1;
    std::unique_ptr<zcPrinterDevice> device;
    QString tempPath;
};

PrinterState& state()
{
    // thread_local gives every thread its own list, device and temp path.
    thread_local PrinterState s;
    return s;
}

} // namespace

zcQPrinterDevice::zcQPrinterDevice(std::unique_ptr<QPrinter> printer, std::function<QString()> askFileName)
    : m_printer(std::move(printer)), m_askFileName(std::move(askFileName))
{}

bool zcQPrinterDevice::BeginJob()
{
    // Real printers have no file-name callback and start at once; for the PDF entry an empty name,
    // as from a cancelled request, fails the job.
    if (!m_askFileName) return true;
    const QString name = m_askFileName();
    m_printer->setOutputFileName(name);
    return !name.isEmpty();
}

zcQPrinterDevice::~zcQPrinterDevice() = default;

int zcQPrinterDevice::Orientation() const
{
    return m_printer->pageLayout().orientation() == QPageLayout::Landscape ? zLandscapeCode : zPortraitCode;
}

void zcQPrinterDevice::SetOrientation(int orientation)
{
    m_printer->setPageOrientation(orientation == zLandscapeCode ? QPageLayout::Landscape : QPageLayout::Portrait);
}

// The full rectangle includes the margins, so the size is that of the whole sheet.
int zcQPrinterDevice::PageWidth() const { return pointsToTwips(m_printer->pageLayout().fullRectPoints().width()); }

int zcQPrinterDevice::PageHeight() const { return pointsToTwips(m_printer->pageLayout().fullRectPoints().height()); }

void zcQPrinterDevice::SetPageSize(int width, int height)
{
    // QPageSize is always given upright; the layout's orientation turns it.
    QSizeF points(width / 20.0, height / 20.0);
    // A landscape request of 15840 x 12240 twips becomes 792 x 612 points, turned to 612 x 792;
    // ExactMatch keeps it as given.
    if (Orientation() == zLandscapeCode) points.transpose();
    m_printer->setPageSize(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch));
}

QList<zcInstalledPrinter> zcSystemPrinterList::Printers()
{
    QList<zcInstalledPrinter> out;
    for (const QPrinterInfo& info : QPrinterInfo::availablePrinters())
        out.append({info.printerName(), info.location()});
    // Appended last, so its index equals the number of system printers.
    out.append({PdfDeviceName, PdfPort});
    return out;
}

int zcSystemPrinterList::DefaultPrinter()
{
    const QList<QPrinterInfo> all = QPrinterInfo::availablePrinters();
    const QString name = QPrinterInfo::defaultPrinterName();
    for (int i = 0; i < all.size(); ++i)
        if (all[i].printerName() == name) return i;
    // When no printer matches the default name, the PDF entry is chosen, so this list never
    // returns a negative value.
    return int(all.size()); // the PDF printer
}

std::unique_ptr<zcPrinterDevice> zcSystemPrinterList::Open(int index)
{
    const QList<QPrinterInfo> all = QPrinterInfo::availablePrinters();
    // An index equal to the count is allowed: it is the PDF entry.
    if (index < 0 || index > all.size())
        throw zcError(zcError::SubscriptOutOfRange, QStringLiteral("zcPrinter"),
                      QStringLiteral("There is no printer number %1.").arg(index));
    if (index < all.size())
        return std::make_unique<zcQPrinterDevice>(std::make_unique<QPrinter>(all[index], QPrinter::HighResolution));
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    // A pdfFileName callback that has been set takes the place of the file dialog.
    return std::make_unique<zcQPrinterDevice>(
        std::move(printer), pdfFileName ? pdfFileName : std::function<QString()>(&frmPrint::AskPdfFileName));
}

bool zcSystemPrinterList::ShowProperties(int index, QWidget* owner)
{
    std::unique_ptr<zcPrinterDevice> device;
    try {
        device = Open(index);
    } catch (const zcError&) {
        // An index with no printer gives false and shows no dialog.
        return false;
    }
    QPageSetupDialog dialog(&device->Printer(), owner);
    // The dialog's result is not checked; true only means that the printer could be opened.
    dialog.exec();
    return true;
}

zcPrinterList& printerList()
{
    PrinterState& s = state();
    // The system list is created on first use unless setPrinterList supplied one.
    if (!s.list) s.list = std::make_shared<zcSystemPrinterList>();
    return *s.list;
}

void setPrinterList(std::shared_ptr<zcPrinterList> list)
{
    PrinterState& s = state();
    // The old device goes before the list that opened it is replaced.
    s.device.reset();
    s.index = -1;
    s.list = std::move(list);
}

int currentPrinterIndex()
{
    PrinterState& s = state();
    if (s.index < 0) {
        const int def = printerList().DefaultPrinter();
        if (def < 0)
            throw zcError(zcError::FileError, QStringLiteral("zcPrinter"), QStringLiteral("No printer is installed."));
        // selectPrinter sets s.index, so a later call skips this branch.
        selectPrinter(def);
    }
    return s.index;
}

zcPrinterDevice& currentPrinter()
{
    currentPrinterIndex();
    // The device is set whenever the index is, because selectPrinter stores both together.
    return *state().device;
}

zcInstalledPrinter currentPrinterId()
{
    const int index = currentPrinterIndex();
    const QList<zcInstalledPrinter> all = printerList().Printers();
    // An index past the list's end gives an empty id.
    return index < all.size() ? all[index] : zcInstalledPrinter{};
}

void selectPrinter(int index)
{
    PrinterState& s = state();
    // Open runs first, so if it throws, the previous device and index stay as they were.
    std::unique_ptr<zcPrinterDevice> device = printerList().Open(index);
    s.device = std::move(device);
    s.index = index;
}

QString& tempPath() { return state().tempPath; }
