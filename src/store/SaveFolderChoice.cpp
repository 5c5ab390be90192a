#include "store/SaveFolderChoice.h"

bool IsInternalFolderPath(const QString& path)
{
    static const char* const kInternalNames[]
        = { "Config", "Pic_P", "Pic_B", "Pic_R", "Pic_S", "Pic_T" };
    for (const char* name : kInternalNames) {
        if (path.indexOf(QLatin1String(name), 0, Qt::CaseSensitive) > 0)
            return true;
    }
    return false;
}
