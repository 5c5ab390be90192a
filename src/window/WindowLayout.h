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
    // "网页控制台": in the strip below the thumbnails that the layout leaves free.
    QRect consoleButton;
};

// The smallest window in which the layout below keeps every control whole: its left column
// then still holds a few client rows, a few failed photos and the picture information.
inline constexpr QSize kMinimumWindowSize { 960, 640 };
// The least height the client list and the failed-photo list get in a short window: the
// heading and two rows.
inline constexpr int kMinimumListHeight = 64;

// The fixed 290-pixel left column (client list, failed-photo list, picture information), the
// preview filling the rest above the thumbnail strip, the progress bar inside the preview's lower
// edge. Where the client area is tall enough for the picture information's infoHeight pixels
// at its fixed place (532 pixels down), the places are the fixed ones; in a shorter area (a
// laptop's 768 lines) the left column ends where the fixed layout ends it, 252 pixels above the
// bottom, the picture information keeps infoHeight and the two lists share the rest in the
// fixed layout's proportions (280 to 162). Sizes that come out negative in a very small window
// are 0. Safe from any thread.
WindowLayout ComputeLayout(QSize client, int infoHeight = 0);
