// The poller's command line and the files it keeps in its data folder; its e-mail settings
// written by --write-mail-settings.
#include "poller/pollerLedger.h"
#include "poller/pollerOptions.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each row adds its extra arguments to one fixed command line and gives its own environment and
// host name; a row with no error must come out with the expected id and password, and a refused
// row's message must hold the expected part. No message may repeat any text holding "secret",
// which covers both the --password argument and the environment's password.
TEST(pollerOptions, theCommandLineIsCheckedAndThePasswordNeverTakenFromIt)
{
    QTemporaryDir dir;
    // The file ends in a newline, and the row that reads it expects "from-file", so the password
    // is taken without that newline.
    const QString pwFile = dir.path() + "/pw";
    {
        QFile f(pwFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("from-file\n");
    }
    // The base already names one room list, so the row that adds "other.mrl" gives two and is
    // refused.
    const QStringList base{"rooms.mrl", "--broker", "mqtts://b:8883", "--site", "campus"};
    struct row {
        QStringList extra;
        QString env;       // VISTREL_POLLER_PASSWORD
        // The row "bad host/name" with no --id is refused as a poller id, so the id made from the
        // host name is checked as strictly as one given with --id.
        QString hostName;  // the id's default
        const char* error; // a part of the error; nullptr: accepted
        QString id;
        QByteArray password;
    };
    // The fourth row sets both the environment and --password-file and expects "from-file": the
    // file wins over the environment. The --password row is refused, so a password is never read
    // from the command line itself.
    const row rows[] = {
        {{}, "", "desk1", nullptr, "desk1", ""},
        {{"--id", "p-2.a_b"}, "", "desk1", nullptr, "p-2.a_b", ""},
        // The id is the broker user: it defaults to it, and another is refused.
        {{"--user", "poller"}, "env-secret", "desk1", nullptr, "poller", "env-secret"},
        {{"--user", "poller", "--password-file", pwFile}, "env-secret", "d", nullptr, "poller", "from-file"},
        {{"--user", "p@campus", "--id", "p@campus"}, "", "d", nullptr, "p@campus", ""},
        {{"--user", "poller", "--id", "poller-b"}, "", "d", "is not its broker user", "", ""},
        {{"--password", "secret"}, "", "d", "--password is not taken", "", ""},
        {{"--user", "u", "--password-file", dir.path() + "/none"}, "", "d", "not a file", "", ""},
        {{}, "env-secret", "d", "needs --user", "", ""},
        {{}, "", "bad host/name", "poller id", "", ""},
        {{"--id", "a/#"}, "", "d", "poller id", "", ""},
        {{"--id", QString(65, 'a')}, "", "d", "poller id", "", ""},
        {{"--cert", "c.pem"}, "", "d", "--cert and --key go together", "", ""},
        {{"--frob"}, "", "d", "unknown option", "", ""},
        {{"other.mrl"}, "", "d", "only one room list", "", ""},
        {{"--site"}, "", "d", "needs a value", "", ""},
    };
    for (const row& r : rows) {
        QProcessEnvironment env;
        // An empty env field leaves the variable out altogether rather than setting it to an empty
        // value.
        if (!r.env.isEmpty()) env.insert("VISTREL_POLLER_PASSWORD", r.env);
        pollerOptions o;
        const QString err = parsePollerOptions(base + r.extra, env, r.hostName, "/var/lib/x", o);
        const std::string what = r.extra.join(' ').toStdString();
        if (!r.error) {
            EXPECT_EQ(err, "") << what;
            EXPECT_EQ(o.id, r.id) << what;
            EXPECT_EQ(o.password, r.password) << what;
            EXPECT_EQ(o.dataDir, "/var/lib/x");
        } else {
            EXPECT_TRUE(err.contains(r.error)) << what << ": " << err.toStdString();
            EXPECT_FALSE(err.contains("secret")) << what;
        }
    }
    pollerOptions o;
    // Without a room list and without --history-db the options are refused.
    EXPECT_TRUE(parsePollerOptions({"--broker", "x", "--site", "s"}, {}, "d", "/x", o).contains("no room list"));

    // Without a list the site's list is the database's, and the poller its login there: its id
    // and broker user follow the login, another name given is refused, as is a login no
    // topic takes.
    const auto connection = [&](const QByteArray& login) {
        // Writes a password file and a connection file that name the login, and returns the
        // connection file's path, which follows --history-db.
        const QString pass = dir.path() + "/" + login + ".pgpass", conf = dir.path() + "/" + login + ".conf";
        for (const auto& [path, text] :
             {std::pair{pass, "db:5432:vistrel:" + login + ":pw\n"},
              {conf, "host = db\ndbname = vistrel\nuser = " + login +
                         "\nsslrootcert = /ca.pem\npassfile = " + QFile::encodeName(pass) + "\n"}}) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            // Both files are left readable and writable by their owner only, as files of passwords
            // usually must be.
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            f.write(text);
        }
        return conf;
    };
    const QStringList dbBase{"--broker", "mqtts://b:8883", "--site", "campus", "--history-db"};
    QProcessEnvironment env;
    env.insert("VISTREL_POLLER_PASSWORD", "env-secret");
    // With the database, the login in the connection file becomes both the id and the broker user,
    // even though the host name is desk1.
    ASSERT_EQ(parsePollerOptions(dbBase + QStringList{connection("poller-east")}, env, "desk1", "/x", o), "");
    EXPECT_EQ(o.id, "poller-east");
    EXPECT_EQ(o.user, "poller-east");
    EXPECT_TRUE(o.listFile.isEmpty());
    // As the service starts it with VISTREL_POLLER_LIST left empty: no list, and no list is
    // no poller without the database.
    ASSERT_EQ(parsePollerOptions(QStringList{""} + dbBase + QStringList{connection("poller-east")}, env, "d", "/x", o),
              "");
    EXPECT_TRUE(o.listFile.isEmpty());
    EXPECT_EQ(o.id, "poller-east");
    EXPECT_TRUE(parsePollerOptions({"", "--broker", "mqtts://b:8883", "--site", "campus"}, env, "d", "/x", o)
                    .contains("no room list given"));
    EXPECT_EQ(
        parsePollerOptions(dbBase + QStringList{connection("poller-east"), "--id", "poller-east"}, env, "d", "/x", o),
        "");
    EXPECT_TRUE(
        parsePollerOptions(dbBase + QStringList{connection("poller-east"), "--user", "poller-west"}, env, "d", "/x", o)
            .contains("is not its database login"));
    // A login holding "+" is refused as an id, as topic-unsafe ids are in the rows above.
    EXPECT_TRUE(parsePollerOptions(dbBase + QStringList{connection("bad+login")}, env, "d", "/x", o)
                    .contains("cannot be a poller's id"));
    // When the connection file does not exist, the error names that file.
    EXPECT_TRUE(
        parsePollerOptions(dbBase + QStringList{dir.path() + "/none.conf"}, env, "d", "/x", o).contains("none.conf"));
    EXPECT_TRUE(parsePollerOptions({"l", "--site", "s"}, {}, "d", "/x", o).contains("--broker"));
    // A site holding a space is refused.
    EXPECT_TRUE(parsePollerOptions({"l", "--broker", "x", "--site", "a b"}, {}, "d", "/x", o).contains("site"));
}

// vistrel-poller --write-mail-settings as the team lead runs it: the poller's e-mail
// digests set up in its data folder, mail on, the password sealed there; settings that
// could not send are refused and nothing is written.
TEST(pollerMail, theMailSettingsAreWrittenIntoTheDataFolderWithThePasswordSealed)
{
    QTemporaryDir dir;
    // The program is expected in the same folder as the running test binary, which /proc/self/exe
    // points to.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/vistrel-poller";
    const QString data = dir.path() + "/poller", secret = dir.path() + "/mail-pw", ca = dir.path() + "/ca.pem";
    for (const auto& [path, text] : {std::pair{secret, QByteArray("mail-Secret-1\n")}, {ca, QByteArray("pem")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Returns the program's exit code, or -1 if it ran past 30 s or did not exit normally; output
    // and errors arrive merged into one text.
    const auto run = [&](const QStringList& args, QByteArray* said = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, QStringList{"--write-mail-settings", "--data-dir", data} + args);
        if (!p.waitForFinished(30000)) return -1;
        if (said) *said = p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString ini = data + "/config/Vistrel/Vistrel.ini";

    // Settings that could not send: refused, nothing written.
    QByteArray said;
    // An address with a space gives exit code 2.
    EXPECT_EQ(
        run({"--mail-server", "smtp.example.org", "--mail-from", "poller@example.org", "--mail-to", "a b@x"}, &said),
        2);
    EXPECT_TRUE(said.contains("is not a plain e-mail address")) << said.constData();
    // Both refused runs left the data folder without an ini file, so a refusal writes nothing.
    EXPECT_EQ(run({"--mail-server", "smtp.example.org", "--mail-security", "ssl"}, &said), 2);
    EXPECT_FALSE(QFile::exists(ini));

    // Two recipients are given in one comma-separated argument; both must appear under Recipients
    // below.
    ASSERT_EQ(run({"--mail-server", "smtp.example.org", "--mail-security", "starttls", "--mail-port", "2525",
                   "--mail-ca-file", ca, "--mail-user", "alerts", "--mail-password-file", secret, "--mail-from",
                   "poller@example.org", "--mail-to", "ops@example.org, duty@example.org", "--digest-minutes", "10"},
                  &said),
              0)
        << said.constData();
    EXPECT_TRUE(said.contains("the e-mail settings are kept in " + data.toUtf8())) << said.constData();
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    for (const char* line : {"Mail=True", "Server=smtp.example.org", "Port=2525", "Security=STARTTLS", "User=alerts",
                             "From=poller@example.org", "DigestMinutes=10"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();
    // The CA path is compared in the file system's encoding, as QFile::encodeName gives it.
    EXPECT_TRUE(text.contains("CAFile=" + QFile::encodeName(ca))) << text.constData();
    EXPECT_TRUE(text.contains("Recipients=")) << text.constData();
    EXPECT_TRUE(text.contains("ops@example.org")) << text.constData();
    EXPECT_TRUE(text.contains("duty@example.org")) << text.constData();
    // The password stands sealed, never as it was given.
    EXPECT_TRUE(text.contains("Password=")) << text.constData();
    // The password file's text must not appear anywhere in the ini.
    EXPECT_FALSE(text.contains("mail-Secret-1")) << text.constData();
    // Neither the group nor others may read the settings file.
    EXPECT_EQ(QFileInfo(ini).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

// A ledger opened on a fresh path takes two ids, and a second ledger opened later on the same file
// still holds them.
TEST(pollerFiles, commandIdsAreKeptPrivatelyAcrossRunsAndNeverThroughALink)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/command-ids";
    QString why;
    {
        commandIdLedger ids;
        ASSERT_TRUE(ids.open(path, why)) << why.toStdString();
        EXPECT_FALSE(ids.contains("a"));
        ASSERT_TRUE(ids.take("a", why));
        ASSERT_TRUE(ids.take("b", why));
        EXPECT_TRUE(ids.contains("a"));
    }
    struct stat sb {};
    // lstat reads the directory entry itself, so the 0600 mode checked is the file's own and not
    // that of anything it might point to.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    {
        commandIdLedger again;
        ASSERT_TRUE(again.open(path, why));
        EXPECT_TRUE(again.contains("a"));
        EXPECT_TRUE(again.contains("b"));
    }
    // A link planted at the file's place is not followed: neither read nor written.
    const QString target = dir.path() + "/elsewhere";
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("planted\n");
    }
    ASSERT_TRUE(QFile::remove(path));
    // The file is replaced by a link to a file that already holds text.
    ASSERT_TRUE(QFile::link(target, path));
    commandIdLedger linked;
    EXPECT_FALSE(linked.open(path, why));
    EXPECT_FALSE(why.isEmpty());
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    // The target's text is unchanged, so the refused open also wrote nothing through the link.
    EXPECT_EQ(t.readAll(), "planted\n");
    // A file larger than any the poller writes is refused rather than read.
    ASSERT_TRUE(QFile::remove(path));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over pollerFiles::maxFileBytes; the open fails instead of loading it.
        f.resize(pollerFiles::maxFileBytes + 1);
    }
    commandIdLedger huge;
    EXPECT_FALSE(huge.open(path, why));
}

TEST(pollerFiles, theIdFileStaysBoundedHoweverManyCommandsCome)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/command-ids";
    QString why;
    // The ledger is built to keep 50 ids.
    const int kept = 50;
    commandIdLedger ids(kept);
    ASSERT_TRUE(ids.open(path, why));
    const int n = 5 * kept + 10;
    // Each id is the number padded with zeros to 36 characters, so 7 becomes 35 zeros followed by
    // 7; 260 are taken in all.
    for (int i = 0; i < n; ++i) ASSERT_TRUE(ids.take(QString("%1").arg(i, 36, 10, QChar('0')), why));
    // At 37 bytes per id, 2 × 50 + 1 = 101 ids give 3737 bytes: the file never holds much more
    // than twice the kept count, however many ids were taken.
    EXPECT_LE(QFileInfo(path).size(), qint64(2 * kept + 1) * 37);
    EXPECT_TRUE(ids.contains(QString("%1").arg(n - 1, 36, 10, QChar('0'))));
    // The newest id is still known and the first one has been forgotten.
    EXPECT_FALSE(ids.contains(QString("%1").arg(0, 36, 10, QChar('0'))));
}

// The command ledger keeps one line of seven fields per answer, whatever the texts hold; it is
// private, never written through a link, and moves aside once it is full.
TEST(pollerFiles, theCommandLedgerKeepsOneLineOfSevenFieldsPerAnswer)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/command-ledger";
    commandLedger ledger;
    QString why;
    ASSERT_TRUE(ledger.open(path, why)) << why.toStdString();
    // The ledger is made without group or other read permission.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    commandLedger::entry e;
    e.time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    e.author = "alice";
    e.host = "10.0.0.1";
    e.id = "-";
    e.action = "notes";
    e.outcome = "refused";
    // The text mixes a newline, a tab, a carriage return, NUL, an escape sequence, a Unicode line
    // separator and 2000 more characters.
    e.text = QString("line one\nline\ttwo\r") + QChar(0) + QChar(0x1b) + "[31m" + QChar(0x2028) + QString(2000, 'x');
    ASSERT_TRUE(ledger.record(e, why)) << why.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    // A single newline: the line breaks inside the text did not split the entry.
    ASSERT_EQ(all.count('\n'), 1);
    // The trailing newline is cut off before splitting; seven fields means the tab in the text did
    // not become a separator.
    const QList<QByteArray> fields = all.chopped(1).split('\t');
    ASSERT_EQ(fields.size(), 7);
    // The time keeps its milliseconds as three digits and ends in Z for UTC.
    EXPECT_EQ(fields[0], "2026-03-04T05:06:07.089Z");
    EXPECT_EQ(fields[1], "alice");
    EXPECT_EQ(fields[5], "refused");
    EXPECT_TRUE(fields[6].startsWith("line one line two  "));
    EXPECT_FALSE(fields[6].contains('\x1b'));
    // The limit allows up to three bytes for each of maxField characters, so the 2000 added
    // characters are cut short.
    EXPECT_LE(fields[6].size(), commandLedger::maxField * 3);
    f.close();

    // Full: it moves aside and a new one starts.
    ASSERT_TRUE(f.open(QIODevice::Append));
    // Growing the file to commandLedger::maxBytes makes it full before the next record.
    ASSERT_TRUE(f.resize(commandLedger::maxBytes));
    f.close();
    ASSERT_TRUE(ledger.record(e, why)) << why.toStdString();
    EXPECT_EQ(QFileInfo(path + ".1").size(), commandLedger::maxBytes);
    // The full file moved to ".1" as it was, and the new file holds just the one entry, the same
    // size as the first one written.
    EXPECT_EQ(QFileInfo(path).size(), all.size());

    // A link in its place is refused, and nothing is written through it.
    QFile::remove(path);
    // The link points to a path that does not exist yet.
    ASSERT_EQ(::symlink(qPrintable(dir.path() + "/elsewhere"), qPrintable(path)), 0);
    commandLedger linked;
    EXPECT_FALSE(linked.open(path, why));
    // The target is still missing, so opening the ledger did not create a file through the link.
    EXPECT_FALSE(QFile::exists(dir.path() + "/elsewhere"));
}

} // namespace
