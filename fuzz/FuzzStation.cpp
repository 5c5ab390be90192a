/*
 * Sets up one station per process on first use: an application object, a temporary folder made the
 * working directory with the station's folders, pauses turned off, counting in-memory views, a
 * station core whose source path is the save folder, and a server state. ResetFuzzStation runs
 * after each input; it checks that only the five known folders exist and then empties them through
 * relative paths.
 */
#include "FuzzStation.h"

#include "core/MemoryViews.h"
#include "core/Settings.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "server/ServerState.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

// The only names allowed at the top of the working directory; Config is allowed but only its LOG
// subfolder is emptied.
const QStringList kFolders { QStringLiteral("Config"), QStringLiteral("addprint"),
    QStringLiteral("image"), QStringLiteral("replaced"), QStringLiteral("save") };

void emptyFolder(const QString& path)
{
    QDir folder(path);
    for (const QFileInfo& entry : folder.entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A symbolic link to a folder is removed as a link, so removeRecursively never follows it.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

FuzzStation makeStation()
{
    // Static, since the application object keeps referring to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = { name, nullptr };
    FuzzStation station;
    // Image plugins and codecs look for the application object.
    station.application = new QCoreApplication(argc, argv);
    station.dir = std::make_unique<QTemporaryDir>(
        QDir::tempPath() + QStringLiteral("/vantego-fuzz-XXXXXX"));
    // Every later relative path resolves against this folder, so failing to switch to it aborts.
    if (!station.dir->isValid() || !QDir::setCurrent(station.dir->path())) {
        std::fprintf(stderr, "fuzz: no working directory\n");
        std::abort();
    }
    QDir().mkpath(QStringLiteral("Config/LOG"));
    for (const QString& folder : kFolders)
        QDir().mkpath(folder);

    vt::SetPauseHandler([](int) {});
    station.root = station.dir->path();
    station.views = new CMemoryViews(CMemoryViews::Mode::Counting);
    station.core = new CStationCore(station.views);
    station.server = new CServerState;
    station.core->m_settings.m_strSourcePath.set(station.dir->filePath(QStringLiteral("save")));
    return station;
}

} // namespace

FuzzStation& TheFuzzStation()
{
    static FuzzStation station = makeStation();
    return station;
}

void ResetFuzzStation()
{
    const FuzzStation& station = TheFuzzStation();
    const QStringList found
        = QDir(station.root)
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDir::Name);
    // Any unexpected entry aborts before anything is emptied, so the stray file is still there to
    // inspect.
    for (const QString& entry : found) {
        if (!kFolders.contains(entry)) {
            std::fprintf(
                stderr, "fuzz: a file outside the station's folders: %s\n", qPrintable(entry));
            std::abort();
        }
    }
    emptyFolder(QStringLiteral("addprint"));
    emptyFolder(QStringLiteral("image"));
    emptyFolder(QStringLiteral("replaced"));
    emptyFolder(QStringLiteral("save"));
    emptyFolder(QStringLiteral("Config/LOG"));
}
