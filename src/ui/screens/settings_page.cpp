/*
 * Lays out a settings page: a heading, a grid form below it, and whatever is added under the form.
 * rows_ is the next free grid row, so rows appear in the order of the calls, and widgets handed in
 * become children of the page. The scale is read once in the constructor; a page does not follow a
 * later change and has to be built anew.
 */
#include "settings_page.h"

#include "screen_style.h"
#include "ui_bridge.h"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace parlomi {

namespace {
// Widths before scaling; they pass through scale_.px() at each use.
constexpr double kLabelWidth = 210;
constexpr double kControlWidth = 320;
}  // namespace

QLabel* make_label(const QString& text, const char* role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    set_role(label, role);
    return label;
}

void show_hint(QLabel* hint, const QString& text) {
    hint->setText(text);
    // The label needs a parent by now, because showing a parentless widget opens it as a window of
    // its own.
    hint->setVisible(!text.isEmpty());
}

SettingsPage::SettingsPage(UIBridge* bridge, const QString& title, QWidget* parent)
    : QWidget(parent), bridge_(bridge), scale_(ScreenScale::of(*bridge)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(scale_.px(4), 0, scale_.px(14), scale_.px(10));
    layout_->setSpacing(scale_.px(12));
    auto* heading = make_label(title, "title", this);
    heading->setObjectName(QStringLiteral("pageTitle"));
    layout_->addWidget(heading);
    form_ = new QGridLayout;
    form_->setHorizontalSpacing(scale_.px(12));
    form_->setVerticalSpacing(scale_.px(4));
    form_->setColumnMinimumWidth(0, scale_.px(kLabelWidth));
    form_->setColumnMinimumWidth(1, scale_.px(kControlWidth));
    form_->setColumnStretch(2, 1);  // the room left over stays right of the controls
    layout_->addLayout(form_);
}

// Takes three grid rows: control, hint, and a small spacer. The first call fills rows 0 to 2, and
// the next control goes into row 3.
QLabel* SettingsPage::add_row(const QString& label, QWidget* control, const QString& hint) {
    auto* caption = make_label(label, "caption", this);
    caption->setMinimumHeight(scale_.px(34));
    caption->setFixedWidth(scale_.px(kLabelWidth));
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Lets a mnemonic in the caption move the focus to the control.
    caption->setBuddy(control);
    form_->addWidget(caption, rows_, 0, Qt::AlignLeft | Qt::AlignTop);
    control->setParent(this);
    // A control whose maximum height is below the usual row height keeps its own: one limited to
    // 24 gets a minimum of 24, not 30.
    control->setMinimumHeight(std::min(control->maximumHeight(), scale_.px(30)));
    // Controls that are not drawn to any width keep their own; fields take the column.
    const bool fixed = control->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ||
                       control->minimumWidth() == control->maximumWidth();
    if (!fixed) {
        control->setMaximumWidth(scale_.px(kControlWidth));
    }
    // Naming a horizontal alignment stops the grid from stretching the control; with only the
    // vertical one, a field fills its column.
    form_->addWidget(control, rows_, 1,
                     fixed ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignVCenter);
    ++rows_;
    auto* hint_label = make_label(hint, "hint", this);
    hint_label->setMaximumWidth(scale_.px(kControlWidth + 80));
    hint_label->setVisible(!hint.isEmpty());
    form_->addWidget(hint_label, rows_, 1);
    ++rows_;
    form_->addItem(new QSpacerItem(0, scale_.px(6)), rows_++, 0);
    return hint_label;
}

void SettingsPage::add_wide(QWidget* widget) {
    widget->setParent(this);
    // Spans the elastic third column as well, so the widget can grow past the right edge of the
    // controls.
    form_->addWidget(widget, rows_++, 0, 1, 3);
}

void SettingsPage::add_below(QWidget* widget, int stretch) {
    widget->setParent(this);
    // Goes into the outer layout, after the form, so it always sits under the rows, even those
    // added later.
    layout_->addWidget(widget, stretch);
}

void SettingsPage::add_stretch() {
    layout_->addStretch(1);
}

}  // namespace parlomi
