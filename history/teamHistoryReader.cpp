// The team's source reading through pgHistoryReader.
#include "history/pgAvailability.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistoryReader.h"
#include "history/teamHistorySource.h"

namespace {

class databaseReader final : public historyReader {
public:
    databaseReader(const QString& connectionFile, const QString& site) : m_file(connectionFile), m_site(site) {}

    // The connection file is read again at each open, so a file fixed between tries is picked up.
    QString open(const std::function<bool()>& stopping) override
    {
        pgConnectionFile where;
        if (const QString why = where.read(m_file); !why.isEmpty()) return why;
        // A login that connects but may not read (another site, an older schema) is no open reader.
        const QString why = m_reader.open(where, m_site, stopping);
        // The reader is closed after a failed open, so isOpen() stays false and the next
        // ensureOpen tries again.
        if (!why.isEmpty()) m_reader.close();
        return why;
    }
    bool isOpen() const override { return m_reader.isOpen(); }
    void close() override { m_reader.close(); }
    roomHistory room(const QString& host, qint64 fromMs, qint64 toMs) override
    {
        return m_reader.room(host, fromMs, toMs);
    }
    fleetCharts fleet(const fleetQuery& q) override { return m_reader.fleet(q); }
    availabilityAnswer availability(const availabilityQuery& q) override
    {
        // Availability is counted from the same open reader, limited to this site.
        return pgAvailability::report(m_reader, m_site, q);
    }

private:
    QString m_file, m_site;
    pgHistoryReader m_reader;
};

} // namespace

// Nothing connects here; the first open on the work thread does.
std::unique_ptr<historyReader> teamDatabaseReader(const QString& connectionFile, const QString& site)
{
    return std::make_unique<databaseReader>(connectionFile, site);
}
