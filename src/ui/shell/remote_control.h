#pragma once
// What the running instance does with the commands of remote_command.h: each becomes one
// request signal for the dictation cycle. The key-binding pair keeps the key's state, so that a
// desktop that repeats a held key's binding (a --hotkey-down while the key is already down)
// starts nothing twice, and a release without a press does nothing.
//
// UI thread.

#include "remote_command.h"

#include <QObject>

namespace parlomi {

class RemoteControl : public QObject {
    Q_OBJECT

  public:
    explicit RemoteControl(QObject* parent = nullptr) : QObject(parent) {}

    // Whether --hotkey-down/--hotkey-up act (the screens' switch suspends the hotkeys). A
    // release still ends a press that came before the suspension, so a held recording ends.
    void set_hotkey_enabled(bool enabled) { hotkey_enabled_ = enabled; }
    bool key_down() const { return key_down_; }

  public slots:
    void handle(parlomi::RemoteCommand command);

  signals:
    void toggle_requested();
    void start_requested();
    void stop_requested();
    void cancel_requested();
    void hotkey_pressed();
    void hotkey_released();

  private:
    bool key_down_ = false;
    bool hotkey_enabled_ = true;
};

}  // namespace parlomi
