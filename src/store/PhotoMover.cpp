#include "store/PhotoMover.h"

#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/TextRules.h"
#include "platform/WorkerThreads.h"

void MoveOutcomeChannel::set(bool moved)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_moved)
            return;
        m_moved = moved;
    }
    m_ready.notify_all();
}

bool MoveOutcomeChannel::wait()
{
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_moved.has_value(); });
    return *m_moved;
}

bool IsPlainPhotoName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !vt::HasPathCharacter(name);
}

void PhotoMoverProc(CStationCore& core, std::unique_ptr<MoveTask> task)
{
    auto report = [&](bool moved) {
        if (task->outcome)
            task->outcome->set(moved);
    };

    std::lock_guard moverLock(core.m_transfer.m_csMover);
    std::lock_guard transferLock(core.m_transfer.m_csTransfer);
    try {
        bool moved = false;
        if (IsPlainPhotoName(task->name)) {
            if (vt::PathExists(task->target))
                vt::DeleteFileAt(task->target);
            vt::Pause(100);
            // The new name must be on disk before the client is told the photo is saved.
            moved = vt::MoveFileNoReplace(task->source, task->target) == vt::MoveOutcome::Moved
                && vt::SyncFolderOf(task->target);
        }
        if (moved) {
            report(true);
            vt::Pause(100);
            // One decode, here on the mover's thread, feeds the thumbnail and the preview.
            const auto photo = core.views()->DecodePhoto(task->target);
            core.views()->MakeDecodedThumbnail(task->target, photo);
            vt::Pause(100);
            core.views()->ShowDecodedPicture(task->target, photo);
            vt::Pause(50);
            WriteOperationLog(QStringLiteral("成功移动新照片:") + core.moveTarget());
            core.m_bMoveDone = true;
            core.setMoveTarget(QString());
            core.setPreviewPath(QString());
        } else {
            WriteOperationLog(QStringLiteral("未能移动新照片:") + task->target);
            vt::Pause(500);
            core.m_bMoveDone = true;
            core.setMoveTarget(QString());
            core.setPreviewPath(QString());
            // Reported after the pause, so that the waiting session's own log line does not
            // fall on the same millisecond (and so the same log section) as the one above.
            report(false);
        }
    } catch (...) {
        WriteOperationLog(QStringLiteral("处理过程中出现异常:") + task->target);
        report(false);
    }
}

MoveOutcomeWaiter StartPhotoMover(CStationCore& core, MoveTask task)
{
    if (!task.outcome)
        task.outcome = std::make_shared<MoveOutcomeChannel>();
    MoveOutcomeWaiter waiter(task.outcome);
    auto owned = std::make_shared<std::unique_ptr<MoveTask>>(std::make_unique<MoveTask>(task));
    if (!core.m_workers.Start([&core, owned] { PhotoMoverProc(core, std::move(*owned)); })) {
        // No mover, no move: the photo stays in the image folder and its client hears so.
        WriteOperationLog(QStringLiteral("无法启动线程:") + task.target);
        task.outcome->set(false);
    }
    return waiter;
}
