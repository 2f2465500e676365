#include "app/windowgeometry.h"

#include <algorithm>

QRect fitToArea(const QRect& saved, const QRect& available, const QSize& minimum)
{
    if (!available.isValid())
        return saved;
    const QSize size = saved.size().boundedTo(available.size()).expandedTo(minimum);
    // A window larger than the area (its minimum forbids less) keeps its top
    // left corner, with the title bar, inside.
    const int x = std::max(available.left(), std::min(saved.x(), available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(saved.y(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}
