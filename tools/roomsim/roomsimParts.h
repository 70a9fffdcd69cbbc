#pragma once
// More rooms than one process may hold descriptors for: the program starts copies of itself,
// each serving a slice of the rooms ("parts"), and stays as their parent. It says "ready" once
// every part listens, passes each command to the part that serves its address, and ends them
// all together: on a stop signal, at "quit" or the end of its input, when one of them ends, and
// (through their parent-death signal and their input's end) when it dies itself.
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace roomsim {

struct part {
    int first = 0; // index into the full room list
    int count = 0;
};

// The open-file limit a part works within: the hard limit, or `wanted` where that is lower
// (0: no wish).
long partOpenFileLimit(long wanted);

// Rooms one process serves within `openFiles` descriptors: every room needs its listener and
// the connection it is polled on (a fresh or kept-alive one, every second), and a few are kept
// back for the process itself and for the odd room with a second connection.
int roomsPerProcess(long openFiles);

// The rooms split evenly over as few processes as hold them.
std::vector<part> splitRooms(int rooms, int perProcess);

// Runs the parts as children and waits for them; returns the exit status. `argv` is this
// program's own command line, repeated to every part with the slice it serves; `addresses`
// (one a room, in room order) route the commands.
int runParts(int argc, char** argv, const QList<QString>& addresses, const std::vector<part>& parts, bool commands,
             bool exitWithParent);

} // namespace roomsim
