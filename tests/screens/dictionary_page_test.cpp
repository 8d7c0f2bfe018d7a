// The Dictionary page as a person uses it: words and rules added, edited and removed with the
// mouse (at the left end, the middle and the right end of each control) and with Tab and Space,
// each change in the store at once; a word list imported from and exported to a plain text file
// through the file dialog; and a value the store refuses shown as such, with nothing changed.

#include "screens_test_support.h"

#include "json_variant.h"
#include "modern_switch.h"
#include "replacements_editor.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <functional>

namespace parlomi {
namespace {

using test::bring_into_view;
using test::find;
using test::press_points;

// Types `text` into `widget` key by key, also letters that no key of a US layout gives.
void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

class DictionaryPageTest : public test::ScreensTest {
  protected:
    void SetUp() override {
        // The tests type into Qt's own file dialog; a desktop's dialog would be out of reach.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        ScreensTest::SetUp();
        window = open_settings(QStringLiteral("dictionary"));
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        QApplication::setActiveWindow(window);
        page = window->page(QStringLiteral("dictionary"));
        ASSERT_NE(page, nullptr);
    }

    QStringList stored_words() const {
        return json_to_variant(world.store->get("dictionary_words")).toStringList();
    }
    QVariantList stored_rules() const {
        return json_to_variant(world.store->get("replacements")).toList();
    }
    QVariantMap stored_rule(int i) const { return stored_rules().value(i).toMap(); }

    template <typename T = QWidget>
    T* control(const QString& name) {
        T* found = find<T>(page, name);
        if (found != nullptr) {
            bring_into_view(found);
        }
        return found;
    }

    void click(QWidget* widget, QPoint at) {
        bring_into_view(widget);
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }

    // Presses Tab (from the focus there is) until `target` has it.
    void tab_to(QWidget* target) {
        ASSERT_NE(QApplication::focusWidget(), nullptr) << "no control has the focus";
        for (int presses = 0; presses < 120 && QApplication::focusWidget() != target; ++presses) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), target)
            << "Tab never reaches " << target->objectName().toStdString();
    }

    // Presses the visible centre of the list's row `row`.
    void click_word(int row) {
        auto* list = control<QListWidget>(QStringLiteral("dictionaryWords"));
        const QRect item = list->visualItemRect(list->item(row));
        click(list->viewport(), item.center());
    }

    QString message(const char* name) {
        return find<QLabel>(page, QString::fromLatin1(name))->text();
    }

    // The file dialog `name` once it shows: the path typed into its name field, then Enter.
    void answer_file_dialog(const char* name, const QString& path) {
        QFileDialog* dialog = nullptr;
        for (int i = 0; i < 100 && dialog == nullptr; ++i) {
            dialog = page->findChild<QFileDialog*>(QString::fromLatin1(name));
            if (dialog == nullptr || !dialog->isVisible()) {
                dialog = nullptr;
                QTest::qWait(20);
            }
        }
        ASSERT_NE(dialog, nullptr) << "no dialog " << name;
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(field, nullptr);
        QApplication::setActiveWindow(dialog);
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        type(field, path);
        QTest::keyClick(field, Qt::Key_Return);
        QPointer<QFileDialog> closed = dialog;  // it deletes itself once closed
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(closed.isNull() || !closed->isVisible());
        QApplication::setActiveWindow(window);  // back to the window, as a person's click does
        QCoreApplication::processEvents();
    }

    SettingsWindow* window = nullptr;
    QWidget* page = nullptr;
};

TEST_F(DictionaryPageTest, AddsEditsAndRemovesWordsWithTheMouseAndTheKeyboard) {
    auto* field = control<QLineEdit>(QStringLiteral("dictionaryNewWord"));
    auto* add = control<QPushButton>(QStringLiteral("dictionaryAdd"));
    ASSERT_TRUE(field && add);
    const QStringList typed = {QStringLiteral("Kubernetes"), QStringLiteral("Parlomi"),
                               QStringLiteral("Zoë Ångström")};
    for (int i = 0; i < 3; ++i) {
        click(field, press_points(field)[i]);
        EXPECT_TRUE(field->hasFocus());
        type(field, typed[i]);
        click(add, press_points(add)[i]);
        EXPECT_EQ(stored_words(), typed.mid(0, i + 1)) << "Add pressed at point " << i;
        EXPECT_TRUE(field->text().isEmpty());
    }
    // Tab from the field to Add, then Space; Enter in the field adds as well.
    click(field, press_points(field)[1]);
    type(field, QStringLiteral("PostgreSQL"));
    tab_to(add);
    QTest::keyClick(add, Qt::Key_Space);
    click(field, press_points(field)[1]);
    type(field, QStringLiteral("  gRPC "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(stored_words(), typed + QStringList({"PostgreSQL", "gRPC"}));
    // An entry there already is not added twice.
    type(field, QStringLiteral("Parlomi"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(stored_words().count(QStringLiteral("Parlomi")), 1);
    EXPECT_TRUE(message("dictionaryMessage").contains(QStringLiteral("already")));
    field->clear();

    // Edit: the entry picked, Edit pressed, the new text typed.
    auto* edit = control<QPushButton>(QStringLiteral("dictionaryEdit"));
    click_word(0);
    click(edit, press_points(edit)[2]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    type(QApplication::focusWidget(), QStringLiteral("Kubernetes cluster"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(stored_words().value(0), QStringLiteral("Kubernetes cluster"));
    // ... and with the keyboard alone: Tab to Edit, Space, type, Enter.
    click_word(1);
    tab_to(edit);
    QTest::keyClick(edit, Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    type(QApplication::focusWidget(), QStringLiteral("Parlomi Pro"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(stored_words().value(1), QStringLiteral("Parlomi Pro"));

    // An entry edited to nothing stays as it was.
    click_word(1);
    click(edit, press_points(edit)[1]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(stored_words().value(1), QStringLiteral("Parlomi Pro"));
    EXPECT_EQ(find<QListWidget>(page, "dictionaryWords")->item(1)->text(),
              QStringLiteral("Parlomi Pro"));
    EXPECT_EQ(find<QLabel>(page, "dictionaryMessage")->property("role").toString(),
              QStringLiteral("error"));

    // Remove: the picked entry goes, at each press point and with Tab and Space.
    auto* remove = control<QPushButton>(QStringLiteral("dictionaryRemove"));
    for (int i = 0; i < 3; ++i) {
        const QStringList before = stored_words();
        click_word(0);
        click(remove, press_points(remove)[i]);
        EXPECT_EQ(stored_words(), before.mid(1)) << "Remove pressed at point " << i;
    }
    click_word(0);
    tab_to(remove);
    QTest::keyClick(remove, Qt::Key_Space);
    EXPECT_EQ(stored_words(), QStringList{QStringLiteral("gRPC")});
    EXPECT_EQ(find<QListWidget>(page, "dictionaryWords")->count(), 1);
}

TEST_F(DictionaryPageTest, AddsEditsSwitchesAndRemovesRules) {
    const int defaults = static_cast<int>(stored_rules().size());
    ASSERT_GE(defaults, 3);
    // The spoken commands are on the page with their switches; a line break shows as \n.
    EXPECT_EQ(find<QLineEdit>(page, "rule_0_from")->text(),
              stored_rule(0).value("from").toString());
    EXPECT_EQ(find<QLineEdit>(page, "rule_1_to")->text(), QStringLiteral("\\n"));
    EXPECT_TRUE(find<ModernSwitch>(page, "rule_1_enabled")->isChecked());

    // A new rule with the keyboard: type, Tab, type, Tab to Add, Space.
    auto* from = control<QLineEdit>(QStringLiteral("ruleNewFrom"));
    click(from, press_points(from)[0]);
    type(from, QStringLiteral("gonna"));
    QTest::keyClick(from, Qt::Key_Tab);
    type(QApplication::focusWidget(), QStringLiteral("going to"));
    tab_to(find(page, QStringLiteral("ruleAdd")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(stored_rules().size(), defaults + 1);
    const QVariantMap added = stored_rule(defaults);
    EXPECT_EQ(added.value("from").toString(), QStringLiteral("gonna"));
    EXPECT_EQ(added.value("to").toString(), QStringLiteral("going to"));
    EXPECT_TRUE(added.value("whole_word").toBool());
    EXPECT_FALSE(added.value("match_case").toBool());
    EXPECT_TRUE(added.value("enabled").toBool());
    // With the mouse, at the Add button's right end: an output with a line break and Unicode.
    auto* add = control<QPushButton>(QStringLiteral("ruleAdd"));
    click(from, press_points(from)[2]);
    type(from, QStringLiteral("sign off"));
    auto* to = control<QLineEdit>(QStringLiteral("ruleNewTo"));
    click(to, press_points(to)[1]);
    type(to, QStringLiteral("Grüße,\\nZoë"));
    click(add, press_points(add)[2]);
    ASSERT_EQ(stored_rules().size(), defaults + 2);
    EXPECT_EQ(stored_rule(defaults + 1).value("to").toString(), QStringLiteral("Grüße,\nZoë"));

    // Edit in place: the new rule's output, typed at each press point of its field.
    const QString to_name = QStringLiteral("rule_%1_to").arg(defaults);
    const QStringList outputs = {"going to go", "gonna be", "going to"};
    for (int i = 0; i < 3; ++i) {
        auto* field = control<QLineEdit>(to_name);
        click(field, press_points(field)[i]);
        EXPECT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        type(field, outputs[i]);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(stored_rule(defaults).value("to").toString(), outputs[i]);
    }
    // A rule's words cannot be emptied; the field shows them again.
    auto* rule_from = control<QLineEdit>(QStringLiteral("rule_%1_from").arg(defaults));
    click(rule_from, press_points(rule_from)[1]);
    QTest::keyClick(rule_from, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(rule_from, Qt::Key_Delete);
    QTest::keyClick(rule_from, Qt::Key_Return);
    EXPECT_EQ(stored_rule(defaults).value("from").toString(), QStringLiteral("gonna"));
    EXPECT_EQ(rule_from->text(), QStringLiteral("gonna"));
    EXPECT_FALSE(message("replacementsMessage").isEmpty());

    // The switches of a spoken command: each press point and the knob flip it, so does Space.
    for (const char* flag : {"whole_word", "match_case", "enabled"}) {
        auto* toggle = control<ModernSwitch>(QStringLiteral("rule_1_%1").arg(flag));
        ASSERT_NE(toggle, nullptr);
        std::vector<QPoint> at = press_points(toggle);
        const double s = toggle->width() / double(ModernSwitch::kWidth);
        at.push_back(QPoint(int((toggle->thumb_pos() + 9) * s), toggle->height() / 2));
        for (const QPoint& p : at) {
            const bool before = stored_rule(1).value(flag).toBool();
            click(toggle, p);
            EXPECT_EQ(stored_rule(1).value(flag).toBool(), !before) << flag << " at " << p.x();
            EXPECT_EQ(toggle->isChecked(), !before);
        }
        tab_to(toggle);
        const bool before = stored_rule(1).value(flag).toBool();
        QTest::keyClick(toggle, Qt::Key_Space);
        EXPECT_EQ(stored_rule(1).value(flag).toBool(), !before) << flag << " by Space";
    }
    EXPECT_EQ(stored_rule(1).value("from").toString(), QStringLiteral("new line"))
        << "the other fields of the rule are kept";

    // Remove: the last rule at the button's left end, then the first with Tab and Space; the
    // rows below move up and keep working.
    auto* remove_last = control<QPushButton>(QStringLiteral("rule_%1_remove").arg(defaults + 1));
    click(remove_last, press_points(remove_last)[0]);
    EXPECT_EQ(stored_rules().size(), defaults + 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString second = stored_rule(1).value("from").toString();
    auto* remove_first = control<QPushButton>(QStringLiteral("rule_0_remove"));
    find(page, QStringLiteral("ruleAdd"))->setFocus(Qt::TabFocusReason);
    tab_to(remove_first);
    QTest::keyClick(remove_first, Qt::Key_Space);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(stored_rules().size(), defaults);
    EXPECT_EQ(stored_rule(0).value("from").toString(), second);
    EXPECT_EQ(find<QLineEdit>(page, "rule_0_from")->text(), second);
    auto* middle = control<QPushButton>(QStringLiteral("rule_1_remove"));
    click(middle, press_points(middle)[1]);
    EXPECT_EQ(stored_rules().size(), defaults - 1);
}

TEST_F(DictionaryPageTest, ImportAndExportRoundTripAPlainTextFileWithNonAsciiWords) {
    world.store->set("dictionary_words", Json::array({"Zoë"}));
    bridge->setSetting(QStringLiteral("dictionary_words"), QStringList{QStringLiteral("Zoë")});
    const QString in = QString::fromStdString((world.folder.path() / "in.txt").string());
    {
        QFile file(in);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A byte order mark, Windows line ends, blanks, an empty line and an entry already there.
        file.write(
            "\xEF\xBB\xBF"
            "Łódź\r\n  naïve café  \r\n\r\n東京タワー\r\nZoë\r\nΚαλημέρα");
    }
    auto* import = control<QPushButton>(QStringLiteral("dictionaryImport"));
    click(import, press_points(import)[0]);
    answer_file_dialog("dictionaryImportDialog", in);
    const QStringList expected = {"Zoë", "Łódź", "naïve café", "東京タワー", "Καλημέρα"};
    EXPECT_EQ(stored_words(), expected);
    EXPECT_EQ(find<QListWidget>(page, "dictionaryWords")->count(), expected.size());
    EXPECT_TRUE(message("dictionaryMessage").contains(QStringLiteral("4")))
        << message("dictionaryMessage").toStdString();

    const QString out = QString::fromStdString((world.folder.path() / "out.txt").string());
    auto* exporter = control<QPushButton>(QStringLiteral("dictionaryExport"));
    tab_to(exporter);
    QTest::keyClick(exporter, Qt::Key_Space);
    answer_file_dialog("dictionaryExportDialog", out);
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), expected.join(QLatin1Char('\n')) + "\n");

    // The exported file brings the same list back into an empty dictionary.
    bridge->setSetting(QStringLiteral("dictionary_words"), QStringList{});
    EXPECT_EQ(find<QListWidget>(page, "dictionaryWords")->count(), 0);
    click(import, press_points(import)[2]);
    answer_file_dialog("dictionaryImportDialog", out);
    EXPECT_EQ(stored_words(), expected);
}

TEST_F(DictionaryPageTest, AValueTheStoreRefusesIsShownAndNothingChanges) {
    auto* field = control<QLineEdit>(QStringLiteral("dictionaryNewWord"));
    auto* add = control<QPushButton>(QStringLiteral("dictionaryAdd"));
    click(field, press_points(field)[1]);
    type(field, QStringLiteral("Parlomi"));
    click(add, press_points(add)[1]);
    ASSERT_EQ(stored_words(), QStringList{QStringLiteral("Parlomi")});

    // One entry longer than a text may be.
    const QString huge(1100, QLatin1Char('x'));
    field->setText(huge);
    click(add, press_points(add)[1]);
    auto* shown = find<QLabel>(page, "dictionaryMessage");
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->property("role").toString(), QStringLiteral("error"));
    EXPECT_TRUE(shown->text().contains(QStringLiteral("1024"))) << shown->text().toStdString();
    EXPECT_EQ(stored_words(), QStringList{QStringLiteral("Parlomi")});
    EXPECT_EQ(find<QListWidget>(page, "dictionaryWords")->count(), 1);
    EXPECT_EQ(field->text(), huge) << "what was typed is kept for another try";

    // A list larger than a value may be, from a file.
    const QString many = QString::fromStdString((world.folder.path() / "many.txt").string());
    {
        QFile file(many);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 2000; ++i) {
            file.write(QStringLiteral("entry-%1\n").arg(i, 5, 10, QLatin1Char('0')).toUtf8());
        }
    }
    auto* import = control<QPushButton>(QStringLiteral("dictionaryImport"));
    click(import, press_points(import)[1]);
    answer_file_dialog("dictionaryImportDialog", many);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->text().contains(QStringLiteral("16384 bytes")))
        << shown->text().toStdString();
    EXPECT_EQ(stored_words(), QStringList{QStringLiteral("Parlomi")});
    EXPECT_EQ(find<QListWidget>(page, "dictionaryWords")->count(), 1);

    // An entry edited to a text too long: refused, shown, the entry as it was.
    click_word(0);
    auto* edit = control<QPushButton>(QStringLiteral("dictionaryEdit"));
    click(edit, press_points(edit)[1]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), huge);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown->text().contains(QStringLiteral("1024"))) << shown->text().toStdString();
    EXPECT_EQ(stored_words(), QStringList{QStringLiteral("Parlomi")});
    EXPECT_EQ(find<QListWidget>(page, "dictionaryWords")->item(0)->text(),
              QStringLiteral("Parlomi"));

    // A rule whose output is too long: refused, shown, the rules as they were.
    const QVariantList rules = stored_rules();
    auto* from = control<QLineEdit>(QStringLiteral("ruleNewFrom"));
    click(from, press_points(from)[1]);
    type(from, QStringLiteral("boilerplate"));
    find<QLineEdit>(page, "ruleNewTo")->setText(huge);
    click(control(QStringLiteral("ruleAdd")), QPoint(4, 8));
    auto* rule_message = find<QLabel>(page, "replacementsMessage");
    EXPECT_TRUE(rule_message->isVisible());
    EXPECT_EQ(rule_message->property("role").toString(), QStringLiteral("error"));
    EXPECT_TRUE(rule_message->text().contains(QStringLiteral("1024")));
    EXPECT_EQ(stored_rules(), rules);
    EXPECT_EQ(page->findChild<QLineEdit*>(QStringLiteral("rule_%1_from").arg(rules.size())),
              nullptr)
        << "no row for the refused rule";

    // The page with its messages, for people to look at.
    window->grab().save(test::artifact_path(QStringLiteral("dictionary-refusal.png")));
}

// Every kind of control on the page shows the keyboard focus when Tab brings it there.
TEST_F(DictionaryPageTest, TheKeyboardFocusShowsOnEveryKindOfControl) {
    find(window, QStringLiteral("section_dictionary"))->setFocus(Qt::TabFocusReason);
    for (const char* name :
         {"dictionaryNewWord", "dictionaryAdd", "dictionaryWords", "dictionaryImport",
          "ruleNewFrom", "ruleAdd", "rule_0_to", "rule_0_match_case", "rule_0_remove"}) {
        QWidget* target = control(QString::fromLatin1(name));
        ASSERT_NE(target, nullptr);
        tab_to(target);
        QCoreApplication::processEvents();
        const QImage focused = target->grab().toImage();
        find(window, QStringLiteral("section_dictionary"))->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        EXPECT_NE(target->grab().toImage(), focused) << name << ": the focus does not show";
        target->setFocus(Qt::TabFocusReason);
    }
}

TEST(ReplacementFieldText, ShowsLineBreaksAsBackslashN) {
    EXPECT_EQ(replacement_field_text(QStringLiteral("\n\n")), QStringLiteral("\\n\\n"));
    EXPECT_EQ(replacement_from_field(QStringLiteral("a\\nb")), QStringLiteral("a\nb"));
    for (const QString& text :
         {QStringLiteral("Grüße,\nZoë"), QStringLiteral("."), QStringLiteral("")}) {
        EXPECT_EQ(replacement_from_field(replacement_field_text(text)), text);
    }
}

}  // namespace
}  // namespace parlomi
