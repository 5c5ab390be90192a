#include "store/ImageFolderScanner.h"

#include "core/IStationViews.h"
#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/WorkerThreads.h"
#include "store/PictureFiles.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <thread>

namespace {

const QString kImageFolder = QStringLiteral("image");
// Keeps a scan of a full image folder from competing with a reception for the disk.
constexpr int kPauseAfterFileMs = 300;

// Linux has no exclusive open: the session names the file it is writing instead, and a scan
// must neither move nor judge a photo that is still arriving.
bool isBeingWritten(CTransferState& transfer, const QFileInfo& entry)
{
    const QString busy = transfer.m_strPhotoBeingWritten.get();
    return !busy.isEmpty() && entry.absoluteFilePath() == busy;
}

} // namespace

void StartImageFolderScan(CStationCore& core)
{
    if (!core.m_workers.Start([&core] { ImageFolderScanProc(core); }))
        WriteOperationLog(QStringLiteral("无法启动线程:") + QStringLiteral("image"));
}

int ImageFolderScanProc(CStationCore& core)
{
    IStationViews* views = core.views();
    CTransferState& transfer = core.m_transfer;

    const QDir folder(kImageFolder);
    // The listing's own order: it decides the order of the moves and of the failed rows.
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            continue;
        const QString fullPath = kImageFolder + QLatin1Char('/') + entry.fileName();
        const bool readable = !isBeingWritten(transfer, entry) && IsReadablePicture(fullPath);
        if (IsJpegPath(fullPath)) {
            if (readable) {
                const QString saveFolder = core.m_settings.m_strSourcePath.get();
                // A reception may have created this name since it was decoded; the lock keeps
                // it from doing so between the check and the move.
                std::lock_guard lock(transfer.m_csPhotoFile);
                if (!saveFolder.isEmpty() && !isBeingWritten(transfer, entry))
                    vt::MoveFileNoReplace(
                        fullPath, saveFolder + QLatin1Char('/') + entry.fileName());
            } else {
                views->AppendFailedRow(entry.fileName());
            }
        }
        vt::Pause(kPauseAfterFileMs);
        if (vt::StopRequested())
            break;
    }

    WriteOperationLog(QStringLiteral("检查Image目录线程结束"));
    return 0;
}
