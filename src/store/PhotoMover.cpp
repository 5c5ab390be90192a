#include "store/PhotoMover.h"

#include "core/OperationLog.h"
#include "core/StationCore.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/TextRules.h"
#include "platform/WorkerThreads.h"
#include "store/PhotoPlacement.h"

#include <QFileInfo>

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
        PhotoPlacement placement;
        if (IsPlainPhotoName(task->name)) {
            vt::Pause(100);
            placement
                = PlaceReceivedPhoto(task->source, task->target, core.m_settings.m_sameNameMode);
        } else {
            placement.cause = QStringLiteral("not a plain file name");
        }
        if (placement.result != PhotoPlacement::Result::Failed) {
            // Said before the client hears "pic_ok", so that no kept photo goes unmentioned.
            if (placement.result == PhotoPlacement::Result::Replaced)
                WriteOperationLog(QStringLiteral("已保留被替换的照片:") + placement.keptPath);
            else if (placement.result == PhotoPlacement::Result::KeptBoth)
                WriteOperationLog(QStringLiteral("同名照片另存为:") + placement.path);
            report(true);
            vt::Pause(100);
            // One decode, here on the mover's thread, feeds the thumbnail and the preview.
            const QString& saved = placement.path;
            const auto photo = core.views()->DecodePhoto(saved);
            core.views()->MakeDecodedThumbnail(saved, photo);
            vt::Pause(100);
            core.views()->ShowDecodedPicture(saved, photo);
            vt::Pause(50);
            // A photo saved under a numbered name is named where it is.
            WriteOperationLog(QStringLiteral("成功移动新照片:")
                + (saved == task->target ? core.moveTarget() : saved));
            StationEvent event;
            event.kind = StationEventKind::PhotoSaved;
            event.name = task->name;
            event.path = saved;
            event.clientAddress = task->clientAddress;
            event.bytes = QFileInfo(saved).size();
            event.decoded = photo;
            core.publish(std::move(event));
            core.m_bMoveDone = true;
            core.setMoveTarget(QString());
            core.setPreviewPath(QString());
        } else {
            // The move failed: the photo stays in the image folder, an older one of its name
            // stays in the save folder.
            WriteOperationLog(QStringLiteral("未能移动新照片:") + task->target
                + MoveFailureCauseText(placement.cause));
            core.photoFailed(task->name, PhotoFailure::MoveFailed, task->clientAddress);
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

QString MoveFailureCauseText(const QString& cause)
{
    return cause.isEmpty() ? QString() : QStringLiteral(" (") + cause + QLatin1Char(')');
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
