#pragma once

#include <QString>
#include <atomic>

// Running values. The window's thread writes them; the server thread reads them.
extern std::atomic<int> g_nPort; // listening port; only the low 16 bits are used
extern std::atomic<int> g_nRecvSize; // receive size of every receive of the server

// The save folder. Set once at start-up (and by tests); read by worker threads.
// Safe from any thread.
QString GetSourcePath();
void SetSourcePath(const QString& path);

// "Config/SourcePath.ini". Reads return at most 99 characters, "" when missing.
void WriteSettingsValue(const QString& section, const QString& key, const QString& value);
QString ReadSettingsValue(const QString& section, const QString& key);

// "Config/LOG/Sys.ini". Reads return at most 99 characters, "Error" when missing.
void WriteRunMarker(const QString& section, const QString& key, const QString& value);
QString ReadRunMarker(const QString& section, const QString& key);

// The station's start and end as the log and the run marker record them: "打开软件" and
// "Start", "关闭软件" and "Close".
void RecordStationStart();
void RecordStationClose();

// The texts read at start-up, for the window's edit boxes.
struct StartupSettings {
    QString portText;
    QString rateText;
    QString sourcePath;
};

// Loads port, rate and save folder into g_nPort, g_nRecvSize and the save folder, the numbers
// read by vt::ParseLeadingInt (0 becomes 6000 and 64) and returns the texts as stored.
StartupSettings LoadStartupSettings();

// The edit boxes' lost-focus logic: store the text as typed, apply its number at once.
void ApplyPortText(const QString& text);
void ApplyRateText(const QString& text);
