/*
 * Holds text rules shared across the program: whether a name contains a path separator, and
 * reading a leading decimal int the way the C library does, clamped to the int range.
 */
#include "platform/TextRules.h"

#include <limits>

namespace vt {

namespace {

    // These are the six characters the C locale counts as space; any other Unicode space ends the
    // skip.
    bool isCSpace(char16_t c)
    {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    }

} // namespace

bool HasPathCharacter(const QString& name)
{
    return name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char(':'));
}

int ParseLeadingInt(const QString& text)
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
        // Capping at kMax + 1 stops qint64 overflow on long digit strings. It still lets
        // "-2147483648" reach kMin exactly, while "2147483648" clamps to kMax.
        if (magnitude > kMax + 1)
            magnitude = kMax + 1;
    }
    if (negative)
        return int(qMax(-magnitude, kMin));
    return int(qMin(magnitude, kMax));
}

} // namespace vt
