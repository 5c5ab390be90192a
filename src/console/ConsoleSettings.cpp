/*
 * Reads the console's section of the settings into ConsoleSettings, keeping each default when a
 * value is missing or out of range, and writes the port back.
 */
#include "ConsoleSettings.h"

#include "core/Settings.h"

#include <optional>

namespace {

const QString kSection = QStringLiteral("Console");

// A whole number in [low, high], or nothing.
std::optional<int> numberIn(const QString& text, int low, int high)
{
    bool ok = false;
    // Surrounding spaces are ignored; text such as "70000" for Port or "abc" fails, and the
    // default stays.
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

ConsoleSettings LoadConsoleSettings()
{
    ConsoleSettings settings;
    if (const auto port = numberIn(ReadSettingsValue(kSection, QStringLiteral("Port")), 0, 65535))
        settings.port = quint16(*port);
    // Port 0 switches the console off, and Enabled below can only keep it off or turn it off,
    // never back on.
    if (settings.port == 0)
        settings.enabled = false;
    if (const auto enabled = numberIn(ReadSettingsValue(kSection, QStringLiteral("Enabled")), 0, 1))
        settings.enabled = settings.enabled && *enabled == 1;
    // An empty path leaves https() false, so plain HTTP is served.
    settings.certificateFile = ReadSettingsValue(kSection, QStringLiteral("Certificate")).trimmed();
    settings.privateKeyFile = ReadSettingsValue(kSection, QStringLiteral("PrivateKey")).trimmed();
    if (const auto minutes
        = numberIn(ReadSettingsValue(kSection, QStringLiteral("PrintStuckMinutes")), 1, 24 * 60))
        settings.printStuckMinutes = *minutes;
    return settings;
}

void StoreConsolePort(quint16 port)
{
    WriteSettingsValue(kSection, QStringLiteral("Port"), QString::number(port));
}
