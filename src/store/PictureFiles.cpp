// Placeholder; replaced by the real picture checks.
#include "store/PictureFiles.h"

bool IsJpegPath(const QString& path) { return path.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive); }
void ConfigurePictureDecoding() { }
QImage LoadPicture(const QString& path, const QSize&) { return QImage(path); }
bool IsReadablePicture(const QString& path) { return !LoadPicture(path).isNull(); }
