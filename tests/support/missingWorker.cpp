/*
 * Puts a failing shell script in place of the worker's program through NETVOY_PATH. Each run of
 * the script appends a line to a count file, and restore() brings back the variable's former
 * value.
 */
#include "tests/support/missingWorker.h"

#include <QFile>

#include <gtest/gtest.h>

namespace testsupport {

missingWorker::missingWorker(const QString& folder) : m_starts(folder + "/starts")
{
    const QString stand = folder + "/netvoy-missing";
    QFile f(stand);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho >> '" + QFile::encodeName(m_starts) + "'\nexit 1\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_oldPath = qgetenv("NETVOY_PATH");
    qputenv("NETVOY_PATH", QFile::encodeName(stand));
    m_inPlace = true;
}

int missingWorker::starts() const
{
    QFile f(m_starts);
    // One line per start; a count file not yet written means 0.
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

void missingWorker::restore()
{
    if (!m_inPlace) return;
    m_inPlace = false;
    // An empty former value is taken as unset, so the variable is removed rather than set to
    // nothing.
    if (m_oldPath.isEmpty()) qunsetenv("NETVOY_PATH");
    else qputenv("NETVOY_PATH", m_oldPath);
}

} // namespace testsupport
