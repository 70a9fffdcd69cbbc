/*
 * Wires a site's report schedules together. pgSchedules holds the rows read from the team's
 * database and is the runner's keeper, scheduleRunner runs them against the event center and the
 * watched room list, and every report a run needs goes to pollerReports. The three objects are
 * children of this one. start() begins the reading, and the connected lambdas log failed reaches,
 * loads and each run's outcome.
 */
#include "poller/pollerSchedules.h"

#include "events/scheduleRunner.h"
#include "history/pgSchedules.h"
#include "poller/pollerReports.h"
#include "poller/serviceNotify.h"

#include <syslog.h>

pollerSchedules::pollerSchedules(eventCenter& center, vistrelObj& list, settings s, QObject* parent) : QObject(parent)
{
    pgSchedules::settings rows;
    rows.connectionFile = s.connectionFile;
    rows.site = s.site;
    rows.runsHere = true;
    m_rows = new pgSchedules(rows, this);
    m_runner = new scheduleRunner(center, this);
    m_runner->setLateRooms(true);
    m_reports = new pollerReports(center, {s.connectionFile, s.site}, this);
    // The runner's report requests go straight to the reports object, which calls done once.
    m_runner->setReportMaker([this](const schedule& run, qint64 runMs, std::function<void(QString)> done) {
        m_reports->make(run, runMs, std::move(done));
    });
    m_runner->setKeeper(m_rows);
    m_runner->watchRooms(&list);
    connect(m_rows, &pgSchedules::reachChanged, this, [](bool ok, const QString& why) {
        if (!ok) serviceLog("schedules: the team's database cannot be read now: " + why, LOG_WARNING);
    });
    connect(m_runner, &scheduleRunner::loaded, this, [this] {
        serviceLog(QStringLiteral("schedules from the team's database: %1").arg(m_runner->all().size()), LOG_INFO);
    });
    connect(m_runner, &scheduleRunner::ran, this, [this](qint64 id, const QString& outcome) {
        QString name;
        // Finds the schedule's name by id; the name stays empty when the id is no longer among the
        // loaded ones.
        for (const schedule& s : m_runner->all())
            if (s.id == id) name = s.name;
        serviceLog("schedule " + name + ": " + outcome, LOG_INFO);
    });
}

// The runner first: its keeper's answers stop with it; then the reports' thread.
pollerSchedules::~pollerSchedules()
{
    delete m_runner;
    delete m_reports;
}

void pollerSchedules::start() { m_rows->start(); }
