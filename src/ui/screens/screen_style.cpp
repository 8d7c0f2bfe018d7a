/*
 * Builds the style sheet text for the screens and ties widgets to its rules. Sizes pass through
 * the given ScreenScale and are written into the text as fixed pixels, so a new scale needs a new
 * sheet. Labels and sidebar buttons pick their look by a "role" property, which set_role() sets; a
 * role with no rule here gets only the general look. Cards have a separate sheet, bound to one
 * object name.
 */
#include "screen_style.h"

#include "style_generator.h"
#include "theme.h"

#include <QStyle>
#include <QWidget>

namespace parlomi {
namespace {

constexpr const char* kText = "#e8eaed";
constexpr const char* kField = "#1e2029";
constexpr const char* kFieldBorder = "#363c48";
constexpr const char* kSelection = "#0b6e7f";
constexpr const char* kError = "#ff5c5c";

}  // namespace

QString screen_style_sheet(const ScreenScale& s) {
    // Returns the digits only; the unit stands in the templates. px(13) at scale 1.5 gives "20".
    const auto px = [&s](double v) { return QString::number(s.px(v)); };
    QString sheet;
    // The base for every widget. The rules below override it where they name a type or a role,
    // since their selectors are more specific. Passing the values to one arg() call fills the
    // markers in a single pass, so a marker can also be used twice.
    sheet += QStringLiteral("QWidget { color: %1; font-size: %2px; }\n").arg(kText, px(13));
    sheet += QStringLiteral("QLabel { background: transparent; border: none; }\n");
    // The role rules match the property's exact text, so a role misspelt in set_role() fails
    // silently.
    sheet += QStringLiteral("QLabel[role=\"title\"] { font-size: %1px; font-weight: 700; }\n")
                 .arg(px(17));
    sheet += QStringLiteral("QLabel[role=\"hint\"] { color: %1; font-size: %2px; }\n")
                 .arg(Theme::TEXT_SECONDARY, px(11));
    sheet += QStringLiteral("QLabel[role=\"caption\"] { color: %1; }\n").arg(kText);
    sheet += QStringLiteral("QLabel[role=\"value\"] { color: %1; }\n").arg(Theme::TEXT_SECONDARY);
    sheet += QStringLiteral("QLabel[role=\"error\"] { color: %1; }\n").arg(kError);
    sheet += QStringLiteral("QLabel[role=\"good\"] { color: %1; }\n").arg(Theme::ACCENT_GREEN);
    sheet += QStringLiteral(
                 "QLabel[role=\"brand\"] { color: %1; font-weight: 900; font-size: %2px;"
                 " letter-spacing: %3px; }\n")
                 .arg(Theme::ACCENT_CYAN, px(15), px(3));
    // Fields.
    sheet += QStringLiteral(
                 "QComboBox, QLineEdit, QAbstractSpinBox { background: %1; color: white;"
                 " border: 1px solid %2; border-radius: %3px; padding: %4px %5px;"
                 " min-height: %6px; selection-background-color: %7; }\n")
                 .arg(kField, kFieldBorder, px(6), px(3), px(8), px(22), kSelection);
    // The :focus selectors are more specific than the plain ones, so this border also wins over
    // the one set for QPlainTextEdit and QListWidget further down.
    sheet += QStringLiteral(
                 "QComboBox:focus, QLineEdit:focus, QAbstractSpinBox:focus,"
                 " QPlainTextEdit:focus, QListWidget:focus { border: %1px solid %2; }\n")
                 .arg(px(2), Theme::FOCUS_RING);
    // The arrows are drawn by the widgets themselves, at the field's size.
    sheet += QStringLiteral(
                 "QComboBox::drop-down { border: none; width: %1px; }\n"
                 "QComboBox::down-arrow { image: none; }\n"
                 "QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { width: %1px;"
                 " border: none; background: transparent; }\n"
                 "QAbstractSpinBox::up-arrow, QAbstractSpinBox::down-arrow { image: none; }\n")
                 .arg(px(24));
    // The drop-down list is an item view inside the combo box, so it needs its own colours besides
    // the field's.
    sheet += QStringLiteral(
                 "QComboBox QAbstractItemView { background: %1; color: white; border: 1px solid %2;"
                 " selection-background-color: %3; outline: none; }\n")
                 .arg(Theme::BG_CARD, kFieldBorder, kSelection);
    // Text views and lists.
    sheet += QStringLiteral(
                 "QPlainTextEdit, QListWidget { background: %1; color: %2; border: 1px solid %3;"
                 " border-radius: %4px; selection-background-color: %5; }\n")
                 .arg(Theme::BG_DARK, kText, kFieldBorder, px(6), kSelection);
    // QScrollArea > QWidget > QWidget reaches the scrolled content: the first QWidget is the
    // viewport, the second the widget inside it. Leaving either opaque would hide the background
    // behind the page.
    sheet += QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget, QStackedWidget"
        " { background: transparent; border: none; }\n");
    // Both directions share the four values: %1 is the bar's thickness, %4 the shortest handle, so
    // that very long content still leaves something to grab. Zero-sized add-line and sub-line
    // remove the arrow buttons at the ends.
    sheet += QStringLiteral(
                 "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }\n"
                 "QScrollBar::handle:vertical { background: %2; border-radius: %3px;"
                 " min-height: %4px; }\n"
                 "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }\n"
                 "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n"
                 "QScrollBar:horizontal { background: transparent; height: %1px; margin: 0; }\n"
                 "QScrollBar::handle:horizontal { background: %2; border-radius: %3px;"
                 " min-width: %4px; }\n")
                 .arg(px(10), kFieldBorder, px(4), px(30));
    // Progress.
    sheet += QStringLiteral(
                 "QProgressBar { background-color: %1; border: none; border-radius: %2px;"
                 " text-align: center; color: transparent; }\n"
                 "QProgressBar::chunk { background-color: %3; border-radius: %2px; }\n")
                 .arg(Theme::BG_DARK, px(2), Theme::ACCENT_CYAN);
    // The sidebar's page buttons.
    sheet += QStringLiteral(
                 "QPushButton[role=\"section\"] { background: transparent; color: %1;"
                 " border: %2px solid transparent; border-radius: %3px; text-align: left;"
                 " padding: %4px %5px; font-size: %6px; font-weight: 600; }\n"
                 "QPushButton[role=\"section\"]:hover { background: rgba(255, 255, 255, 0.06);"
                 " color: white; }\n"
                 "QPushButton[role=\"section\"]:checked { background: rgba(0, 242, 255, 0.12);"
                 " color: %7; }\n"
                 "QPushButton[role=\"section\"]:focus { border: %2px solid %8; }\n")
                 .arg(Theme::TEXT_SECONDARY, px(2), px(8), px(7), px(12), px(13),
                      Theme::ACCENT_CYAN, Theme::FOCUS_RING);
    return sheet;
}

// The style sheet's property selectors are evaluated when a widget is polished, so changing the
// property alone would leave the old look. Unpolishing and polishing again applies the new role at
// once, which lets a label switch between "hint" and "error" while it is on show.
void set_role(QWidget* widget, const char* role) {
    widget->setProperty("role", QString::fromLatin1(role));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The frame must carry the same object name, or the rule matches nothing. Naming it keeps the
// card's look off the frames inside it, and QLabel is a QFrame too. The radius is used as given,
// so a caller that wants it scaled passes it through px() first.
QString card_style_sheet(const QString& object_name, int radius) {
    return QStringLiteral("QFrame#%1 { %2 }")
        .arg(object_name, StyleGenerator::get_glass_card(radius));
}

}  // namespace parlomi
