// The user's settings file as the program reads it, on any bytes: the store takes the
// file in, the Alerts settings are read from it as the program reads them (numbers,
// choices, the sealed mail password), and every room credential found is opened as a
// room opens it. Whatever the file holds: no crash, every number stays in its range, a
// password opens only from a sealed value of its own place, and a sealed value never
// opens for another place.
// The key that seals is a fixed one (written once), so seeds may hold values that open:
// FUZZ_SETTINGS_SEAL=text [FUZZ_SETTINGS_CONTEXT=place] prints text sealed with it.
#include "events/alertSettings.h"
#include "platform/protectedStore.h"
#include "platform/settingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QTemporaryDir* scratch;

QString scratchTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    return base + QStringLiteral("/vistrel-fuzz-settings-XXXXXX");
}

// The file under one of two configuration folders, taken in turn: the store reads a file
// afresh when its folder changes. Its time is set forward every time, so no cache of the
// file's parsed content is taken for the new one.
void writeSettings(const QByteArray& bytes)
{
    static qint64 round = 0;
    ++round;
    const QString folder = scratch->path() + (round % 2 ? QStringLiteral("/configA") : QStringLiteral("/configB"));
    const QString path = folder + QStringLiteral("/Vistrel/Vistrel.ini");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) std::abort();
    f.close();
    const timespec times[2] = {{round, 0}, {round, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0) std::abort();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch = new QTemporaryDir(scratchTemplate());
    if (!scratch->isValid()) std::abort();
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->path() + QStringLiteral("/data")));
    for (const char* c : {"/configA/Vistrel", "/configB/Vistrel"}) QDir().mkpath(scratch->path() + QLatin1String(c));
    const QString keyPath = platform::protectKeyPath();
    QDir().mkpath(QFileInfo(keyPath).absolutePath());
    ::chmod(QFile::encodeName(QFileInfo(keyPath).absolutePath()).constData(), 0700);
    const int fd = ::open(QFile::encodeName(keyPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    if (fd < 0 || ::write(fd, key, sizeof key) != ssize_t(sizeof key)) std::abort();
    ::close(fd);
    if (qEnvironmentVariableIsSet("FUZZ_SETTINGS_SEAL")) {
        const QByteArray context = qEnvironmentVariableIsSet("FUZZ_SETTINGS_CONTEXT") ? qgetenv("FUZZ_SETTINGS_CONTEXT")
                                                                                      : QByteArray("Alerts/Password");
        const auto sealed = platform::protectSecret(qgetenv("FUZZ_SETTINGS_SEAL"), context);
        std::printf("%s\n", sealed ? qPrintable(*sealed) : "(cannot seal)");
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeSettings(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    namespace keys = alertSettingsKeys;
    const alertSettings s = alertSettings::load();
    const std::pair<int, const platform::settingKey&> numbers[] = {{s.polls, keys::polls},
                                                                   {s.lampPercent, keys::lampPercent},
                                                                   {s.pruneDays, keys::pruneDays},
                                                                   {s.port, keys::port},
                                                                   {int(s.security), keys::security},
                                                                   {s.digestMinutes, keys::digestMinutes},
                                                                   {int(s.groupBy), keys::groupBy},
                                                                   {s.groupRooms, keys::groupRooms},
                                                                   {s.groupMinutes, keys::groupMinutes}};
    for (const auto& [v, key] : numbers)
        if (v < key.lowest || v > key.highest) std::abort();
    const QString sealed =
        platform::getSetting(alertSettingsKeys::app, alertSettingsKeys::section, QStringLiteral("Password"));
    if (!s.password.isEmpty() && !platform::isProtectedForm(sealed)) std::abort();
    if (!s.password.isEmpty() && platform::unprotectSecret(sealed, "Alerts/Passwore")) std::abort();
    if (s.groupSeparator.isEmpty()) std::abort(); // an empty one would group nothing, or everything
    for (const QString& r : s.recipients)
        if (r.isEmpty() || r != r.trimmed() || r.contains(QLatin1Char(','))) std::abort();

    // The rooms' credentials, each bound to its host.
    const QString rooms = QStringLiteral("roomAuth");
    for (const QString& host : platform::getSettingKeys(QStringLiteral("Vistrel"), rooms)) {
        const QString stored = platform::getSetting(QStringLiteral("Vistrel"), rooms, host);
        const auto plain = platform::unprotectSecret(stored, host.toUtf8());
        if (plain && (!platform::isProtectedForm(stored) || platform::unprotectSecret(stored, host.toUtf8() + 'x')))
            std::abort();
    }
    return 0;
}
