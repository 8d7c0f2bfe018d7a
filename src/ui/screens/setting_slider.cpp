/*
 * Maps a real-valued setting onto a slider that counts whole steps, with the value as text beside
 * it. Loading turns the stored number into the nearest step; storing turns the step back into a
 * rounded number. Each move of the slider updates the label and value_shown, and is stored unless
 * loading_ marks it as a load or a drag is to be stored on release.
 */
#include "setting_slider.h"

#include "modern_slider.h"
#include "screen_scale.h"
#include "screen_style.h"
#include "ui_bridge.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace parlomi {

SettingSlider::SettingSlider(UIBridge* bridge, const QString& key, Range range,
                             std::function<QString(double)> format, bool store_on_release,
                             QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      key_(key),
      range_(range),
      format_(std::move(format)),
      store_on_release_(store_on_release),
      slider_(new ModernSlider(Qt::Horizontal, this)),
      value_label_(new QLabel(this)) {
    const ScreenScale scale = ScreenScale::of(*bridge);
    setObjectName(QStringLiteral("row_") + key);
    slider_->setObjectName(QStringLiteral("setting_") + key);
    slider_->set_scale(scale.factor());
    slider_->setFocusPolicy(Qt::StrongFocus);
    // Rounded, since the division may land just below a whole number. A range of 0 to 1 in steps
    // of 0.01 gives 100 steps and a page step of 10.
    const int steps =
        static_cast<int>(std::lround((range_.maximum - range_.minimum) / range_.step));
    slider_->setRange(0, steps);
    slider_->setPageStep(std::max(1, steps / 10));
    slider_->setMinimumHeight(scale.px(28));
    value_label_->setObjectName(QStringLiteral("value_") + key);
    set_role(value_label_, "value");
    value_label_->setMinimumWidth(scale.px(52));
    value_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scale.px(12));
    layout->addWidget(slider_, 1);
    layout->addWidget(value_label_);
    load();

    connect(slider_, &QSlider::valueChanged, this, [this] {
        show_value();
        // During a drag with store_on_release_ the label still follows the handle; the write waits
        // for sliderReleased.
        if (!loading_ && !(store_on_release_ && slider_->isSliderDown())) {
            store();
        }
    });
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        if (store_on_release_) {
            store();
        }
    });
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& changed) {
        // A notice during a drag is skipped, so the handle is not pulled away from the mouse.
        if (changed == key_ && !slider_->isSliderDown()) {
            load();
        }
    });
}

double SettingSlider::value() const {
    const double v = range_.minimum + slider_->value() * range_.step;
    // Removes floating-point residue: step 3 of 0.1 from 0 computes as 0.30000000000000004 and
    // comes out as 0.3 with two decimals.
    const double factor = std::pow(10.0, range_.decimals);
    return std::round(v * factor) / factor;
}

double SettingSlider::position_of(double value) const {
    // Not clamped: a value outside the range gives a result below 0 or above 1. The two ends of
    // the range must differ.
    return (value - range_.minimum) / (range_.maximum - range_.minimum);
}

void SettingSlider::load() {
    bool ok = false;
    double stored = bridge_->getSetting(key_).toDouble(&ok);
    if (!ok || !std::isfinite(stored)) {
        stored = range_.minimum;
    }
    stored = std::clamp(stored, range_.minimum, range_.maximum);
    loading_ = true;
    // A stored 0.256 with minimum 0 and step 0.01 lands on step 26 and shows as 0.26; the setting
    // itself stays as it was.
    slider_->setValue(static_cast<int>(std::lround((stored - range_.minimum) / range_.step)));
    loading_ = false;
    // setValue() sends no signal when the step stays the same, so the label is refreshed here in
    // any case.
    show_value();
}

void SettingSlider::store() {
    bridge_->setSetting(key_, value());
}

void SettingSlider::show_value() {
    value_label_->setText(format_(value()));
    emit value_shown(value());
}

}  // namespace parlomi
