#pragma once

#include <QFrame>
#include <QImage>
#include <QRect>
#include <mutex>

// The preview frame: a black frame line on white, with the photo stretched into the rectangle
// that FitPreview gives for the frame's current size. Every paint draws the white inside and
// the photo together, so nothing of an earlier photo can stay on screen. The photo normally
// arrives already scaled to that rectangle, so a paint is one copy; for another size it is
// rescaled once and kept for that size. Window's thread only, except sizeForWorkers().
class CPreviewFrame : public QFrame {
    Q_OBJECT
public:
    explicit CPreviewFrame(QWidget* parent = nullptr);

    // Shows image as a photo of photoSize pixels (image is usually a copy scaled for this
    // frame; the fit uses photoSize), in place of whatever was shown.
    void drawPhoto(const QImage& image, const QSize& photoSize);
    // Wipes the frame: nothing but the frame line and the white inside.
    void clearDrawing();

    // Where the photo is drawn at the current size; empty when nothing is drawn.
    QRect photoRect() const;
    // The frame's size, for a worker thread that fits a photo to it. Safe from any thread.
    QSize sizeForWorkers() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateScaledImage();

    QImage m_image;
    QSize m_photoSize;
    QSize m_scaledFor; // frame size that m_scaled and m_rect belong to
    QImage m_scaled; // m_image rescaled for m_rect; null when m_image already has its size
    QRect m_rect;

    mutable std::mutex m_sizeMutex;
    QSize m_sizeForWorkers; // guarded by m_sizeMutex
};
