#include "platform/ProfileFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <vector>

namespace vt {
namespace {

    // A settings or log file is a few kilobytes to a few megabytes; anything far beyond is not a
    // profile file and is not loaded into memory.
    constexpr qint64 kMaxProfileBytes = 64 * 1024 * 1024;

    const char* const kGbkCodec = "GBK";

    bool isProfileSpace(QChar c)
    {
        const char16_t u = c.unicode();
        return u == u' ' || u == u'\t' || u == u'\r' || u == u'\v' || u == u'\f';
    }

    QStringView trimmedView(QStringView text)
    {
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && isProfileSpace(text[begin]))
            ++begin;
        while (end > begin && isProfileSpace(text[end - 1]))
            --end;
        return text.sliced(begin, end - begin);
    }

    bool sameName(QStringView a, QStringView b)
    {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }

    enum class LineKind { Blank, Comment, Section, Key, Other };

    struct Line {
        qsizetype start = 0; // first character of the line
        qsizetype contentEnd = 0; // end of the line without its line break
        qsizetype next = 0; // start of the next line
        LineKind kind = LineKind::Other;
        QStringView name; // section name or key, trimmed
        qsizetype valueStart = 0; // Key: first character after "="
        bool endsWithLf = false;
    };

    std::vector<Line> splitLines(const QString& text)
    {
        std::vector<Line> lines;
        const QStringView all(text);
        qsizetype pos = 0;
        while (pos < all.size()) {
            Line line;
            line.start = pos;
            const qsizetype lf = all.indexOf(u'\n', pos);
            line.endsWithLf = lf >= 0;
            qsizetype end = lf >= 0 ? lf : all.size();
            line.next = lf >= 0 ? lf + 1 : all.size();
            if (end > pos && all[end - 1] == u'\r')
                --end;
            line.contentEnd = end;

            const QStringView content = all.sliced(pos, end - pos);
            const QStringView trimmed = trimmedView(content);
            if (trimmed.isEmpty()) {
                line.kind = LineKind::Blank;
            } else if (trimmed.front() == u';') {
                line.kind = LineKind::Comment;
            } else if (trimmed.front() == u'[' && trimmed.lastIndexOf(u']') > 0) {
                line.kind = LineKind::Section;
                line.name = trimmedView(trimmed.sliced(1, trimmed.lastIndexOf(u']') - 1));
            } else if (const qsizetype eq = content.indexOf(u'='); eq >= 0) {
                line.kind = LineKind::Key;
                line.name = trimmedView(content.first(eq));
                line.valueStart = pos + eq + 1;
            }
            lines.push_back(line);
            pos = line.next;
        }
        return lines;
    }

    struct Location {
        qsizetype section = -1; // index of the first matching section line
        qsizetype lastContent = -1; // last line of that section that is not blank
        qsizetype key = -1; // index of the first matching key line inside it
    };

    Location locate(const std::vector<Line>& lines, QStringView section, QStringView key)
    {
        Location at;
        for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
            const Line& line = lines[size_t(i)];
            if (at.section < 0) {
                if (line.kind == LineKind::Section && sameName(line.name, section))
                    at.section = at.lastContent = i;
                continue;
            }
            if (line.kind == LineKind::Section)
                break;
            if (line.kind != LineKind::Blank)
                at.lastContent = i;
            if (at.key < 0 && line.kind == LineKind::Key && sameName(line.name, key))
                at.key = i;
        }
        return at;
    }

    ProfileEncoding detectEncoding(const QByteArray& bytes)
    {
        if (bytes.startsWith("\xFF\xFE"))
            return ProfileEncoding::Utf16LeBom;
        if (bytes.startsWith("\xEF\xBB\xBF"))
            return ProfileEncoding::Utf8Bom;
        // Text from a Windows installation in code page 936 is almost never valid UTF-8; plain
        // ASCII is both and reads the same either way.
        return bytes.isValidUtf8() ? ProfileEncoding::Utf8 : ProfileEncoding::Gbk;
    }

    QString decode(const QByteArray& bytes, ProfileEncoding encoding)
    {
        switch (encoding) {
        case ProfileEncoding::Utf16LeBom:
            return QStringDecoder(QStringDecoder::Utf16LE)(QByteArrayView(bytes).sliced(2));
        case ProfileEncoding::Utf8Bom:
            return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
        case ProfileEncoding::Utf8:
            return QString::fromUtf8(bytes);
        case ProfileEncoding::Gbk:
            return QStringDecoder(kGbkCodec)(bytes);
        }
        return {};
    }

    QByteArray byteOrderMark(ProfileEncoding encoding)
    {
        switch (encoding) {
        case ProfileEncoding::Utf16LeBom:
            return QByteArrayLiteral("\xFF\xFE");
        case ProfileEncoding::Utf8Bom:
            return QByteArrayLiteral("\xEF\xBB\xBF");
        default:
            return {};
        }
    }

    struct LoadedFile {
        bool exists = false;
        ProfileEncoding encoding = ProfileEncoding::Utf8;
        QString text;
    };

    // False when the file exists but cannot be read (or is far too large to be a profile file).
    bool load(const QString& file, LoadedFile* out)
    {
        QFile f(file);
        if (!f.exists()) {
            *out = {};
            return true;
        }
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxProfileBytes)
            return false;
        // A read sized to the file: QIODevice::read(n) sets aside n bytes before it reads, and
        // every log entry reads its day file first. One byte more shows a file that grew meanwhile.
        const QByteArray bytes = f.read(f.size() + 1);
        if (bytes.size() > kMaxProfileBytes || f.error() != QFileDevice::NoError)
            return false;
        out->exists = true;
        out->encoding = detectEncoding(bytes);
        out->text = decode(bytes, out->encoding);
        return true;
    }

    bool hasLineBreak(QStringView text)
    {
        return text.contains(u'\n') || text.contains(u'\r');
    }

    bool isSectionName(QStringView name)
    {
        return !name.isEmpty() && !hasLineBreak(name);
    }

    bool isKeyName(QStringView name)
    {
        return !name.isEmpty() && !hasLineBreak(name) && !name.contains(u'=')
            && name.front() != u'[' && name.front() != u';';
    }

    QString lineBreakOf(const QString& text)
    {
        return text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    }

    QStringList sectionNames(const std::vector<Line>& lines)
    {
        QStringList sections;
        for (const Line& line : lines) {
            if (line.kind == LineKind::Section)
                sections << line.name.toString();
        }
        return sections;
    }

} // namespace

std::mutex& ProfileWriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool IsProfileValue(const QString& value)
{
    return !hasLineBreak(value);
}

bool EncodeProfileText(const QString& text, ProfileEncoding encoding, QByteArray* out)
{
    switch (encoding) {
    case ProfileEncoding::Utf8:
    case ProfileEncoding::Utf8Bom:
        *out = text.toUtf8();
        return true;
    case ProfileEncoding::Utf16LeBom:
        *out = QStringEncoder(QStringEncoder::Utf16LE)(text);
        return true;
    case ProfileEncoding::Gbk: {
        QStringEncoder encoder(kGbkCodec);
        *out = encoder(text);
        return encoder.isValid() && !encoder.hasError();
    }
    }
    return false;
}

QString ReadProfileString(
    const QString& file, const QString& section, const QString& key, const QString& def)
{
    LoadedFile loaded;
    if (!load(file, &loaded) || !loaded.exists)
        return def;
    const std::vector<Line> lines = splitLines(loaded.text);
    const Location at = locate(lines, trimmedView(section), trimmedView(key));
    if (at.key < 0)
        return def;
    const Line& line = lines[size_t(at.key)];
    return trimmedView(
        QStringView(loaded.text).sliced(line.valueStart, line.contentEnd - line.valueStart))
        .toString();
}

bool ReadProfileLayout(const QString& file, ProfileLayout* layout)
{
    LoadedFile loaded;
    if (!load(file, &loaded) || !loaded.exists)
        return false;
    layout->encoding = loaded.encoding;
    layout->lineBreak = lineBreakOf(loaded.text);
    layout->sections = sectionNames(splitLines(loaded.text));
    layout->endsWithLineBreak = loaded.text.isEmpty() || loaded.text.endsWith(QLatin1Char('\n'));
    return true;
}

bool WriteProfileString(
    const QString& file, const QString& section, const QString& key, const QString& value)
{
    std::lock_guard lock(ProfileWriteMutex());
    return WriteProfileStringHoldingLock(file, section, key, value);
}

bool WriteProfileStringHoldingLock(const QString& file, const QString& section, const QString& key,
    const QString& value, ProfileLayout* layout)
{
    const QString sectionName = trimmedView(section).toString();
    const QString keyName = trimmedView(key).toString();
    if (!isSectionName(sectionName) || !isKeyName(keyName) || !IsProfileValue(value))
        return false;

    LoadedFile loaded;
    if (!load(file, &loaded))
        return false;
    // A read-only file stays as it is; replacing it by rename would get around that.
    if (loaded.exists && !QFileInfo(file).isWritable())
        return false;

    QString text = loaded.text;
    const QString lineBreak = lineBreakOf(text);
    // The lines look into loaded.text, which the edits below leave alone.
    const std::vector<Line> lines = splitLines(loaded.text);
    const Location at = locate(lines, sectionName, keyName);

    QStringList sections = sectionNames(lines);

    if (at.key >= 0) {
        // Keeps the key as spelt in the file and any space between "=" and the old value.
        const Line& line = lines[size_t(at.key)];
        qsizetype from = line.valueStart;
        while (from < line.contentEnd && isProfileSpace(text[from]))
            ++from;
        text.replace(from, line.contentEnd - from, value);
    } else if (at.section >= 0) {
        const Line& last = lines[size_t(at.lastContent)];
        QString added = keyName + QLatin1Char('=') + value + lineBreak;
        if (!last.endsWithLf)
            added.prepend(lineBreak);
        text.insert(last.endsWithLf ? last.next : text.size(), added);
    } else {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += lineBreak;
        text += QLatin1Char('[') + sectionName + QLatin1Char(']') + lineBreak + keyName
            + QLatin1Char('=') + value + lineBreak;
        sections << sectionName;
    }

    ProfileEncoding encoding = loaded.exists ? loaded.encoding : ProfileEncoding::Utf8;
    QByteArray body;
    const bool encoded = EncodeProfileText(text, encoding, &body);
    // GBK bytes can happen to form valid UTF-8 ("模" is C4 A3, UTF-8 for "ģ"); a file whose
    // only other non-ASCII text was the value just replaced would then read back as UTF-8,
    // every Chinese character changed.
    const bool readsAsUtf8 = encoding == ProfileEncoding::Gbk && body.isValidUtf8()
        && std::any_of(body.cbegin(), body.cend(), [](char c) { return (c & 0x80) != 0; });
    if (!encoded || readsAsUtf8) {
        // The text holds characters code page 936 lacks, or its GBK bytes would not read back
        // as GBK. Windows reads a UTF-16 file with a byte-order mark as well, so switch to that
        // rather than lose them.
        encoding = ProfileEncoding::Utf16LeBom;
        EncodeProfileText(text, encoding, &body);
    }

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bom = byteOrderMark(encoding);
    if (out.write(bom) != bom.size() || out.write(body) != body.size()) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;

    if (layout) {
        layout->encoding = encoding;
        layout->lineBreak = lineBreak;
        layout->sections = sections;
        layout->endsWithLineBreak = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
    }
    return true;
}

} // namespace vt
