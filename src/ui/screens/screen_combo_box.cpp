/*
 * Lets the style draw the combo box first, then paints a chevron over it, centred on the style's
 * arrow area and sized from the widget's height.
 */
#include "screen_combo_box.h"

#include "theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace parlomi {

ScreenComboBox::ScreenComboBox(QWidget* parent) : QComboBox(parent) {
    // StrongFocus takes Tab and clicks but not the wheel, so scrolling over the box does not give
    // it the focus.
    setFocusPolicy(Qt::StrongFocus);
}

void ScreenComboBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRectF arrow =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    // A height of 32 gives 4, so a chevron 8 wide and 4 high.
    const qreal half = std::max<qreal>(3.0, height() / 8.0);
    const QPointF c(arrow.center().x(), height() / 2.0);
    QPainterPath chevron;
    chevron.moveTo(c.x() - half, c.y() - half / 2);
    chevron.lineTo(c.x(), c.y() + half / 2);
    chevron.lineTo(c.x() + half, c.y() - half / 2);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(Theme::TEXT_SECONDARY), std::max<qreal>(1.5, height() / 18.0),
                        Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
}

}  // namespace parlomi
