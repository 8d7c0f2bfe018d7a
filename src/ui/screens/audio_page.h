#pragma once
// The microphone: which input, the noise gate with the live input level under it (on the
// gate's own scale, so the gate can be set by eye: speech should go past the mark, the room's
// quiet should stay below it), and when a recording stops by itself.
//
// The level is measured while the page is on show: the page asks the bridge for it when shown
// and lets go when hidden (also when its window closes) or destroyed.
//
// The inputs are the microphones by their own names; the list follows microphones that come
// and go while the page is open, and is asked for anew each time the page is shown.

#include "settings_page.h"

namespace parlomi {

class LevelBar;
class SettingCombo;
class SettingSlider;

class AudioPage : public SettingsPage {
    Q_OBJECT

  public:
    AudioPage(UIBridge* bridge, QWidget* parent = nullptr);
    ~AudioPage() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void show_level();

    SettingCombo* device_;
    SettingSlider* gate_;
    LevelBar* level_;
    QLabel* level_hint_;
    bool wants_level_ = false;  // shown, so holding the level
};

}  // namespace parlomi
