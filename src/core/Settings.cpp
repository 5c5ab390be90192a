/*
 * Keeps station settings in "Config/SourcePath.ini" and a start/close marker in
 * "Config/LOG/Sys.ini" through the profile-file helpers. At start-up the port, receive size,
 * source path and same-name mode are read into CSettingsInForce, with defaults for numbers that
 * parse to 0. The Apply functions check the text before writing it, so a rejected value changes
 * neither the file nor the settings in force. Start and close each go both to the operation log
 * and to the marker.
 */
#include "core/Settings.h"

#include "core/OperationLog.h"
#include "platform/GuardedValue.h"
#include "platform/ProfileFile.h"
#include "platform/TextRules.h"

namespace {

const QString kSettingsFile = QStringLiteral("Config/SourcePath.ini");
const QString kRunMarkerFile = QStringLiteral("Config/LOG/Sys.ini");

// The readers fetch into a buffer of 100 characters, the last one for the terminating zero.
constexpr qsizetype kMaxReadLength = 99;

constexpr int kDefaultPort = 6000;
constexpr int kDefaultRecvSize = 64;

QString readCut(const QString& file, const QString& section, const QString& key, const QString& def)
{
    // A longer stored value comes back cut to its first 99 characters, as the buffer-based readers
    // would see it.
    return vt::ReadProfileString(file, section, key, def).left(kMaxReadLength);
}

} // namespace

void WriteSettingsValue(const QString& section, const QString& key, const QString& value)
{
    vt::WriteProfileString(kSettingsFile, section, key, value);
}

QString ReadSettingsValue(const QString& section, const QString& key)
{
    return readCut(kSettingsFile, section, key, QString());
}

void WriteRunMarker(const QString& section, const QString& key, const QString& value)
{
    vt::WriteProfileString(kRunMarkerFile, section, key, value);
}

QString ReadRunMarker(const QString& section, const QString& key)
{
    // The reader is given "Error" as the default here, where settings reads are given an empty
    // string.
    return readCut(kRunMarkerFile, section, key, QStringLiteral("Error"));
}

void RecordStationStart()
{
    WriteOperationLog(QStringLiteral("打开软件"));
    WriteRunMarker(QStringLiteral("System"), QStringLiteral("Action"), QStringLiteral("Start"));
}

void RecordStationClose()
{
    WriteOperationLog(QStringLiteral("关闭软件"));
    WriteRunMarker(QStringLiteral("System"), QStringLiteral("Action"), QStringLiteral("Close"));
}

StartupSettings LoadStartupSettings(CSettingsInForce& in)
{
    StartupSettings settings;
    settings.portText = ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"));
    settings.rateText = ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("byte"));

    const int rate = vt::ParseLeadingInt(settings.rateText);
    const int port = vt::ParseLeadingInt(settings.portText);
    // A port text that parses to 0 runs the station on 6000 and shows "6000"; otherwise the shown
    // text is the file's text as it stands, not the parsed number.
    in.m_nRecvSize = rate == 0 ? kDefaultRecvSize : rate;
    in.m_nPort = port == 0 ? kDefaultPort : port;

    settings.portShown = port == 0 ? QString::number(kDefaultPort) : settings.portText;
    settings.rateShown = rate == 0 ? QString::number(kDefaultRecvSize) : settings.rateText;

    settings.sourcePath = ReadSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"));
    in.m_strSourcePath.set(settings.sourcePath);
    in.m_sameNameMode = SameNameModeFromText(
        ReadSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("SameName")));
    return settings;
}

bool ApplyPortText(CSettingsInForce& settings, const QString& text)
{
    const int port = vt::ParseLeadingInt(text);
    // Zero is refused before anything is written, so the file and m_nPort keep their old values.
    if (port == 0)
        return false;
    // The file gets the text as given, while the settings in force get the parsed number.
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"), text);
    settings.m_nPort = port;
    return true;
}

bool ApplyRateText(CSettingsInForce& settings, const QString& text)
{
    const int rate = vt::ParseLeadingInt(text);
    if (rate == 0)
        return false;
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("byte"), text);
    settings.m_nRecvSize = rate;
    return true;
}

SameNameMode SameNameModeFromText(const QString& text)
{
    // Only "keep", in any case and with surrounding spaces trimmed, gives KeepBoth: " KEEP " does,
    // while every other text, an unset value included, gives Replace.
    return text.trimmed().compare(QLatin1String("keep"), Qt::CaseInsensitive) == 0
        ? SameNameMode::KeepBoth
        : SameNameMode::Replace;
}

QString SameNameModeText(SameNameMode mode)
{
    // Yields the texts that SameNameModeFromText reads back to the same mode.
    return mode == SameNameMode::KeepBoth ? QStringLiteral("keep") : QStringLiteral("replace");
}
