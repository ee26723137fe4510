#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

// Where the pop-ups of the bottom-right corner go: x = W - width - 16 on the
// primary screen's available area, from y = H (just below the visible area)
// up to y = H - height. With several screens the primary one is used.
namespace PopupSlide {

QRect availableArea();
// The position a pop-up of this width starts at (below the visible area).
QPoint startPosition(const QWidget *popup);
// The y it slides up to.
int targetY(const QWidget *popup);

} // namespace PopupSlide
