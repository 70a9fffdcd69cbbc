// The team's source reading through pgHistoryReader.
#include "history/teamHistorySource.h"

#if __has_include("history/pgHistoryReader.h")
#include "history/pgConnectionFile.h"
#include "history/pgHistoryReader.h"

namespace {

class databaseReader final : public historyReader {
public:
    databaseReader(const QString& connectionFile, const QString& site) : m_file(connectionFile), m_site(site) {}

    QString open(const std::function<bool()>& stopping) override
    {
        pgConnectionFile where;
        if (const QString why = where.read(m_file); !why.isEmpty()) return why;
        return m_reader.open(where, m_site, stopping);
    }
    bool isOpen() const override { return m_reader.isOpen(); }
    void close() override { m_reader.close(); }
    roomHistory room(const QString& host, qint64 fromMs, qint64 toMs) override
    {
        return m_reader.room(host, fromMs, toMs);
    }
    fleetCharts fleet(const fleetQuery& q) override { return m_reader.fleet(q); }

private:
    QString m_file, m_site;
    pgHistoryReader m_reader;
};

} // namespace

std::unique_ptr<historyReader> teamDatabaseReader(const QString& connectionFile, const QString& site)
{
    return std::make_unique<databaseReader>(connectionFile, site);
}
#else
// Until the database's reader is part of the tree the team's windows say so.
std::unique_ptr<historyReader> teamDatabaseReader(const QString&, const QString&)
{
    class none final : public historyReader {
    public:
        QString open(const std::function<bool()>&) override
        {
            return QStringLiteral("this build reads no team database");
        }
        bool isOpen() const override { return false; }
        void close() override {}
        roomHistory room(const QString&, qint64, qint64) override { return {}; }
        fleetCharts fleet(const fleetQuery&) override { return {}; }
    };
    return std::make_unique<none>();
}
#endif
