#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Last five characters of the path, from their first "." on (or all five), equal to ".jpg" or
// ".jpeg" without regard to ASCII case.
bool IsJpegPath(const QString& path);

// Sets the decoder's allocation limit so that large camera photos decode. Call once at start.
void ConfigurePictureDecoding();

// How a decoded picture stands: as its pixels are stored, or turned the way the camera was held
// (the orientation tag that photos taken in portrait carry), as photo viewers show it.
enum class PictureOrientation { AsStored, AsTaken };

// Decodes a picture file; the content decides the format, not the name. A JPEG whose data are
// cut short (its segments and scans do not reach an end-of-image marker) does not count as a
// picture. Returns a null image on failure. scaledSize, when valid, decodes straight to that
// size (the size of the result, so with AsTaken that of the turned picture). Safe from any
// thread.
QImage LoadPicture(const QString& path, const QSize& scaledSize = QSize(),
    PictureOrientation orientation = PictureOrientation::AsStored);

// True when the file decodes as a picture (same rules as LoadPicture), without keeping it.
bool IsReadablePicture(const QString& path);
