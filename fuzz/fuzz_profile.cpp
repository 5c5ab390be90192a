// Profile files: any bytes as a file, read in every encoding the reader accepts, then one key
// written and read back. The input is a header line "SECTION\x1fKEY\x1fVALUE\x1fOTHERKEY\n"
// (UTF-8) followed by the file's bytes.
//
// Checked besides the sanitizers' findings: a write that succeeds reads back as the value
// (without the white space around it, which is not part of a value), and leaves the value of
// another key of the same section as it was.

#include "FuzzStation.h"
#include "platform/ProfileFile.h"

#include <QByteArray>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The white space the reader trims around names and values.
QString profileTrimmed(const QString& text)
{
    auto space
        = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && space(text[begin]))
        ++begin;
    while (end > begin && space(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

[[noreturn]] void fail(const char* what, const QString& expected, const QString& found)
{
    std::fprintf(stderr, "fuzz: %s: expected \"%s\", found \"%s\"\n", what,
        expected.toUtf8().toHex(' ').constData(), found.toUtf8().toHex(' ').constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TheFuzzStation();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype headerEnd = input.indexOf('\n');
    if (headerEnd < 0)
        return 0;
    const QList<QByteArray> fields = input.first(headerEnd).split('\x1f');
    if (fields.size() != 4)
        return 0;
    const QString section = QString::fromUtf8(fields[0]);
    const QString key = QString::fromUtf8(fields[1]);
    const QString value = QString::fromUtf8(fields[2]);
    const QString otherKey = QString::fromUtf8(fields[3]);

    const QString file = QStringLiteral("Config/fuzz.ini");
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        out.write(input.sliced(headerEnd + 1));
    }

    const QString absent = QStringLiteral("\x01absent");
    vt::ReadProfileString(file, section, key, absent);
    vt::ProfileLayout layout;
    vt::ReadProfileLayout(file, &layout);
    const QString otherBefore = vt::ReadProfileString(file, section, otherKey, absent);

    if (vt::WriteProfileString(file, section, key, value)) {
        const QString readBack = vt::ReadProfileString(file, section, key, absent);
        if (readBack != profileTrimmed(value))
            fail("the value written reads back otherwise", profileTrimmed(value), readBack);
        const bool sameKey
            = profileTrimmed(otherKey).compare(profileTrimmed(key), Qt::CaseInsensitive) == 0;
        const QString otherAfter = vt::ReadProfileString(file, section, otherKey, absent);
        if (!sameKey && otherAfter != otherBefore)
            fail("another key of the section changed", otherBefore, otherAfter);
    }
    QFile::remove(file);
    ResetFuzzStation();
    return 0;
}
