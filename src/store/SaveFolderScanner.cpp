#include "store/SaveFolderScanner.h"

#include "core/IStationViews.h"
#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "platform/WorkerThreads.h"
#include "store/PictureFiles.h"

#include <QDir>
#include <thread>

namespace {

// The strip fills gradually while the scan pauses between files, so that a large save folder
// does not keep the window's thread busy with one thumbnail request after another.
constexpr int kPauseAfterFileMs = 300;

} // namespace

void StartSaveFolderScan(CStationCore& core)
{
    if (!core.m_workers.Start([&core] { SaveFolderScanProc(core); }))
        WriteOperationLog(QStringLiteral("无法启动线程:") + core.m_settings.m_strSourcePath.get());
}

int SaveFolderScanProc(CStationCore& core)
{
    IStationViews* views = core.views();

    views->ResetThumbnails();

    const QString folder = core.m_settings.m_strSourcePath.get();
    if (!folder.isEmpty()) {
        const QString prefix
            = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        // By name, letter case aside: the order of the thumbnails, and the last one is
        // previewed. The file system's own listing order on Linux means nothing to an operator.
        const QFileInfoList listing = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& entry : listing) {
            if (entry.isDir())
                continue;
            const QString fullPath = prefix + entry.fileName();
            if (IsJpegPath(fullPath)) {
                views->MakeThumbnail(fullPath);
                core.setPreviewPath(fullPath);
            }
            vt::Pause(kPauseAfterFileMs);
            if (vt::StopRequested())
                break;
        }
    }

    if (views->ThumbnailCount() > 0)
        core.m_bPendingPreview = true;
    WriteOperationLog(QStringLiteral("检查保存目录线程结束"));
    return 0;
}
