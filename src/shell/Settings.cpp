// Placeholder; replaced by the real settings store.
#include "shell/Settings.h"

#include <mutex>

// Atomics, so any thread reads and writes the port and receive size without a lock; they start at
// 6000 and 64.
std::atomic<int> g_nPort {6000};
std::atomic<int> g_nRecvSize {64};
namespace {
// Guards g_strSourcePath: the getter builds its return value before the lock is released, so a
// reader never sees a half-assigned path.
std::mutex g_csSourcePath;
QString g_strSourcePath;
}
QString GetSourcePath()
{
    std::lock_guard lock(g_csSourcePath);
    return g_strSourcePath;
}
void SetSourcePath(const QString& path)
{
    std::lock_guard lock(g_csSourcePath);
    g_strSourcePath = path;
}
void WriteSettingsValue(const QString&, const QString&, const QString&) { }
QString ReadSettingsValue(const QString&, const QString&) { return {}; }
void WriteRunMarker(const QString&, const QString&, const QString&) { }
QString ReadRunMarker(const QString&, const QString&) { return QStringLiteral("Error"); }
// Spaces around the number are dropped first: " 42 " gives 42, while text that is not a whole
// decimal number, or does not fit an int, gives 0.
int ConvertSettingNumber(const QString& text) { return text.trimmed().toInt(); }
StartupSettings LoadStartupSettings() { return {}; }
void ApplyPortText(const QString&) { }
void ApplyRateText(const QString&) { }
