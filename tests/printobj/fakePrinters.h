/*
 * Supplies printers for tests in place of the system's, through setPrinterList, for as long as an
 * installPrinters object lives. Open builds a high-resolution A4 QPrinter that writes PDF into the
 * list's temporary directory and wraps it in a fakePrinterDevice, which applies the entry's two
 * flags to orientation. The public counters let a test check afterwards how often a printer was
 * opened and for which indexes the properties were asked. The PDF files go away with the list,
 * because they live in its QTemporaryDir.
 */
#pragma once
// Installed printers for tests: each entry prints into a PDF file of its own, and an
// entry may refuse to turn its page or report no orientation at all.

#include "print/engine/zcPrinterPlatform.h"

#include <QPageLayout>
#include <QPrinter>
#include <QTemporaryDir>
#include <memory>

namespace printobjtest {

struct fakePrinterEntry {
    QString DeviceName;
    QString Port;
    // When false, SetOrientation is ignored and the page keeps its orientation.
    bool canRotate = true;
    // When false, Orientation reports 0 instead of the device's value.
    bool knowsOrientation = true;
};

class fakePrinterDevice : public zcQPrinterDevice {
public:
    fakePrinterDevice(std::unique_ptr<QPrinter> p, fakePrinterEntry entry)
        : zcQPrinterDevice(std::move(p)), m_entry(std::move(entry))
    {}
    int Orientation() const override { return m_entry.knowsOrientation ? zcQPrinterDevice::Orientation() : 0; }
    void SetOrientation(int o) override
    {
        if (m_entry.canRotate) zcQPrinterDevice::SetOrientation(o);
    }

private:
    fakePrinterEntry m_entry;
};

class fakePrinterList : public zcPrinterList {
public:
    explicit fakePrinterList(QList<fakePrinterEntry> entries, int defaultIndex = 0)
        : m_entries(std::move(entries)), m_default(defaultIndex)
    {}

    QList<zcInstalledPrinter> Printers() override
    {
        QList<zcInstalledPrinter> out;
        for (const fakePrinterEntry& s : m_entries) out.append({s.DeviceName, s.Port});
        return out;
    }
    // -1 when the list is empty; otherwise defaultIndex as it was passed in.
    int DefaultPrinter() override { return m_entries.isEmpty() ? -1 : m_default; }
    // Each call opens a new QPrinter, so opening the same index again writes to the same file.
    std::unique_ptr<zcPrinterDevice> Open(int index) override
    {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setPageSize(QPageSize(QPageSize::A4));
        p->setOutputFileName(pdfPath(index));
        ++opened;
        return std::make_unique<fakePrinterDevice>(std::move(p), m_entries.at(index));
    }
    bool ShowProperties(int index, QWidget*) override
    {
        propertiesShown.append(index);
        // The index is recorded even when the request is refused.
        return !refuseProperties;
    }

    // Index 2, for example, gives printer2.pdf inside the temporary directory.
    QString pdfPath(int index) const { return m_dir.filePath(QStringLiteral("printer%1.pdf").arg(index)); }

    int opened = 0;
    bool refuseProperties = false;
    QList<int> propertiesShown;

private:
    QList<fakePrinterEntry> m_entries;
    int m_default;
    QTemporaryDir m_dir;
};

// Installs a list for the test's lifetime.
struct installPrinters {
    std::shared_ptr<fakePrinterList> list;
    explicit installPrinters(QList<fakePrinterEntry> entries, int defaultIndex = 0)
        : list(std::make_shared<fakePrinterList>(std::move(entries), defaultIndex))
    {
        setPrinterList(list);
    }
    // Clears the installation so that later tests do not reach this list.
    ~installPrinters() { setPrinterList(nullptr); }
};

} // namespace printobjtest
