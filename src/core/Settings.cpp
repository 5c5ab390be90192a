#include "core/Settings.h"

#include "platform/ProfileFile.h"

#include <limits>
#include <mutex>

std::atomic<int> g_nPort {6000};
std::atomic<int> g_nRecvSize {64};

namespace {

const QString kSettingsFile = QStringLiteral("Config/SourcePath.ini");
const QString kRunMarkerFile = QStringLiteral("Config/LOG/Sys.ini");

// The readers fetch into a buffer of 100 characters, the last one for the terminating zero.
constexpr qsizetype kMaxReadLength = 99;

constexpr int kDefaultPort = 6000;
constexpr int kDefaultRecvSize = 64;

std::mutex g_csSourcePath;
QString g_strSourcePath;

QString readCut(const QString& file, const QString& section, const QString& key,
                const QString& def)
{
    return vt::ReadProfileString(file, section, key, def).left(kMaxReadLength);
}

bool isCSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

} // namespace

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

int ConvertSettingNumber(const QString& text)
{
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    constexpr qint64 kMin = std::numeric_limits<int>::min();

    qsizetype pos = 0;
    while (pos < text.size() && isCSpace(text[pos].unicode()))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    // Accumulates the magnitude, held just past the int range once it gets there.
    qint64 magnitude = 0;
    for (; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos].unicode() - u'0');
        if (magnitude > kMax + 1)
            magnitude = kMax + 1;
    }
    if (negative)
        return int(qMax(-magnitude, kMin));
    return int(qMin(magnitude, kMax));
}

StartupSettings LoadStartupSettings()
{
    StartupSettings settings;
    settings.portText = ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"));
    settings.rateText = ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("byte"));

    const int rate = ConvertSettingNumber(settings.rateText);
    const int port = ConvertSettingNumber(settings.portText);
    g_nRecvSize = rate == 0 ? kDefaultRecvSize : rate;
    g_nPort = port == 0 ? kDefaultPort : port;

    settings.sourcePath = ReadSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"));
    SetSourcePath(settings.sourcePath);
    return settings;
}

void ApplyPortText(const QString& text)
{
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"), text);
    g_nPort = ConvertSettingNumber(text);
}

void ApplyRateText(const QString& text)
{
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("byte"), text);
    g_nRecvSize = ConvertSettingNumber(text);
}
