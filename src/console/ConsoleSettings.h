#pragma once

#include <QString>

// The web console's settings, section "Console" of "Config/SourcePath.ini":
//   Port=6080            the console's TCP port; 0 switches the console off
//   Enabled=1            0 switches the console off as well
//   Certificate=PATH     PEM certificate and PEM private key: HTTPS instead of plain HTTP
//   PrivateKey=PATH
//   PrintStuckMinutes=5  a print request older than this is flagged as stuck
struct ConsoleSettings {
    static constexpr quint16 kDefaultPort = 6080;
    static constexpr int kDefaultStuckMinutes = 5;

    bool enabled = true;
    quint16 port = kDefaultPort;
    QString certificateFile;
    QString privateKeyFile;
    int printStuckMinutes = kDefaultStuckMinutes;

    bool https() const { return !certificateFile.isEmpty() && !privateKeyFile.isEmpty(); }
};

// Reads the section; missing or unreadable values keep their defaults.
ConsoleSettings LoadConsoleSettings();
// Stores the port (0: off), for vantego-headless --http-port.
void StoreConsolePort(quint16 port);
