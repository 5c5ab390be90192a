#pragma once

#include <QString>
#include <memory>

class CMemoryViews;
class CServerState;
class CStationCore;
class QCoreApplication;
class QTemporaryDir;

// The station a fuzz target works in, made once per process: a temporary folder as working
// directory with the folders of a station (Config/LOG, image, addprint) and a save folder
// "save", pauses cut to nothing, a station core with counting in-memory views and a server
// state for the session.
struct FuzzStation {
    QCoreApplication* application = nullptr; // never destroyed: detached movers may outlive main
    std::unique_ptr<QTemporaryDir> dir; // removed when the fuzzer exits
    QString root; // the working directory, absolute
    CMemoryViews* views = nullptr;
    CStationCore* core = nullptr;
    CServerState* server = nullptr; // the client connection the session is published on
};

FuzzStation& TheFuzzStation();

// Empties the station's folders again (photos, print requests, day logs). Aborts when anything
// else has appeared in the working directory: a file outside the station's folders.
void ResetFuzzStation();
