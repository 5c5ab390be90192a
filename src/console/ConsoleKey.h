#pragma once

#include <QByteArray>
#include <QString>

// The web console's access key: made once at random, kept in "Config/ConsoleKey.txt" (readable
// by the station's user only) and never written anywhere else.

// "Config/ConsoleKey.txt".
QString ConsoleKeyFileName();

// Random bytes from the system's generator as URL-safe base64 without padding: nbytes 16 give
// 128 bits in 22 characters. Safe from any thread.
QByteArray RandomUrlSafeToken(int nbytes);

// The key in the file, made and stored (mode 0600) when the file is missing or holds no key.
// Empty when no key could be stored: the console then lets nobody in. Station's thread.
QByteArray LoadOrCreateConsoleKey();

// Compares two secrets in a time that depends only on their lengths.
bool SecretsEqual(const QByteArray& a, const QByteArray& b);
