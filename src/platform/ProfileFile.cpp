// Placeholder; replaced by the real profile reader and writer.
#include "platform/ProfileFile.h"

namespace vt {
QString ReadProfileString(const QString&, const QString&, const QString&, const QString& def) { return def; }
bool WriteProfileString(const QString&, const QString&, const QString&, const QString&) { return false; }
std::mutex& ProfileWriteMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
} // namespace vt
