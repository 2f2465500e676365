#pragma once

#include <QRect>
#include <QSize>

// Where a window saved at saved is put inside available (a screen's free area):
// the size is cut to the area, but never below minimum, and the window is moved
// the least that brings it wholly inside. A window saved on a larger screen, or
// at a smaller scale, so opens fully visible rather than mostly off-screen.
QRect fitToArea(const QRect& saved, const QRect& available, const QSize& minimum);
