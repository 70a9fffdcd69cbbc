#pragma once
// The program's command line: "/M" at its start or end switches on manufacturing test mode,
// a double-quoted path ending ".mrl" names the room list to open.
#include <QString>
#include <QStringList>

struct cmdLineInfo {
    bool testMode = false;
    QString roomList; // "" when none
};

// Reads the command line as one text, the way the program has always seen it.
cmdLineInfo parseCommandLine(const QString& commandLine);

// The desktop hands the arguments over already split. Put them back into one line the way
// the reader above expects: a lone "/M" stays a switch, anything else is one quoted
// argument, so a path that merely starts with /m (/media, /mnt) is never a switch.
QString rebuildCommandLine(const QStringList& args);
