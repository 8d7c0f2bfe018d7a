#pragma once
// Records a key combination for a hotkey setting, on a button named "setting_<key>". A click
// (or Space/Enter) arms it; the next key pressed together with any held modifiers is stored in
// the listener's text form ("f8", "ctrl+shift+space"). Two or more modifiers pressed and let go
// without another key make a modifiers-only combination ("ctrl+shift"). Escape, a second click
// or the focus leaving ends it without a change.
//
// A combination that the other hotkey (`other_key`) already uses is refused with a message and
// the recorder stays armed. While armed, the bridge is told (setHotkeyRecording), so the live
// hotkeys stay quiet, and every key goes to the recorder: Tab does not move the focus and no
// shortcut fires. The live hotkeys come back a moment (kQuietAfterMs) after the recorder ends,
// so the key that ended it, still on its way to the hotkey listener, does not fire them.

#include "glass_button.h"

#include <QString>
#include <QTimer>

namespace parlomi {

class UIBridge;

class HotkeyRecorder : public GlassButton {
    Q_OBJECT

  public:
    static constexpr int kQuietAfterMs = 300;

    HotkeyRecorder(UIBridge* bridge, const QString& key, const QString& other_key,
                   const QString& other_name, QWidget* parent = nullptr);
    ~HotkeyRecorder() override;

    bool armed() const { return armed_; }
    QString message() const { return message_; }
    void load();

  signals:
    // The line to show under the recorder (what to do, or why a key was refused); empty when
    // there is nothing to say.
    void message_changed(const QString& message);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void arm();
    void disarm();
    void offer(const QString& combination);
    void set_message(const QString& message);
    void show_text();

    UIBridge* bridge_;
    QString key_;
    QString other_key_;
    QString other_name_;
    QString sequence_;
    QString message_;
    bool armed_ = false;
    // Whether this recorder holds the live hotkeys quiet (told the bridge so).
    bool holding_ = false;
    QTimer release_;
    Qt::KeyboardModifiers held_ = Qt::NoModifier;
};

}  // namespace parlomi
