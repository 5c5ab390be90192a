// An "add_print:" message as the session hands it on: the bytes after the prefix, up to the
// first zero byte, decoded from GBK. The request must end up as at most one file, directly in
// addprint/, holding its text in UTF-16LE and a line feed; nothing else may be written.

#include "FuzzStation.h"
#include "core/MemoryViews.h"
#include "platform/TextCodec.h"
#include "store/PrintRequests.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzStation& station = TheFuzzStation();
    QByteArray raw = QByteArrayLiteral("add_print:")
        + QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const qsizetype zero = raw.indexOf('\0'); zero >= 0)
        raw.truncate(zero);
    const QString message = vt::DecodeClientText(raw);
    HandleAddPrint(message, station.views);

    const QFileInfoList written
        = QDir(QStringLiteral("addprint"))
              .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (written.size() > 1) {
        std::fprintf(stderr, "fuzz: one request wrote %d files\n", int(written.size()));
        std::abort();
    }
    if (written.size() == 1) {
        const QFileInfo& file = written.front();
        const QString text = SplitAddPrint(message).requestText + QLatin1Char('\n');
        if (!file.isFile() || file.isSymLink()
            || !file.fileName().endsWith(QStringLiteral(".vantego"))
            || file.size() != 2 * text.size()) {
            std::fprintf(stderr, "fuzz: request file %s of %lld bytes\n",
                qPrintable(file.fileName()), file.size());
            std::abort();
        }
    }
    ResetFuzzStation();
    return 0;
}
