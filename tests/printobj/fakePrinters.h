#pragma once
// Installed printers for tests: each entry prints into a PDF file of its own, and an
// entry may refuse to turn its page or report no orientation at all.

#include "print/engine/zcPrinterPlatform.h"

#include <QPageLayout>
#include <QPrinter>
#include <QTemporaryDir>
#include <memory>

namespace printobjtest {

struct fakePrinterSpec
{
    QString DeviceName;
    QString Port;
    bool canRotate = true;
    bool knowsOrientation = true;
};

class fakePrinterDevice : public zcQPrinterDevice
{
public:
    fakePrinterDevice(std::unique_ptr<QPrinter> p, fakePrinterSpec spec)
        : zcQPrinterDevice(std::move(p)), m_spec(std::move(spec))
    {
    }
    int Orientation() const override { return m_spec.knowsOrientation ? zcQPrinterDevice::Orientation() : 0; }
    void SetOrientation(int o) override
    {
        if (m_spec.canRotate)
            zcQPrinterDevice::SetOrientation(o);
    }

private:
    fakePrinterSpec m_spec;
};

class fakePrinterList : public zcPrinterList
{
public:
    explicit fakePrinterList(QList<fakePrinterSpec> specs, int defaultIndex = 0)
        : m_specs(std::move(specs)), m_default(defaultIndex)
    {
    }

    QList<zcInstalledPrinter> Printers() override
    {
        QList<zcInstalledPrinter> out;
        for (const fakePrinterSpec &s : m_specs)
            out.append({s.DeviceName, s.Port});
        return out;
    }
    int DefaultPrinter() override { return m_specs.isEmpty() ? -1 : m_default; }
    std::unique_ptr<zcPrinterDevice> Open(int index) override
    {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setPageSize(QPageSize(QPageSize::A4));
        p->setOutputFileName(pdfPath(index));
        ++opened;
        return std::make_unique<fakePrinterDevice>(std::move(p), m_specs.at(index));
    }
    bool ShowProperties(int index, QWidget *) override
    {
        propertiesShown.append(index);
        return !refuseProperties;
    }

    QString pdfPath(int index) const { return m_dir.filePath(QStringLiteral("printer%1.pdf").arg(index)); }

    int opened = 0;
    bool refuseProperties = false;
    QList<int> propertiesShown;

private:
    QList<fakePrinterSpec> m_specs;
    int m_default;
    QTemporaryDir m_dir;
};

// Installs a list for the test's lifetime.
struct installPrinters
{
    std::shared_ptr<fakePrinterList> list;
    explicit installPrinters(QList<fakePrinterSpec> specs, int defaultIndex = 0)
        : list(std::make_shared<fakePrinterList>(std::move(specs), defaultIndex))
    {
        setPrinterList(list);
    }
    ~installPrinters() { setPrinterList(nullptr); }
};

} // namespace printobjtest
