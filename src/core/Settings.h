#pragma once

#include "platform/GuardedValue.h"

#include <QByteArray>
#include <QString>
#include <atomic>

// What becomes of a photo whose name is already taken in the save folder by a different photo.
// Stored as key "SameName" of section "SourcePath": "keep" for KeepBoth; "replace", anything
// else or nothing for Replace.
enum class SameNameMode {
    Replace, // the newer photo takes the name; the older one is kept in "replaced/"
    KeepBoth, // the newer photo is saved as NAME_2.JPG, NAME_3.JPG, ...
};

SameNameMode SameNameModeFromText(const QString& text);
QString SameNameModeText(SameNameMode mode); // "replace" or "keep"

// The settings in force, part of the station. The operator's boxes and the start-up write
// them; the server thread, the movers and the scanners read them. Safe from any thread.
struct CSettingsInForce {
    std::atomic<int> m_nPort { 6000 }; // listening port; only the low 16 bits are used
    std::atomic<int> m_nRecvSize { 64 }; // receive size of every receive of the server
    // The save folder, as read at start-up; "" when none is set.
    CGuardedValue<QString> m_strSourcePath;
    // The local address to listen on; empty for all addresses.
    CGuardedValue<QByteArray> m_bindAddress;
    // Loaded at start-up with the other settings.
    std::atomic<SameNameMode> m_sameNameMode { SameNameMode::Replace };
};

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

// The texts read at start-up.
struct StartupSettings {
    QString portText; // as stored
    QString rateText; // as stored
    QString sourcePath;
    // What the window's boxes show: the stored text where it gives the value in force, else the
    // number in force (an empty or non-numeric text is replaced at start-up).
    QString portShown;
    QString rateShown;
};

// Loads port, rate and save folder into the settings in force, the numbers read by
// vt::ParseLeadingInt (0 becomes 6000 and 64) and returns the texts as stored.
StartupSettings LoadStartupSettings(CSettingsInForce& settings);

// The edit boxes' lost-focus logic: store the text as typed, apply its number at once. A text
// whose number is 0 (empty, no digits, "0") is refused: nothing is stored, the value in force
// stays, and the result is false; as port 0 the listener would take a random port that no
// client knows.
bool ApplyPortText(CSettingsInForce& settings, const QString& text);
bool ApplyRateText(CSettingsInForce& settings, const QString& text);
