#include "views/PreviewLayout.h"

#include <algorithm>

namespace {

// One scaling step: k in single precision, each product truncated toward zero.
void scaleBy(float k, int& a, int& b)
{
    b = int(float(b) * k);
    a = int(float(a) * k);
}

// Millimetres at 96 dots per inch, in units of 40: the reduction that the fit works on.
int reduce(int pixels)
{
    return int(double(pixels) * 96 / 25.4) / 40;
}

QRect fitByExactProportions(int frameW, int frameH, int photoW, int photoH)
{
    const double k = std::min(double(frameW - 20) / photoW, double(frameH - 20) / photoH);
    const int a = int(photoW * k);
    const int b = int(photoH * k);
    if (a <= 0 || b <= 0)
        return {};
    return QRect((frameW - a) / 2, (frameH - b) / 2, a, b);
}

} // namespace

QRect FitPreview(int frameW, int frameH, int photoW, int photoH)
{
    if (frameW <= 20 || frameH <= 20 || photoW <= 0 || photoH <= 0)
        return {};
    int a = reduce(photoW);
    int b = reduce(photoH);
    if (a <= 0 || b <= 0)
        return fitByExactProportions(frameW, frameH, photoW, photoH);

    const float W = float(frameW);
    const float H = float(frameH);
    bool scaledUpright = false;
    if (a < b) {
        scaleBy((H - 20) / float(b), a, b);
        scaledUpright = true;
    }
    if (a == b) {
        if (frameH > frameW)
            scaleBy((W - 20) / float(a), a, b);
        else
            scaleBy((H - 20) / float(b), a, b);
    } else if (!scaledUpright) {
        scaleBy((W - 20) / float(a), a, b);
    }
    // An upright scaling can leave the photo too wide for a narrow frame, a wide one too high
    // for a flat frame.
    if (a > frameW)
        scaleBy((W - 20) / float(a), a, b);
    if (b > frameH)
        scaleBy((H - 20) / float(b), a, b);
    if (a <= 0 || b <= 0)
        return {};
    return QRect((frameW - a) / 2, (frameH - b) / 2, a, b);
}

QString FormatPictureInfo(
    const QString& name, int width, int height, double bitsPerPixel, const QString& path)
{
    // One pass over the pattern, so a name or path holding "%1" is shown as it is.
    return QStringLiteral(" - PictureInfo -  \n Name: %1 \n Width: %2 px \n Height: %3 px \n Bits: "
                          "%4 \n Path: %5 \n %6")
        .arg(name, QString::number(width), QString::number(height),
            QString::asprintf("%0.2f", bitsPerPixel), path, QString());
}

double CompressedBitsPerPixel(qint64 fileBytes, int width, int height)
{
    if (width <= 0 || height <= 0 || fileBytes < 0)
        return 0;
    return double(fileBytes) * 8 / (double(width) * double(height));
}
