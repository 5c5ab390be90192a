#include "store/PhotoPlacement.h"

#include "platform/FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <optional>

namespace {

// Keep-both numbers names up to NAME_9999; a name taken that often is refused rather than
// searched for ever.
constexpr int kMaxNumber = 9999;

using Result = PhotoPlacement::Result;

PhotoPlacement placed(Result result, const QString& path, const QString& keptPath = QString())
{
    PhotoPlacement p;
    p.result = result;
    p.path = path;
    p.keptPath = keptPath;
    return p;
}

PhotoPlacement failed(const QString& cause)
{
    PhotoPlacement p;
    p.cause = cause;
    return p;
}

QString causeOf(int error)
{
    return vt::ErrorText(error);
}

// Why a name that is taken cannot be replaced.
QString notAFileCause(const QString& path)
{
    return QFileInfo(path).isDir() ? causeOf(EISDIR) : QStringLiteral("not a regular file");
}

class CPlacer {
public:
    CPlacer(const QString& source, const QString& target,
        const std::function<void(PlacementStep)>& beforeStep)
        : m_source(source)
        , m_target(target)
        , m_beforeStep(beforeStep)
    {
    }

    PhotoPlacement replace()
    {
        // A name that is free at the look may be taken before the move; then it is looked at
        // again as a taken one.
        if (!vt::PathExists(m_target)) {
            const auto free = moveToFreeName(m_target, Result::Moved);
            if (free)
                return *free;
        }
        if (!vt::IsRegularFile(m_target))
            return failed(notAFileCause(m_target));
        int error = 0;
        switch (vt::CompareFileBytes(m_source, m_target, &error)) {
        case vt::Sameness::Same:
            return dropResend(m_target);
        case vt::Sameness::Unreadable:
            return failed(causeOf(error));
        case vt::Sameness::Different:
            break;
        }

        QString kept;
        if (const QString cause = keepOlder(kept); !cause.isEmpty())
            return failed(cause);

        step(PlacementStep::SwapIn);
        error = vt::RenameReplacing(m_source, m_target);
        if (error == 0)
            return placed(Result::Replaced, m_target, kept);
        if (error != EXDEV)
            return unkeep(kept, causeOf(error));

        // Another file system: copied in beside the name, then swapped in whole.
        const QString incoming = vt::IncomingPathFor(m_target);
        vt::DeleteFileAt(incoming); // left by a station killed during a copy
        step(PlacementStep::CopyIn);
        error = vt::CopyFileNoReplace(m_source, incoming);
        if (error != 0)
            return unkeep(kept, causeOf(error));
        step(PlacementStep::SwapInCopy);
        error = vt::RenameReplacing(incoming, m_target);
        if (error != 0) {
            vt::DeleteFileAt(incoming);
            return unkeep(kept, causeOf(error));
        }
        step(PlacementStep::RemoveSource);
        vt::DeleteFileAt(m_source);
        return placed(Result::Replaced, m_target, kept);
    }

    PhotoPlacement keepBoth()
    {
        const QFileInfo info(m_target);
        const QString folder = info.path() + QLatin1Char('/');
        for (int number = 1; number <= kMaxNumber; ++number) {
            const QString candidate
                = number == 1 ? m_target : folder + NumberedPhotoName(info.fileName(), number);
            if (!vt::PathExists(candidate)) {
                const auto free
                    = moveToFreeName(candidate, number == 1 ? Result::Moved : Result::KeptBoth);
                if (free)
                    return *free;
            }
            int error = 0;
            if (vt::IsRegularFile(candidate)
                && vt::CompareFileBytes(m_source, candidate, &error) == vt::Sameness::Same)
                return dropResend(candidate);
        }
        return failed(QStringLiteral("no free name up to %1")
                          .arg(NumberedPhotoName(info.fileName(), kMaxNumber)));
    }

private:
    void step(PlacementStep s) const
    {
        if (m_beforeStep)
            m_beforeStep(s);
    }

    // Empty when the name was taken meanwhile.
    std::optional<PhotoPlacement> moveToFreeName(const QString& path, Result result)
    {
        step(PlacementStep::MoveToFreeName);
        int error = 0;
        switch (vt::MoveFileNoReplace(m_source, path, &error)) {
        case vt::MoveOutcome::Moved:
            // The new name must be on disk before the client is told the photo is saved.
            if (!vt::SyncFolderOf(path))
                return failed(causeOf(errno));
            return placed(result, path);
        case vt::MoveOutcome::TargetExists:
            return std::nullopt;
        case vt::MoveOutcome::Failed:
            break;
        }
        return failed(causeOf(error));
    }

    PhotoPlacement dropResend(const QString& savedAt)
    {
        step(PlacementStep::DropResend);
        vt::DeleteFileAt(m_source);
        return placed(Result::Resend, savedAt);
    }

    // Gives the older photo its name in "replaced/" beside its place in the save folder. Empty,
    // or the cause.
    QString keepOlder(QString& kept)
    {
        const QString folder = ReplacedFolder();
        if (!vt::CreateFolder(folder))
            return folder + QStringLiteral(": ") + causeOf(errno);
        const QString name = KeptPhotoName(QFileInfo(m_target).fileName(), vt::CurrentLocalTime());
        step(PlacementStep::KeepOlder);
        for (int number = 1; number <= kMaxNumber; ++number) {
            kept = folder + QLatin1Char('/')
                + (number == 1 ? name : NumberedPhotoName(name, number));
            const int error = vt::KeepCopyNoReplace(m_target, kept);
            if (error == 0)
                return QString();
            if (error != EEXIST)
                return kept + QStringLiteral(": ") + causeOf(error);
        }
        return folder + QStringLiteral(": no free name for ") + name;
    }

    // The newer photo could not take the name: the older one stays there, its second name goes.
    PhotoPlacement unkeep(const QString& kept, const QString& cause)
    {
        vt::DeleteFileAt(kept);
        vt::SyncFolderOf(kept);
        return failed(cause);
    }

    const QString m_source;
    const QString m_target;
    const std::function<void(PlacementStep)>& m_beforeStep;
};

// The suffix goes before the extension, so the file still opens as what it is.
QString withSuffix(const QString& name, const QString& suffix)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString ReplacedFolder()
{
    return QDir::current().absoluteFilePath(QStringLiteral("replaced"));
}

QString KeptPhotoName(const QString& name, const vt::LocalDateTime& when)
{
    const QString stamp = QStringLiteral("%1%2%3-%4%5%6-%7")
                              .arg(when.year, 4, 10, QLatin1Char('0'))
                              .arg(twoDigits(when.month), twoDigits(when.day), twoDigits(when.hour),
                                  twoDigits(when.minute), twoDigits(when.second))
                              .arg(when.millisecond, 3, 10, QLatin1Char('0'));
    return withSuffix(name, QLatin1Char('_') + stamp);
}

QString NumberedPhotoName(const QString& name, int number)
{
    return withSuffix(name, QLatin1Char('_') + QString::number(number));
}

PhotoPlacement PlaceReceivedPhoto(const QString& source, const QString& target, SameNameMode mode,
    const std::function<void(PlacementStep)>& beforeStep)
{
    CPlacer placer(source, target, beforeStep);
    return mode == SameNameMode::KeepBoth ? placer.keepBoth() : placer.replace();
}
