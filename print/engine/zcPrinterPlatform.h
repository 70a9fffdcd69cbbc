#pragma once
// The thread's current printer and the list of installed printers. Every zcPrinter
// of a thread shares one printer selection, the system default at first. The list
// sits behind an interface so that tests can install printers of their own (a PDF
// file printer, a printer that cannot turn its page) without a print spooler.

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QPrinter;
class QWidget;

struct zcInstalledPrinter {
    QString DeviceName;
    QString Port;
};

// One opened printer: its orientation and page, and the QPrinter that a job draws on.
class zcPrinterDevice {
public:
    virtual ~zcPrinterDevice() = default;

    // 0 when the printer does not know, else zPortrait (1) or zLandscape (2).
    virtual int Orientation() const = 0;
    virtual void SetOrientation(int orientation) = 0;
    // The physical page in whole twips, as the printer reports it.
    virtual int PageWidth() const = 0;
    virtual int PageHeight() const = 0;
    virtual void SetPageSize(int width, int height) = 0;
    // The device a print job draws on; the caller sets up page and orientation.
    virtual QPrinter& Printer() = 0;
    // Called before each job; false cancels it (a file printer whose file was not chosen).
    virtual bool BeginJob() { return true; }
};

// The stand-in for the spooler: printers are listed in a fixed order and opened by index.
class zcPrinterList {
public:
    virtual ~zcPrinterList() = default;
    virtual QList<zcInstalledPrinter> Printers() = 0;
    // Index of the system default printer; -1 when there is no printer at all.
    virtual int DefaultPrinter() = 0;
    virtual std::unique_ptr<zcPrinterDevice> Open(int index) = 0;
    // The printer's own settings sheet; false when the printer could not be opened.
    virtual bool ShowProperties(int index, QWidget* owner) = 0;
};

// A zcPrinterDevice on a QPrinter (a real printer or a PDF file).
class zcQPrinterDevice : public zcPrinterDevice {
public:
    // askFileName, when given, names the PDF file of each job; an empty answer cancels.
    explicit zcQPrinterDevice(std::unique_ptr<QPrinter> printer, std::function<QString()> askFileName = {});
    ~zcQPrinterDevice() override;
    int Orientation() const override;
    void SetOrientation(int orientation) override;
    int PageWidth() const override;
    int PageHeight() const override;
    void SetPageSize(int width, int height) override;
    QPrinter& Printer() override { return *m_printer; }
    bool BeginJob() override;

private:
    std::unique_ptr<QPrinter> m_printer;
    std::function<QString()> m_askFileName;
};

// The program's list: the CUPS printers, then a PDF file printer, which is also the
// default when the system has no printer. The PDF printer asks for its file name
// through pdfFileName (a save dialog unless set) when a job starts; an empty answer
// cancels the job.
class zcSystemPrinterList : public zcPrinterList {
public:
    std::function<QString()> pdfFileName;

    QList<zcInstalledPrinter> Printers() override;
    int DefaultPrinter() override;
    std::unique_ptr<zcPrinterDevice> Open(int index) override;
    bool ShowProperties(int index, QWidget* owner) override;

    static inline const QString PdfDeviceName = QStringLiteral("PDF");
    static inline const QString PdfPort = QStringLiteral("FILE:");
};

// The thread's printer selection.
zcPrinterList& printerList();
// Installs a list (tests); the selection starts again at its default printer.
void setPrinterList(std::shared_ptr<zcPrinterList> list);
// Index of the current printer in the list; opens the default on first use. A list
// without any printer raises zcError.
int currentPrinterIndex();
zcPrinterDevice& currentPrinter();
zcInstalledPrinter currentPrinterId();
void selectPrinter(int index);

// The temporary folder of the thread's print component (empty until the first
// zcPrinter of the thread is built).
QString& tempPath();
