#pragma once

#include <QRect>
#include <QSize>

// Where the six resizable controls of the main window go, in pixels of its client area.
struct WindowLayout {
    QRect clientList;
    QRect preview;
    QRect progress;
    QRect thumbnails;
    QRect failedList;
    QRect pictureInfo;
};

// The fixed 290-pixel left column (client list, failed-photo list, picture information), the
// preview filling the rest above the thumbnail strip, the progress bar inside the preview's lower
// edge. Sizes that come out negative in a very small window are 0. Safe from any thread.
WindowLayout ComputeLayout(QSize client);
