#pragma once
// The style sheet of the widget screens (labels, fields, lists, scroll bars, the sidebar), at
// a scale. Every rule has a selector, so no declaration reaches a widget it was not meant for,
// and every control that takes the keyboard focus shows it with a ring in the focus colour.
//
// Widgets pick a look with the dynamic property "role": on labels "title", "hint", "caption",
// "value", "error", "good", "brand"; on push buttons "section" (the sidebar's page buttons).

#include "screen_scale.h"

#include <QString>

class QWidget;

namespace parlomi {

QString screen_style_sheet(const ScreenScale& scale);

// Sets the "role" property and lets the style sheet apply it again.
void set_role(QWidget* widget, const char* role);

// The window card's rule: the glass card, for the card named `object_name` only.
QString card_style_sheet(const QString& object_name, int radius);

}  // namespace parlomi
