/*
 * Shows the stored speed of one model and starts a new measurement through the bridge. The bridge
 * signals connected here lead to refresh(), which works out the text and the button state again
 * from the bridge's current answers, so the row keeps the target but no copy of the result.
 * Progress and errors leave the row separately, through message_changed.
 */
#include "model_speed_row.h"

#include "glass_button.h"
#include "screen_scale.h"
#include "screen_style.h"
#include "settings_schema.h"
#include "ui_bridge.h"

#include <QHBoxLayout>
#include <QLabel>

namespace parlomi {

QString speed_text(double seconds_per_second) {
    const QString per_second =
        QObject::tr("%1 s per second of audio").arg(seconds_per_second, 0, 'f', 2);
    // Zero or less has no real-time factor, so the division below is not reached. 0.42 gives 1 /
    // 0.42, shown as 2.4.
    if (seconds_per_second <= 0.0) {
        return per_second;
    }
    return QObject::tr("%1 (%2\u00d7 real time)")
        .arg(per_second)
        .arg(1.0 / seconds_per_second, 0, 'f', 1);
}

ModelSpeedRow::ModelSpeedRow(UIBridge* bridge, QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      result_(new QLabel(this)),
      measure_(new GlassButton(tr("Measure speed"), this)) {
    const ScreenScale scale = ScreenScale::of(*bridge);
    setObjectName(QStringLiteral("row_speech_benchmark"));
    result_->setObjectName(QStringLiteral("speech_speed"));
    set_role(result_, "value");
    result_->setWordWrap(true);  // a long note takes a second line rather than being cut
    measure_->setObjectName(QStringLiteral("speech_benchmark"));
    measure_->set_scale(scale.factor());
    measure_->setFixedHeight(scale.px(30));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scale.px(12));
    layout->addWidget(measure_, 0, Qt::AlignTop);
    layout->addWidget(result_, 1);

    connect(measure_, &QPushButton::clicked, this, [this] {
        bridge_->benchmarkModel(target_);
        emit message_changed(tr("Transcribing a 3-second clip\u2026"));
        refresh();
    });
    connect(bridge, &UIBridge::benchmarkFinished, this,
            [this](const QString& size, double, const QString& error) {
                // An error for another size is not shown under this one, but the message is still
                // cleared, as it may say that a clip is being transcribed.
                emit message_changed(size == target_ ? error : QString());
                refresh();
            });
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& key) {
        if (key == QLatin1String(setting::kModelSpeedResults)) {
            refresh();
        }
    });
    connect(bridge, &UIBridge::modelStatesChanged, this, &ModelSpeedRow::refresh);
    connect(bridge, &UIBridge::isDownloadingChanged, this, &ModelSpeedRow::refresh);
    refresh();
}

void ModelSpeedRow::set_target(const QString& size) {
    // Setting the same target again keeps the message on show.
    if (size != target_) {
        target_ = size;
        emit message_changed(QString());
        refresh();
    }
}

void ModelSpeedRow::refresh() {
    const QVariant measured =
        bridge_->getSetting(QLatin1String(setting::kModelSpeedResults)).toMap().value(target_);
    // number turns false when the map has no entry for the target, so such a model gets one of the
    // "Not measured yet" texts and not a speed of 0.
    bool number = false;
    const double seconds = measured.toDouble(&number);
    const bool present = !target_.isEmpty() && bridge_->isModelDownloaded(target_);
    result_->setText(bridge_->benchmarkRunning() ? tr("Measuring\u2026")
                     : number && seconds > 0     ? speed_text(seconds)
                     : present                   ? tr("Not measured yet")
                               : tr("Not measured yet; download the model first"));
    measure_->setEnabled(present && !bridge_->benchmarkRunning() && !bridge_->isDownloading());
    measure_->setToolTip(present ? QString() : tr("Download the model first."));
}

}  // namespace parlomi
