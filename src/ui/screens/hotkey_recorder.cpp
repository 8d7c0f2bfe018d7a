/*
 * Runs a button that switches between idle and armed and turns the key events of the armed state
 * into a hotkey setting. event() routes key presses to keyPressEvent() ahead of Qt's own handling,
 * and the key handlers pass a finished combination to offer(), which refuses it or stores it
 * through the bridge. Every way out goes through disarm(), which only starts a timer; the bridge's
 * hold is given back when that fires. So armed_ and holding_ do not end together.
 */
#include "hotkey_recorder.h"

#include "hotkey_key_names.h"
#include "screen_scale.h"
#include "ui_bridge.h"

#include <QKeyEvent>

namespace parlomi {

HotkeyRecorder::HotkeyRecorder(UIBridge* bridge, const QString& key, const QString& other_key,
                               const QString& other_name, QWidget* parent)
    : GlassButton(QString(), parent),
      bridge_(bridge),
      key_(key),
      other_key_(other_key),
      other_name_(other_name) {
    setObjectName(QStringLiteral("setting_") + key);
    set_scale(ScreenScale::of(*bridge).factor());
    setFocusPolicy(Qt::StrongFocus);
    release_.setSingleShot(true);
    release_.setInterval(kQuietAfterMs);
    connect(&release_, &QTimer::timeout, this, [this] {
        if (!armed_ && holding_) {
            holding_ = false;
            bridge_->setHotkeyRecording(false);
        }
    });
    load();
    connect(this, &QPushButton::clicked, this, [this] { armed_ ? disarm() : arm(); });
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& changed) {
        if (changed == key_ && !armed_) {
            load();
        }
    });
}

HotkeyRecorder::~HotkeyRecorder() {
    // The timer dies with the recorder, so a hold still open here would otherwise never be given
    // back.
    if (holding_) {
        bridge_->setHotkeyRecording(false);
    }
}

void HotkeyRecorder::load() {
    const QVariant stored = bridge_->getSetting(key_);
    sequence_ = stored.isNull() ? QString() : stored.toString();
    show_text();
}

void HotkeyRecorder::show_text() {
    setText(armed_ ? tr("Press keys\u2026") : bridge_->formatHotkey(sequence_));
}

void HotkeyRecorder::set_message(const QString& message) {
    if (message != message_) {
        message_ = message;
        emit message_changed(message_);
    }
}

void HotkeyRecorder::arm() {
    armed_ = true;
    held_ = Qt::NoModifier;
    setFocus(Qt::OtherFocusReason);
    // Arming again within the quiet period cancels the pending release, and the hold simply
    // carries on.
    release_.stop();
    holding_ = true;
    bridge_->setHotkeyRecording(true);
    set_message(tr("Press the new key combination, Escape to cancel."));
    show_text();
}

void HotkeyRecorder::disarm() {
    // focusOutEvent() calls this even when idle; without the check, each loss of focus would
    // restart the timer.
    if (!armed_) {
        return;
    }
    armed_ = false;
    held_ = Qt::NoModifier;
    release_.start();
    show_text();
}

void HotkeyRecorder::offer(const QString& combination) {
    held_ = Qt::NoModifier;
    const QVariant other = bridge_->getSetting(other_key_);
    if (!other.isNull() && same_hotkey(combination, other.toString())) {
        set_message(tr("%1 is already the %2. Press another combination, Escape to cancel.")
                        .arg(bridge_->formatHotkey(combination), other_name_));
        return;
    }
    // The order matters: disarm() shows sequence_, so it is set first, and the setting is written
    // last, when armed_ is already false and settingChanged for this key is no longer ignored.
    sequence_ = combination;
    set_message(QString());
    disarm();
    bridge_->setSetting(key_, sequence_);
}

bool HotkeyRecorder::event(QEvent* event) {
    if (armed_) {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // every key is the recorder's while it is armed
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            keyPressEvent(static_cast<QKeyEvent*>(event));  // Tab included
            return true;
        }
    }
    return GlassButton::event(event);
}

void HotkeyRecorder::keyPressEvent(QKeyEvent* event) {
    if (!armed_) {
        GlassButton::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat()) {
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        set_message(QString());
        disarm();
        return;
    }
    if (const auto modifier = hotkey_modifier_of(key); modifier != Qt::NoModifier) {
        // On some platforms the modifiers of a press do not yet include the key being pressed, so
        // its own bit is added.
        held_ |= modifier | event->modifiers();
        return;  // waits for the key that completes the combination
    }
    const QString name = hotkey_key_name(key);
    if (name.isEmpty()) {
        set_message(tr("That key cannot be used as a hotkey."));
        return;
    }
    QStringList parts = hotkey_modifier_names(event->modifiers());
    parts << name;
    offer(parts.join(QLatin1Char('+')));
}

void HotkeyRecorder::keyReleaseEvent(QKeyEvent* event) {
    if (!armed_) {
        GlassButton::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || hotkey_modifier_of(event->key()) == Qt::NoModifier) {
        return;
    }
    // The first modifier let go decides: with Ctrl and Shift held, releasing either offers
    // "ctrl+shift". held_ is then empty, so the second release offers nothing. A single modifier
    // is dropped, and offer() clears held_ so that modifiers let go after a refused combination do
    // not count as a new one.
    const QStringList parts = hotkey_modifier_names(held_);
    held_ = Qt::NoModifier;
    if (parts.size() >= 2) {
        offer(parts.join(QLatin1Char('+')));
    }
}

void HotkeyRecorder::focusOutEvent(QFocusEvent* event) {
    set_message(QString());
    disarm();
    GlassButton::focusOutEvent(event);
}

}  // namespace parlomi
