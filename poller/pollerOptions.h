#pragma once
// The poller's command line:
//   vistrel-poller LIST.mrl --broker URL --site NAME [--id ID] [--user U]
//       [--password-file F] [--ca-file F] [--cert F --key F] [--data-dir D] [--allow-plaintext]
//       [--history-db F] [--mail-password-file F]
//   vistrel-poller --history-db F --broker URL --site NAME ... (no list: the site's list in
//       the team's database, the poller's id its login there)
// The broker password never travels on the command line (any process may read it there):
// it comes from the file named, or else from the environment variable below. The broker's
// URL is mqtts://; mqtt:// (no TLS) only with --allow-plaintext, and the poller then says so
// at every start and connection.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct pollerOptions {
    QString listFile; // empty: the site's list in the team's database (historyDb)
    QString broker;
    QString site;
    QString id;
    QString user;
    QByteArray password;
    QString caFile;
    QString certFile;
    QString keyFile;
    QString dataDir;
    // The password of the poller's own e-mail account (its alert settings), to be kept sealed.
    bool mailPasswordGiven = false;
    QByteArray mailPassword;
    bool allowPlaintext = false;
    QString historyDb; // the team's history database: a connection file (pgConnectionFile)
};

inline constexpr char pollerPasswordVariable[] = "VISTREL_POLLER_PASSWORD";
inline constexpr char pollerUsage[] =
    "usage: vistrel-poller LIST.mrl --broker URL --site NAME [--id ID] [--user U] [--password-file F]\n"
    "                      [--ca-file F] [--cert F --key F] [--data-dir D] [--allow-plaintext]\n"
    "                      [--history-db F] [--mail-password-file F]\n"
    "       vistrel-poller --history-db F --broker URL --site NAME [the same options]\n"
    "Without LIST.mrl the poller serves the rooms the team's database gives it from the site's\n"
    "list, as the database login of F (which is then its id and broker user).\n"
    "The broker password is read from --password-file or from VISTREL_POLLER_PASSWORD.\n"
    "The broker is reached over TLS (mqtts://); --allow-plaintext also takes mqtt://, which\n"
    "carries the login and every message readable to anyone on the network.\n"
    "--mail-password-file: the e-mail password of the poller's alert settings, kept sealed in its data folder.\n";

// Reads a file of one line holding a secret (the broker's or the mail's password); "" or why not.
QString readPasswordFile(const QString& path, QByteArray& out);

// "" when the arguments make a poller, else what is wrong. hostName is the ID's default;
// defaultDataDir the data folder's.
QString parsePollerOptions(const QStringList& args, const QProcessEnvironment& env, const QString& hostName,
                           const QString& defaultDataDir, pollerOptions& out);
