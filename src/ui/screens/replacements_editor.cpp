/*
 * Edits a working copy of the stored replacement rules, rules_, and writes the whole list back
 * through the bridge on each change. A change goes into rules_ first, then store() sends it; if
 * the bridge refuses, store() loads the stored list again, which undoes the change on screen too.
 * The row widgets know their rule only by its index, so the rows are built anew whenever rules are
 * added, removed or loaded. Edits inside a rule leave the widgets as they are.
 */
#include "replacements_editor.h"

#include "glass_button.h"
#include "modern_switch.h"
#include "screen_style.h"
#include "settings_page.h"
#include "settings_schema.h"
#include "ui_bridge.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlomi {

namespace {

// The keys behind the three switches, in the order of the headers in columns 2 to 4.
constexpr const char* kFlags[] = {"whole_word", "match_case", "enabled"};

QVariantList stored_rules(const UIBridge& bridge) {
    return bridge.getSetting(QLatin1String(setting::kReplacements)).toList();
}

bool flag(const QVariantMap& rule, const char* name) {
    // As the rules are read for use: whole word and on unless set otherwise.
    const QVariant value = rule.value(QLatin1String(name));
    // These defaults match what add() writes into a new rule.
    if (!value.isValid() || value.isNull()) {
        return QLatin1String(name) != QLatin1String("match_case");
    }
    return value.toBool();
}

}  // namespace

QString replacement_field_text(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return shown;
}

QString replacement_from_field(const QString& field) {
    QString text = field;
    // The pattern is two characters, a backslash and an n, and becomes one line break: the four
    // typed characters a\nb end up as three.
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return text;
}

ReplacementsEditor::ReplacementsEditor(UIBridge* bridge, const ScreenScale& scale, QWidget* parent)
    : QWidget(parent), bridge_(bridge), scale_(scale) {
    setObjectName(QStringLiteral("replacementsEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scale.px(8));
    layout->addWidget(make_label(tr("Replacements"), "caption"));
    layout->addWidget(make_label(
        tr("Applied to every transcript just before it is typed. The spoken commands (\u201cnew "
           "line\u201d, \u201ccomma\u201d\u2026) are ready-made rules: switch off those you do not "
           "want. Write \\n for a line break."),
        "hint"));

    auto* add_row = new QHBoxLayout;
    add_row->setSpacing(scale.px(12));
    new_from_ = new QLineEdit;
    new_from_->setObjectName(QStringLiteral("ruleNewFrom"));
    new_from_->setPlaceholderText(tr("Replace (what you say)"));
    new_to_ = new QLineEdit;
    new_to_->setObjectName(QStringLiteral("ruleNewTo"));
    new_to_->setPlaceholderText(tr("With"));
    add_ = new GlassButton(tr("Add rule"));
    add_->setObjectName(QStringLiteral("ruleAdd"));
    add_->set_scale(scale.factor());
    add_->setFixedHeight(scale.px(30));
    add_row->addWidget(new_from_, 1, Qt::AlignTop);
    add_row->addWidget(new_to_, 1, Qt::AlignTop);
    add_row->addWidget(add_, 0, Qt::AlignTop);
    layout->addLayout(add_row);

    message_ = make_label(QString(), "hint");
    message_->setObjectName(QStringLiteral("replacementsMessage"));
    message_->hide();
    layout->addWidget(message_);

    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(scale.px(12));
    grid_->setVerticalSpacing(scale.px(6));
    // What is said is usually longer than what is written for it ("exclamation mark", "!").
    grid_->setColumnStretch(0, 2);
    grid_->setColumnStretch(1, 1);
    const QString headers[] = {tr("Replace"),    tr("With"), tr("Whole word"),
                               tr("Match case"), tr("On"),   QString()};
    for (int column = 0; column < 6; ++column) {
        auto* header = make_label(headers[column], "hint", this);
        header->setWordWrap(false);
        grid_->addWidget(header, 0, column, column >= 2 ? Qt::AlignHCenter : Qt::AlignLeft);
    }
    layout->addLayout(grid_);

    connect(bridge, &UIBridge::settingRefused, this,
            [this](const QString& key, const QString& reason) {
                // store() looks at refusal_ as soon as setSetting() returns, so a reason counts
                // only if this signal arrives during that call.
                if (key == QLatin1String(setting::kReplacements)) {
                    refusal_ = reason;
                }
            });
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& key) {
        // After the editor's own change the stored list normally equals rules_, so the rows stay
        // and the user keeps the focus and cursor. A different list, changed elsewhere, is loaded.
        if (key == QLatin1String(setting::kReplacements) && stored_rules(*bridge_) != rules_) {
            load();
        }
    });
    connect(add_, &QPushButton::clicked, this, &ReplacementsEditor::add);
    connect(new_from_, &QLineEdit::returnPressed, this, &ReplacementsEditor::add);
    connect(new_to_, &QLineEdit::returnPressed, this, &ReplacementsEditor::add);
    load();
}

void ReplacementsEditor::load() {
    rules_ = stored_rules(*bridge_);
    build_rows();
}

void ReplacementsEditor::build_rows() {
    // Later, not now: the click that asked for this may come from a row's own button.
    for (QWidget* widget : row_widgets_) {
        grid_->removeWidget(widget);
        widget->disconnect(this);          // a field that loses the focus now edits no rule
        widget->setObjectName(QString());  // its name is the new row's now
        widget->hide();
        widget->deleteLater();
    }
    row_widgets_.clear();
    QWidget* previous = add_;
    // Grid row 0 holds the headers, so rule 0 goes into grid row 1. The widget is also noted in
    // row_widgets_, which is how the next build finds what to take away.
    const auto place = [&](QWidget* widget, int row, int column, Qt::Alignment align = {}) {
        grid_->addWidget(widget, row + 1, column, align);
        row_widgets_.push_back(widget);
        if (widget->focusPolicy() != Qt::NoFocus) {
            setTabOrder(previous, widget);  // rows made later still follow Add in Tab order
            previous = widget;
        }
    };
    // The handlers below capture the row number, not the rule. Code that changes the number or
    // order of the rules must call build_rows() afterwards, or a row would edit its neighbour's
    // rule.
    for (int row = 0; row < rules_.size(); ++row) {
        const QVariantMap rule = rules_[row].toMap();
        const QString name = QStringLiteral("rule_%1_").arg(row);
        // The handlers keep these pointers after the loop ends, which works because string
        // literals live as long as the program; the same goes for the keys in kFlags.
        for (const char* field : {"from", "to"}) {
            auto* edit = new QLineEdit(
                replacement_field_text(rule.value(QLatin1String(field)).toString()), this);
            edit->setObjectName(name + QLatin1String(field));
            edit->setFocusPolicy(Qt::StrongFocus);
            edit->setCursorPosition(0);
            // editingFinished comes on Return and again when the field loses the focus, so
            // edit_text() has to cope with calls where nothing changed.
            connect(edit, &QLineEdit::editingFinished, this,
                    [this, row, field, edit] { edit_text(row, field, edit); });
            place(edit, row, field[0] == 'f' ? 0 : 1);
        }
        int column = 2;
        for (const char* key : kFlags) {
            auto* toggle = new ModernSwitch(this);
            toggle->setObjectName(name + QLatin1String(key));
            toggle->set_scale(scale_.factor());
            toggle->setChecked(flag(rule, key));
            toggle->setAccessibleName(QStringLiteral("%1: %2").arg(
                rule.value(QStringLiteral("from")).toString(), QLatin1String(key)));
            // clicked follows a user's action and not setChecked(), so filling in a row stores
            // nothing.
            connect(toggle, &QAbstractButton::clicked, this, [this, row, key](bool on) {
                QVariantMap changed = rules_[row].toMap();
                changed[QLatin1String(key)] = on;
                rules_[row] = changed;
                if (store()) {
                    show_message(QString(), false);
                }
            });
            place(toggle, row, column++, Qt::AlignCenter);
        }
        auto* remove = new GlassButton(tr("Remove"), this);
        remove->setObjectName(name + QLatin1String("remove"));
        remove->set_scale(scale_.factor());
        // As tall as the switches beside it, so the row's controls line up.
        remove->setFixedHeight(scale_.px(ModernSwitch::kHeight));
        connect(remove, &QPushButton::clicked, this, [this, row] {
            rules_.removeAt(row);
            // With rule 1 of 4 removed, the old rows 2 and 3 would point one rule too far, hence
            // the rebuild. After a refusal store() has already rebuilt them.
            if (store()) {
                show_message(QString(), false);
                build_rows();
            }
        });
        place(remove, row, 5, Qt::AlignVCenter);
    }
}

// Expects the change to be in rules_ already. On a refusal load() replaces both rules_ and the row
// widgets, so a caller that gets false must not go on using a row's widgets or show a message over
// the reason.
bool ReplacementsEditor::store() {
    // A reason left from an earlier refusal would make this change look refused as well.
    refusal_.clear();
    bridge_->setSetting(QLatin1String(setting::kReplacements), rules_);
    if (!refusal_.isEmpty()) {
        const QString reason = refusal_;
        load();
        show_message(tr("Not saved: %1.").arg(reason), true);
        return false;
    }
    return true;
}

void ReplacementsEditor::add() {
    const QString from = new_from_->text().trimmed();
    if (from.isEmpty()) {
        show_message(tr("Write the words to replace first."), true);
        new_from_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The rule is appended before it is known to be accepted. If it is refused, store() drops it
    // again, and the two fields keep their text so the user can correct it.
    rules_.append(QVariantMap{{QStringLiteral("from"), from},
                              {QStringLiteral("to"), replacement_from_field(new_to_->text())},
                              {QStringLiteral("whole_word"), true},
                              {QStringLiteral("match_case"), false},
                              {QStringLiteral("enabled"), true}});
    if (store()) {
        new_from_->clear();
        new_to_->clear();
        show_message(QString(), false);
        build_rows();
        new_from_->setFocus(Qt::OtherFocusReason);
    }
}

void ReplacementsEditor::edit_text(int row, const char* field, QLineEdit* edit) {
    if (row >= rules_.size()) {
        return;
    }
    QVariantMap rule = rules_[row].toMap();
    const QString key = QLatin1String(field);
    const QString text = replacement_from_field(edit->text());
    // Compared in stored form, with "\n" already turned into a line break, so leaving a field
    // untouched stores nothing.
    if (text == rule.value(key).toString()) {
        return;
    }
    // Only the words to replace are required; an empty "to" is passed on to the store.
    if (key == QLatin1String("from") && text.trimmed().isEmpty()) {
        show_message(tr("A rule needs the words it replaces; Remove takes the rule away."), true);
        // Puts the old text back in the field. setText() does not emit editingFinished, so this
        // does not lead back here.
        edit->setText(replacement_field_text(rule.value(key).toString()));
        return;
    }
    rule[key] = text;
    rules_[row] = rule;
    if (store()) {
        show_message(QString(), false);
    }
}

void ReplacementsEditor::show_message(const QString& text, bool error) {
    set_role(message_, error ? "error" : "hint");
    show_hint(message_, text);
}

}  // namespace parlomi
