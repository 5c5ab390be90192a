#include "core/Settings.h"

#include "core/OperationLog.h"
#include "platform/GuardedValue.h"
#include "platform/ProfileFile.h"
#include "platform/TextRules.h"

std::atomic<int> g_nPort { 6000 };
std::atomic<int> g_nRecvSize { 64 };

namespace {

const QString kSettingsFile = QStringLiteral("Config/SourcePath.ini");
const QString kRunMarkerFile = QStringLiteral("Config/LOG/Sys.ini");

// The readers fetch into a buffer of 100 characters, the last one for the terminating zero.
constexpr qsizetype kMaxReadLength = 99;

constexpr int kDefaultPort = 6000;
constexpr int kDefaultRecvSize = 64;

CGuardedValue<QString> g_strSourcePath;

QString readCut(const QString& file, const QString& section, const QString& key, const QString& def)
{
    return vt::ReadProfileString(file, section, key, def).left(kMaxReadLength);
}

} // namespace

QString GetSourcePath()
{
    return g_strSourcePath.get();
}

void SetSourcePath(const QString& path)
{
    g_strSourcePath.set(path);
}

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

StartupSettings LoadStartupSettings()
{
    StartupSettings settings;
    settings.portText = ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"));
    settings.rateText = ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("byte"));

    const int rate = vt::ParseLeadingInt(settings.rateText);
    const int port = vt::ParseLeadingInt(settings.portText);
    g_nRecvSize = rate == 0 ? kDefaultRecvSize : rate;
    g_nPort = port == 0 ? kDefaultPort : port;

    settings.sourcePath = ReadSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"));
    SetSourcePath(settings.sourcePath);
    return settings;
}

void ApplyPortText(const QString& text)
{
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"), text);
    g_nPort = vt::ParseLeadingInt(text);
}

void ApplyRateText(const QString& text)
{
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("byte"), text);
    g_nRecvSize = vt::ParseLeadingInt(text);
}
