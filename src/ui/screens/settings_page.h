#pragma once
// The base of the settings window's pages: a title and a two-column form (the row label on the
// left, the control on the right, an optional hint under the control), all sized by the
// interface scale read from the bridge when the page is built.
//
// A page is a plain QWidget built as Page(UIBridge*, QWidget* parent); the settings window puts
// it into a scroll area of its own, so a page may be as tall as it needs.

#include "screen_scale.h"

#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace parlomi {

class UIBridge;

class SettingsPage : public QWidget {
    Q_OBJECT

  public:
    SettingsPage(UIBridge* bridge, const QString& title, QWidget* parent);

    UIBridge* bridge() const { return bridge_; }
    const ScreenScale& scale() const { return scale_; }

  protected:
    // A form row; returns the hint label (hidden while its text is empty), so that a control
    // can put a message there.
    QLabel* add_row(const QString& label, QWidget* control, const QString& hint = {});
    // A widget across both columns of the form.
    void add_wide(QWidget* widget);
    // Below the form: a widget that takes the height left (a list, a text view).
    void add_below(QWidget* widget, int stretch = 1);
    // Ends the page with empty space, for pages without a widget below the form.
    void add_stretch();

  private:
    UIBridge* bridge_;
    ScreenScale scale_;
    QVBoxLayout* layout_;
    QGridLayout* form_;
    int rows_ = 0;
};

// A label in one of the style sheet's roles ("hint", "caption", ...), word-wrapped.
QLabel* make_label(const QString& text, const char* role, QWidget* parent = nullptr);

// Puts `text` into a row's hint label, hidden while the text is empty.
void show_hint(QLabel* hint, const QString& text);

}  // namespace parlomi
