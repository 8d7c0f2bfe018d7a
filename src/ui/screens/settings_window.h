#pragma once
// The settings window: a frameless glass card with a title row (brand, title, close button), a
// sidebar with one button per page of the page registry and the application's resource
// figures, and the pages, each in a scroll area of its own. Every control stores its setting
// through the bridge the moment the user changes it; there is no save step.
//
// The window fits the available area of its screen at every interface scale (the pages scroll
// where they are taller). A new scale rebuilds the window's content once the event that set it
// has been handled, keeping the page on show and the control that had the focus. Escape or the
// close button hides the window.

#include "frameless_window.h"

#include <QPointer>
#include <QString>

class QButtonGroup;
class QLabel;
class QScreen;
class QStackedWidget;

namespace parlomi {

class ModernFrame;
class UIBridge;

class SettingsWindow : public FramelessWindow {
    Q_OBJECT

  public:
    // `bridge` must outlive the window.
    explicit SettingsWindow(UIBridge* bridge, QWidget* parent = nullptr);

    // Shows the page `name`; false (and no change) for a name the registry does not know.
    bool show_page(const QString& name);
    QString current_page() const;
    // The page `name`, null when unknown.
    QWidget* page(const QString& name) const;

    // Builds the content again, so every control reads its setting afresh.
    void reload();
    // Sizes and places the window within the available area of `screen` (its own screen when
    // null).
    void fit_to_screen(QScreen* screen = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    void rebuild_soon();
    void show_resources();

    UIBridge* bridge_;
    QPointer<ModernFrame> card_;
    QStackedWidget* stack_ = nullptr;
    QButtonGroup* sections_ = nullptr;
    QLabel* resources_ = nullptr;
    QString current_ = QStringLiteral("home");
    bool rebuild_pending_ = false;
};

}  // namespace parlomi
