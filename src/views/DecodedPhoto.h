#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

// A photo decoded once, off the window's thread, into what the views show of it: the preview,
// already fitted to the preview frame, and for a received photo its thumbnail too. The window's
// thread only draws it. Shared read-only between threads.
class CDecodedPhoto {
public:
    QImage preview; // the photo as taken, scaled for frameSize; null when it cannot be decoded
    QSize photoSize; // the photo's width and height as taken (the turned size for a portrait)
    QSize frameSize; // the preview frame's size that preview was scaled for
    double bitsPerPixel = 0; // of the photo file, for the picture information
    QImage thumbnail; // 300 by 189, the whole photo fitted in on white; null unless asked for

    bool isNull() const { return preview.isNull(); }
};

// The size to decode a photo of photoSize pixels at, for a frame of frameSize: the rectangle
// that FitPreview gives, or, where that is smaller than a thumbnail (a frame not laid out yet),
// the photo's proportions at thumbnail size at least. Safe from any thread.
QSize PreviewDecodeSize(const QSize& photoSize, const QSize& frameSize);

// Decodes path once, turned as it was taken, straight to PreviewDecodeSize for frameSize; with
// withThumbnail the 300 by 189 thumbnail is scaled from that same decode. Never null; isNull()
// when the file cannot be decoded. Safe from any thread; the slow part of showing a photo.
std::shared_ptr<const CDecodedPhoto> DecodePhoto(
    const QString& path, const QSize& frameSize, bool withThumbnail);

// For tests: observer is called on the decoding thread, with the path, at every decode of a
// photo for the views (DecodePhoto and MakeThumbnailImage). An empty function removes it.
void SetPictureDecodeObserver(std::function<void(const QString& path)> observer);
