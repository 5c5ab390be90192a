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

// Loads port, rate and save folder into g_nPort, g_nRecvSize and the save folder, the numbers
// read by vt::ParseLeadingInt (0 becomes 6000 and 64) and returns the texts as stored.
StartupSettings LoadStartupSettings();

// The edit boxes' lost-focus logic: store the text as typed, apply its number at once. A text
// whose number is 0 (empty, no digits, "0") is refused: nothing is stored, the value in force
// stays, and the result is false; as port 0 the listener would take a random port that no
// client knows.
bool ApplyPortText(const QString& text);
bool ApplyRateText(const QString& text);

// What becomes of a photo whose name is already taken in the save folder by a different photo.
// Stored as key "SameName" of section "SourcePath": "keep" for KeepBoth; "replace", anything
// else or nothing for Replace.
enum class SameNameMode {
    Replace, // the newer photo takes the name; the older one is kept in "replaced/"
    KeepBoth, // the newer photo is saved as NAME_2.JPG, NAME_3.JPG, ...
};

// Loaded at start-up with the other settings (and set by tests). Safe from any thread.
SameNameMode GetSameNameMode();
void SetSameNameMode(SameNameMode mode);

SameNameMode SameNameModeFromText(const QString& text);
QString SameNameModeText(SameNameMode mode); // "replace" or "keep"
