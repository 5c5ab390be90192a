#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

class CDecodedPhoto; // what a window's views decode of a photo; opaque here

// Why a photo did not reach the operator's eyes, as the failed-photo list names it.
enum class PhotoFailure {
    TimedOut, // the transfer watchdog or the session's time limit ended it
    EndedShort, // the client finished it with fewer bytes than it declared
    ConnectionLost, // the session ended in the middle of it
    WriteFailed, // its bytes could not be written into the image folder
    MoveFailed, // it could not be moved into the save folder
    CannotBeShown, // saved, but it does not decode as a picture
};

// The cause as the failed-photo list shows it. Safe from any thread.
inline QString PhotoFailureText(PhotoFailure cause)
{
    switch (cause) {
    case PhotoFailure::TimedOut:
        return QStringLiteral("传输超时");
    case PhotoFailure::EndedShort:
        return QStringLiteral("数据不完整");
    case PhotoFailure::ConnectionLost:
        return QStringLiteral("连接中断");
    case PhotoFailure::WriteFailed:
        return QStringLiteral("写入失败");
    case PhotoFailure::MoveFailed:
        return QStringLiteral("移动失败");
    case PhotoFailure::CannotBeShown:
        return QStringLiteral("无法显示");
    }
    return {};
}

// The drawing that worker threads ask of the window: progress bar, thumbnails, preview, failed
// photos, the write-failure box. Every call is carried out on the window's thread, one at a
// time and in the order made; a single call is atomic, a sequence of calls is not. Calls that
// answer something (the progress range and visibility, the thumbnail count, the write-failure
// box) and the save-folder scan's MakeThumbnail return when done; the received photo's
// thumbnail and preview and the failed-photo rows are drawn later, without the caller waiting.
// The views hold no state of the station's: the client list is the station's (CClientRegistry)
// and its events tell every observer. The window implements it; the window-less station draws
// nothing (CSilentViews); tests use CMemoryViews.
class IStationViews {
public:
    virtual ~IStationViews() = default;

    // The progress bar under the preview. The setters return false when the bar could not be
    // changed.
    virtual bool SetProgressRange(int lower, int upper) = 0;
    virtual bool SetProgressPosition(int position) = 0;
    virtual bool ShowProgress(bool visible) = 0;

    // Thumbnail strip and preview.
    virtual void MakeThumbnail(const QString& path) = 0;
    virtual void ResetThumbnails() = 0;
    virtual void ShowPicture(const QString& path) = 0;
    // Number of thumbnails in the strip (m_nThumbnailCount).
    virtual int ThumbnailCount() = 0;
    // A received photo: decoded once, on the calling thread and never on the window's, then
    // handed to both the thumbnail and the preview ready to draw. Views that draw nothing
    // return null, and a null photo makes the two calls work from the path alone.
    virtual std::shared_ptr<const CDecodedPhoto> DecodePhoto(const QString& /*path*/)
    {
        return nullptr;
    }
    virtual void MakeDecodedThumbnail(
        const QString& path, const std::shared_ptr<const CDecodedPhoto>& /*photo*/)
    {
        MakeThumbnail(path);
    }
    virtual void ShowDecodedPicture(
        const QString& path, const std::shared_ptr<const CDecodedPhoto>& /*photo*/)
    {
        ShowPicture(path);
    }

    // Failed-photo list: the rows of the image-folder scan.
    virtual void AppendFailedRow(const QString& name) = 0;
    virtual void ClearFailedRows() = 0;
    // A photo failed just now: its row (the photo's own name, as the client gave it, and the
    // cause) shows at once and stays through the scans' clearing; the scan does not list the
    // photo's temporary file a second time. A newer failure of the same name replaces the row.
    // The progress bar hides. A photo without a name has nothing to show and is ignored, and so
    // do views that show nothing.
    virtual void ShowFailedPhoto(const QString& /*name*/, PhotoFailure /*cause*/) { }

    // The modal "写入失败的原因是:%d" box of a failed print-request write; returns once the
    // operator has dismissed it.
    virtual void ShowWriteFailure(int cause) = 0;
};

// Views that draw nothing: the window-less station's.
class CSilentViews : public IStationViews {
public:
    bool SetProgressRange(int, int) override { return true; }
    bool SetProgressPosition(int) override { return true; }
    bool ShowProgress(bool) override { return true; }
    void MakeThumbnail(const QString&) override { }
    void ResetThumbnails() override { }
    void ShowPicture(const QString&) override { }
    int ThumbnailCount() override { return 0; }
    void AppendFailedRow(const QString&) override { }
    void ClearFailedRows() override { }
    void ShowWriteFailure(int) override { }
};
