/*
 * Checks a chosen photo save folder: one function matches its path against the station's internal
 * folder names, the other creates and then removes a uniquely named temporary file there.
 */
#include "store/SaveFolderChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

bool IsInternalFolderPath(const QString& path)
{
    static const char* const kInternalNames[]
        = { "Config", "Pic_P", "Pic_B", "Pic_R", "Pic_S", "Pic_T" };
    for (const char* name : kInternalNames) {
        // A match at position 0 does not count: "Config/a" gives false, "/data/Config" gives true.
        if (path.indexOf(QLatin1String(name), 0, Qt::CaseSensitive) > 0)
            return true;
    }
    return false;
}

QString SaveFolderWriteProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("文件夹不存在");
    if (!info.isDir())
        return QStringLiteral("不是文件夹");
    // A hidden file of its own name, removed at once: nothing a client sent is touched.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vantego-write-check-XXXXXX")));
    if (!probe.open())
        return probe.errorString();
    probe.close();
    // A file that was created but cannot be removed is reported as a problem too.
    if (!probe.remove())
        return probe.errorString();
    return {};
}
