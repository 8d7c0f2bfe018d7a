#pragma once
// The replacements (setting replacements): a line to add a rule (what to replace, what to write
// instead), and a table of the rules, the ready-made spoken commands among them: per rule its
// two texts (edited in place, stored when editing ends), switches for whole word, match case and
// on, and Remove. A line break in a rule's output is written "\n" in its field. Every change is
// stored at once; a change the store refuses is undone and its reason shown.
//
// Object names: "ruleNewFrom", "ruleNewTo", "ruleAdd", "replacementsMessage", and per rule i
// (from 0, in the stored order) "rule_<i>_from", "rule_<i>_to", "rule_<i>_whole_word",
// "rule_<i>_match_case", "rule_<i>_enabled", "rule_<i>_remove".

#include "screen_scale.h"

#include <QVariantList>
#include <QWidget>

#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace parlomi {

class GlassButton;
class UIBridge;

// A rule's output as its field shows it (line breaks as "\n"), and back.
QString replacement_field_text(const QString& text);
QString replacement_from_field(const QString& field);

class ReplacementsEditor : public QWidget {
    Q_OBJECT

  public:
    ReplacementsEditor(UIBridge* bridge, const ScreenScale& scale, QWidget* parent = nullptr);

  private:
    void load();
    void build_rows();
    // Stores rules_ ; false (with the reason shown, and the stored rules back) when refused.
    bool store();
    void add();
    void edit_text(int row, const char* field, QLineEdit* edit);
    void show_message(const QString& text, bool error);

    UIBridge* bridge_;
    ScreenScale scale_;
    QVariantList rules_;
    QLineEdit* new_from_;
    QLineEdit* new_to_;
    GlassButton* add_;
    QGridLayout* grid_;
    std::vector<QWidget*> row_widgets_;
    QLabel* message_;
    QString refusal_;
};

}  // namespace parlomi
