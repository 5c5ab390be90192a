#include "ConsoleKey.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <sys/stat.h>

namespace {

// A key as this file holds it: URL-safe base64 text, at least 22 characters (128 bits).
bool isKeyText(const QByteArray& text)
{
    if (text.size() < 22 || text.size() > 256)
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QString ConsoleKeyFileName()
{
    return QStringLiteral("Config/ConsoleKey.txt");
}

QByteArray RandomUrlSafeToken(int nbytes)
{
    QByteArray bytes(nbytes, Qt::Uninitialized);
    QRandomGenerator* generator = QRandomGenerator::system();
    for (char& c : bytes)
        c = char(generator->bounded(256));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray LoadOrCreateConsoleKey()
{
    const QString fileName = ConsoleKeyFileName();
    QFile existing(fileName);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray text = existing.read(1024).trimmed();
        if (isKeyText(text)) {
            // A copy restored with looser rights is tightened again.
            struct stat info { };
            if (::fstat(existing.handle(), &info) == 0 && (info.st_mode & 0077) != 0)
                ::fchmod(existing.handle(), 0600);
            return text;
        }
    }
    const QByteArray key = RandomUrlSafeToken(24); // 192 bits
    // The temporary file is made unreadable to others before the key goes in; the rename
    // keeps its rights.
    QSaveFile file(fileName);
    bool ok = file.open(QIODevice::WriteOnly);
    ok = ok && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    ok = ok && file.write(key + '\n') == key.size() + 1;
    ok = ok && file.commit();
    return ok ? key : QByteArray();
}

bool SecretsEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
