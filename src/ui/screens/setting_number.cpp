/*
 * Shows one stored setting as a whole number in a spin box and stores what the user enters. The
 * constructor sets the range, loads, and only then connects, so the first load writes nothing.
 * Later loads, started by the bridge's change notice for the key, raise loading_ so that the
 * valueChanged they cause is not taken for a user's edit.
 */
#include "setting_number.h"

#include "theme.h"
#include "ui_bridge.h"

#include <QPainter>
#include <QPolygonF>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <cmath>

namespace parlomi {

SettingNumber::SettingNumber(UIBridge* bridge, const QString& key, int minimum, int maximum,
                             int step, QWidget* parent)
    : QSpinBox(parent), bridge_(bridge), key_(key) {
    setObjectName(QStringLiteral("setting_") + key);
    // The range must stand before load(), because setValue() holds a number within the range set
    // at that moment.
    setRange(minimum, maximum);
    setSingleStep(step);
    setKeyboardTracking(false);  // a typed number counts once it is complete
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumWidth(fontMetrics().horizontalAdvance(QString::number(maximum)) * 2 + 60);
    load();
    connect(this, &QSpinBox::valueChanged, this, [this](int value) {
        // valueChanged also fires for setValue(), so without the flag showing a stored 7.9 would
        // overwrite it with 7.
        if (!loading_) {
            bridge_->setSetting(key_, value);
        }
    });
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& changed) {
        if (changed == key_) {
            load();
        }
    });
}

void SettingNumber::paintEvent(QPaintEvent* event) {
    QSpinBox::paintEvent(event);
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Theme::TEXT_SECONDARY));
    for (const auto control : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
        const QRectF r = style()->subControlRect(QStyle::CC_SpinBox, &option, control, this);
        // Half the triangle's base; its height equals this too. A button of 18 by 12 gives 4, so
        // the arrow is 8 wide and 4 high.
        const qreal half = std::min(r.width(), r.height()) / 3.0;
        const QPointF c = r.center();
        // y grows downwards, so -1 puts the tip above the base for the up arrow.
        const qreal dir = control == QStyle::SC_SpinBoxUp ? -1.0 : 1.0;
        painter.drawPolygon(QPolygonF{QPointF(c.x() - half, c.y() - dir * half / 2),
                                      QPointF(c.x() + half, c.y() - dir * half / 2),
                                      QPointF(c.x(), c.y() + dir * half / 2)});
    }
}

void SettingNumber::load() {
    bool ok = false;
    const double stored = bridge_->getSetting(key_).toDouble(&ok);
    loading_ = true;
    // Fractions are cut towards zero, 7.9 to 7 and -7.9 to -7.
    setValue(ok && std::isfinite(stored) ? static_cast<int>(std::trunc(stored)) : minimum());
    loading_ = false;
}

}  // namespace parlomi
