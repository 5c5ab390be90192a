/*
 * Lists the print request files in addprint/ and reports their count, how many are stuck and the
 * oldest age, listing the oldest requests first. The stuck threshold comes from the console
 * setting unless the caller passes one.
 */
#include "console/PrintQueue.h"

#include "platform/ProfileFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

constexpr int kDefaultStuckMinutes = 5;
constexpr int kMaxStuckMinutes = 24 * 60;
const QLatin1String kExtension(".vantego");

} // namespace

int PrintStuckMinutesSetting()
{
    // Shared with the web console, which flags the same requests as stuck.
    const QString text = vt::ReadProfileString(QStringLiteral("Config/SourcePath.ini"),
        QStringLiteral("Console"), QStringLiteral("PrintStuckMinutes"), QString());
    bool ok = false;
    const int minutes = text.trimmed().toInt(&ok);
    // Text outside 1 to 1440, or text that is not a whole number, falls back to 5.
    return ok && minutes >= 1 && minutes <= kMaxStuckMinutes ? minutes : kDefaultStuckMinutes;
}

PrintQueue ReadPrintQueue(int stuckMinutes, qint64 nowMs)
{
    PrintQueue queue;
    // At least one minute: 5 gives 300 seconds, and 0 or less gives 60.
    const qint64 stuckAfterSeconds = qint64(std::max(stuckMinutes, 1)) * 60;
    // No sorting by Qt: entries come in the folder's order, sorted here by age once.
    const QFileInfoList entries
        = QDir(QStringLiteral("addprint"))
              .entryInfoList(
                  QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& info : entries) {
        // Symbolic links are skipped even when they point to a file, and so are names without the
        // extension.
        if (info.isSymLink() || !info.isFile()
            || !info.fileName().endsWith(kExtension, Qt::CaseInsensitive))
            continue;
        PrintQueueEntry entry;
        // Drops the last eight characters whatever their case, so "Order.VANTEGO" gives "Order".
        entry.name = info.fileName().chopped(kExtension.size());
        entry.modifiedMs = info.lastModified().toMSecsSinceEpoch();
        // Whole seconds, clamped to 0 for a timestamp later than now.
        entry.ageSeconds = std::max<qint64>(0, (nowMs - entry.modifiedMs) / 1000);
        entry.stuck = entry.ageSeconds >= stuckAfterSeconds;
        ++queue.count;
        if (entry.stuck)
            ++queue.stuckCount;
        queue.oldestAgeSeconds = std::max(queue.oldestAgeSeconds, entry.ageSeconds);
        queue.requests.append(entry);
    }
    std::sort(queue.requests.begin(), queue.requests.end(),
        [](const PrintQueueEntry& a, const PrintQueueEntry& b) {
            // Equal modification times are ordered by name, so the listing does not depend on the
            // folder's order.
            return a.modifiedMs != b.modifiedMs ? a.modifiedMs < b.modifiedMs : a.name < b.name;
        });
    // Only the listing is cut; the counts and the oldest age still cover every request.
    if (queue.requests.size() > PrintQueue::kMaxListed)
        queue.requests.resize(PrintQueue::kMaxListed);
    return queue;
}

PrintQueue ReadPrintQueue()
{
    return ReadPrintQueue(PrintStuckMinutesSetting(), QDateTime::currentMSecsSinceEpoch());
}
