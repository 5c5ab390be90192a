/*
 * Computes the rectangles of the main window's controls from the client area's size. It first uses
 * the fixed places. If the picture information at 532 pixels down would be shorter than
 * infoHeight, it repacks the left column from the top instead.
 */
#include "window/WindowLayout.h"

#include <algorithm>

namespace {

QRect place(int x, int y, int width, int height)
{
    return QRect(x, y, std::max(width, 0), std::max(height, 0));
}

constexpr int kColumnTop = 70;
constexpr int kGap = 10;
constexpr int kClientListHeight = 280;
constexpr int kFailedListHeight = 162;

} // namespace

WindowLayout ComputeLayout(QSize client, int infoHeight)
{
    const int L = 0;
    const int T = 0;
    const int R = client.width();
    const int B = client.height();
    WindowLayout layout;
    layout.clientList = place(L + 10, T + 70, 290, 280);
    layout.preview = place(L + 310, T + 70, (R - 10) - (L + 310), (B - 250) - (T + 70));
    layout.progress = place(L + 320, B - 265, R - L - 340, 10);
    layout.thumbnails = place(L + 10, B - 240, R - L - 20, 210);
    layout.failedList = place(L + 10, T + 360, 290, 162);
    layout.pictureInfo = place(L + 10, T + 532, 290, (B - 252) - (T + 532));
    layout.consoleButton = place(L + 10, B - 27, 120, 24);
    // place turns a negative height into 0, so the default infoHeight of 0 always keeps the fixed
    // places.
    if (layout.pictureInfo.height() >= infoHeight)
        return layout;

    // Too short for the fixed places: the column is packed from the top, the information box
    // at its foot.
    const int columnBottom = B - 252;
    // Example: height 768, infoHeight 150 gives columnBottom 516 and lists 276, so clientHeight is
    // 276*280/442 = 174, failedHeight is 102, and the information is at 366 with height 150.
    const int lists = (columnBottom - (T + kColumnTop)) - 2 * kGap - infoHeight;
    int clientHeight = lists * kClientListHeight / (kClientListHeight + kFailedListHeight);
    // Both bounds fall back to lists/2, so the lower bound never exceeds the upper one, which
    // std::clamp requires.
    clientHeight = std::clamp(clientHeight, std::min(kMinimumListHeight, lists / 2),
        std::max(lists - kMinimumListHeight, lists / 2));
    const int failedHeight = lists - clientHeight;
    layout.clientList = place(L + 10, T + kColumnTop, 290, clientHeight);
    layout.failedList = place(L + 10, T + kColumnTop + clientHeight + kGap, 290, failedHeight);
    // failedHeight is negative when lists is, and place has shown it as 0.
    const int infoTop = layout.failedList.top() + std::max(failedHeight, 0) + kGap;
    layout.pictureInfo = place(L + 10, infoTop, 290, columnBottom - infoTop);
    return layout;
}
