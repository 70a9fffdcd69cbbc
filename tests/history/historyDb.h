#pragma once
// One PostgreSQL for the whole executable on 127.0.44.1, its database made by
// tools/team/make-database.sh as an administrator makes it: the sites "north" (a poller, an
// operator and a viewer), "south", "same" and "cut" (a poller and a viewer each).
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "tests/support/postgresServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <set>

// Texts in the failures as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace historytest {

inline constexpr char address[] = "127.0.44.1";

struct login {
    const char* name;
    const char* password;
};
inline constexpr login pollerNorth{"poller-north", "north poller's secret"};
inline constexpr login operatorNorth{"operator-north", "operator's 'quoted' secret"};
inline constexpr login viewerNorth{"viewer-north", "viewer\\secret"};
inline constexpr login pollerSouth{"poller-south", "south-secret"};
inline constexpr login viewerSouth{"viewer-south", "south-viewer"};
// The site "same" of the readers' comparison, which no other test writes to.
inline constexpr login pollerSame{"poller-same", "same poller"};
inline constexpr login viewerSame{"viewer-same", "same viewer"};
// The site "cut" of the comparison leaving maintenance out, likewise its own.
inline constexpr login pollerCut{"poller-cut", "cut poller"};
inline constexpr login viewerCut{"viewer-cut", "cut viewer"};

testsupport::postgresServer& server();

// Runs tools/team/make-database.sh with the passwords on its standard input; "" or what it said.
QString makeDatabase(const QStringList& args, const QByteArray& passwords, QByteArray* out = nullptr);
// Runs vistrel-history-db as the superuser; "" or what it said.
QString historyDbTool(const QStringList& args, QByteArray* out = nullptr);

// A connection file (and its passfile, mode 0600) for a login, in dir; extra lines appended.
QString connectionFile(const QTemporaryDir& dir, const login& who, const QByteArray& extra = {});
// A connection as the login; why when refused.
bool connectAs(pgConnection& c, const login& who, QString& why);
// The notices a listening connection holds, once a statement has read what came.
std::set<QByteArray> notices(pgConnection& c);

} // namespace historytest
