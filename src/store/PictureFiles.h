#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Last five characters of the path, from their first "." on (or all five), equal to ".jpg" or
// ".jpeg" without regard to ASCII case.
bool IsJpegPath(const QString& path);

// The most pixels a picture may declare in its header and still be decoded: 120 million, a
// fifth above the 100-megapixel cameras (11648 by 8736). A progressive JPEG costs its decoder
// memory for all of its declared pixels, whatever size it is decoded to, so a file of a few
// hundred bytes that declares 60000 by 60000 pixels would cost gigabytes. Beyond the limit a
// file does not count as a picture.
inline constexpr qint64 kMaxPicturePixels = 120'000'000;
// True for a size with more than kMaxPicturePixels pixels (a format that tells no size before
// decoding is left to the decoder's allocation limit). Safe from any thread.
bool DeclaresTooManyPixels(const QSize& size);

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
