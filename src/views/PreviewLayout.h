#pragma once

#include <QRect>
#include <QString>

// The rectangle, in the frame's own coordinates (frame line included), into which a photo of
// photoW by photoH pixels is stretched in a frame of frameW by frameH pixels: the photo's
// proportions in steps of about 10.6 pixels, at least 10 pixels of margin on the side that
// decides the scale, centred. Photos of 10 pixels or less in a direction, which that rule
// cannot place, are fitted by their exact proportions with the same margin. Empty when the
// frame or the photo has no room or no size. Safe from any thread.
QRect FitPreview(int frameW, int frameH, int photoW, int photoH);

// The picture-information text: seven lines, each with one space before and after its text,
// the last a single space. bitsPerPixel is printed with two decimals. Safe from any thread.
QString FormatPictureInfo(
    const QString& name, int width, int height, double bitsPerPixel, const QString& path);

// Average compressed size of the photo file in bits per pixel; 0 for a picture without pixels.
double CompressedBitsPerPixel(qint64 fileBytes, int width, int height);
