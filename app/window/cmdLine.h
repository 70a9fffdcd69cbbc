#pragma once
// The program's command line: "/M" at its start or end switches on manufacturing test mode,
// a double-quoted path ending ".mrl" names the room list to open. "--history-db FILE" names
// the team's history database a console reads (a connection file, as a poller's option of
// the same name), before the stored one.
#include <QString>
#include <QStringList>

struct cmdLineInfo {
    bool testMode = false;
    QString roomList;  // "" when none
    QString historyDb; // "" when none
};

// Reads the command line as one text, the way the program has always seen it.
cmdLineInfo parseCommandLine(const QString& commandLine);

// The desktop hands the arguments over already split. Put them back into one line the way
// the reader above expects: a lone "/M" stays a switch, anything else is one quoted
// argument, so a path that merely starts with /m (/media, /mnt) is never a switch.
QString rebuildCommandLine(const QStringList& args);

// The arguments as the program gets them: "--history-db FILE" taken out wherever it stands,
// the rest read as one line as above. An option without its file is not taken (and not
// read as a room list either).
cmdLineInfo parseArguments(const QStringList& args);
