#include "window/WindowLayout.h"

#include <algorithm>

namespace {

QRect place(int x, int y, int width, int height)
{
    return QRect(x, y, std::max(width, 0), std::max(height, 0));
}

} // namespace

WindowLayout ComputeLayout(QSize client)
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
    return layout;
}
