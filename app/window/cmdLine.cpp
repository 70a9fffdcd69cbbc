#include "app/window/cmdLine.h"

cmdLineInfo parseCommandLine(const QString& commandLine)
{
    cmdLineInfo info;
    QString cmd = commandLine.trimmed();
    if (cmd.right(2).toUpper() == QLatin1String("/M")) {
        info.testMode = true;
        cmd.chop(2);
        while (!cmd.isEmpty() && cmd.back().isSpace()) cmd.chop(1);
    }
    if (cmd.left(2).toUpper() == QLatin1String("/M")) {
        info.testMode = true;
        cmd = cmd.mid(2);
        while (!cmd.isEmpty() && cmd.front().isSpace()) cmd.remove(0, 1);
    }
    if (cmd.size() >= 6 && cmd.startsWith('"') && cmd.endsWith('"')) {
        const QString path = cmd.mid(1, cmd.size() - 2);
        // Two quoted paths would read as one path holding quotes. Such a text is refused
        // on purpose, though it ends in ".mrl": no file has such a name, and taken it would
        // top the recently-used list and fail at every start.
        if (path.right(4).toLower() == QLatin1String(".mrl") && !path.contains('"')) info.roomList = path;
    }
    return info;
}

QString rebuildCommandLine(const QStringList& args)
{
    QStringList parts;
    for (const QString& a : args) {
        if (a.compare(QLatin1String("/M"), Qt::CaseInsensitive) == 0) parts << a;
        else parts << '"' + a + '"';
    }
    return parts.join(' ');
}

cmdLineInfo parseArguments(const QStringList& args)
{
    static const QString historyDb = QStringLiteral("--history-db");
    QStringList rest;
    QString db;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] != historyDb) {
            rest << args[i];
            continue;
        }
        if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"))) db = args[++i];
    }
    cmdLineInfo info = parseCommandLine(rebuildCommandLine(rest));
    info.historyDb = db;
    return info;
}
