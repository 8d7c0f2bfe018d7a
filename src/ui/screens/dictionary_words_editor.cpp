/*
 * Edits the stored dictionary words in a list, with adding, in-place editing, removal, import and
 * export. The stored setting is the reference: changes are sent through the bridge, and load()
 * rebuilds the list from what is stored. A refusal comes back as a signal that fills `refusal_`,
 * which is why that field is cleared before each write and read straight after it. In-place edits
 * take their own path, because the list must not be rebuilt while it is reporting a change.
 */
#include "dictionary_words_editor.h"

#include "glass_button.h"
#include "screen_scale.h"
#include "screen_style.h"
#include "settings_page.h"
#include "settings_schema.h"
#include "ui_bridge.h"
#include "word_list_file.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace parlomi {

namespace {

// Skips entries that are not strings or are blank, and returns the rest untrimmed in stored order.
// load() makes one row per word returned, so a row number is also an index into this list.
QStringList stored_words(const UIBridge& bridge) {
    QStringList words;
    for (const QVariant& entry :
         bridge.getSetting(QLatin1String(setting::kDictionaryWords)).toList()) {
        if (entry.typeId() == QMetaType::QString && !entry.toString().trimmed().isEmpty()) {
            words.append(entry.toString());
        }
    }
    return words;
}

GlassButton* make_button(const QString& text, const char* name, const ScreenScale& scale) {
    auto* button = new GlassButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->set_scale(scale.factor());
    button->setFixedHeight(scale.px(30));
    return button;
}

}  // namespace

DictionaryWordsEditor::DictionaryWordsEditor(UIBridge* bridge, const ScreenScale& scale,
                                             QWidget* parent)
    : QWidget(parent), bridge_(bridge) {
    setObjectName(QStringLiteral("dictionaryWordsEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scale.px(8));

    layout->addWidget(make_label(tr("Words and names"), "caption"));
    layout->addWidget(make_label(
        tr("Names, product names and terms you use. The recognizer is told about them, and a "
           "word that sounds and looks nearly like one is written as it is here."),
        "hint"));

    auto* add_row = new QHBoxLayout;
    add_row->setSpacing(scale.px(12));
    new_word_ = new QLineEdit;
    new_word_->setObjectName(QStringLiteral("dictionaryNewWord"));
    new_word_->setPlaceholderText(tr("A word or phrase"));
    new_word_->setFocusPolicy(Qt::StrongFocus);
    add_ = make_button(tr("Add"), "dictionaryAdd", scale);
    // Top-aligned, so a field and its button start on one line whatever their heights.
    add_row->addWidget(new_word_, 1, Qt::AlignTop);
    add_row->addWidget(add_, 0, Qt::AlignTop);
    layout->addLayout(add_row);

    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("dictionaryWords"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setFixedHeight(scale.px(150));
    list_->setStyleSheet(QStringLiteral("QListWidget::item { padding: %1px %2px; }")
                             .arg(scale.px(3))
                             .arg(scale.px(6)));
    empty_ = make_label(tr("No entries yet: add one above, or import a list."), "value");
    empty_->setObjectName(QStringLiteral("dictionaryEmpty"));
    layout->addWidget(empty_);
    layout->addWidget(list_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(scale.px(8));
    edit_ = make_button(tr("Edit"), "dictionaryEdit", scale);
    remove_ = make_button(tr("Remove"), "dictionaryRemove", scale);
    import_ = make_button(tr("Import\u2026"), "dictionaryImport", scale);
    export_ = make_button(tr("Export\u2026"), "dictionaryExport", scale);
    for (GlassButton* button : {edit_, remove_, import_, export_}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    message_ = make_label(QString(), "hint");
    message_->setObjectName(QStringLiteral("dictionaryMessage"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();
    layout->addWidget(message_);

    // setSetting() is called without looking at a result, so this signal is how a refusal is
    // noticed. It has to arrive during the call, as it does with a direct connection on one
    // thread, because `refusal_` is checked right after.
    connect(bridge, &UIBridge::settingRefused, this,
            [this](const QString& key, const QString& reason) {
                if (key == QLatin1String(setting::kDictionaryWords)) {
                    refusal_ = reason;
                }
            });
    // The comparison skips a rebuild when the list already shows what is stored. That matters for
    // an in-place edit: the item has its new text before the setting is written, so a change
    // signal sent during that write does not delete the item being edited.
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& key) {
        if (key == QLatin1String(setting::kDictionaryWords) && stored_words(*bridge_) != words()) {
            load();
        }
    });
    connect(add_, &QPushButton::clicked, this, &DictionaryWordsEditor::add);
    connect(new_word_, &QLineEdit::returnPressed, this, &DictionaryWordsEditor::add);
    connect(list_, &QListWidget::itemChanged, this, &DictionaryWordsEditor::edited);
    connect(list_, &QListWidget::itemSelectionChanged, this,
            &DictionaryWordsEditor::update_buttons);
    connect(list_, &QListWidget::currentItemChanged, this, &DictionaryWordsEditor::update_buttons);
    connect(edit_, &QPushButton::clicked, this, [this] {
        QListWidgetItem* item = list_->currentItem();
        if (item != nullptr) {
            // The list takes the focus from the button first, so that keyboard input goes on in
            // the list once editing ends.
            list_->setFocus(Qt::OtherFocusReason);
            list_->editItem(item);
        }
    });
    connect(remove_, &QPushButton::clicked, this, &DictionaryWordsEditor::remove_selected);
    connect(import_, &QPushButton::clicked, this, [this] {
        auto* dialog = new QFileDialog(this, tr("Import words"), QString(),
                                       tr("Text files (*.txt);;All files (*)"));
        dialog->setObjectName(QStringLiteral("dictionaryImportDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        connect(dialog, &QFileDialog::fileSelected, this, &DictionaryWordsEditor::import_file);
        // open() returns at once and the chosen path arrives later through fileSelected. The
        // dialog deletes itself when closed, so no pointer to it is kept.
        dialog->open();
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        auto* dialog = new QFileDialog(this, tr("Export words"), QString(),
                                       tr("Text files (*.txt);;All files (*)"));
        dialog->setObjectName(QStringLiteral("dictionaryExportDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // Added when the typed name has no suffix: "names" becomes "names.txt".
        dialog->setDefaultSuffix(QStringLiteral("txt"));
        dialog->selectFile(QStringLiteral("dictionary.txt"));
        connect(dialog, &QFileDialog::fileSelected, this, &DictionaryWordsEditor::export_file);
        dialog->open();
    });
    load();
}

QStringList DictionaryWordsEditor::words() const {
    QStringList out;
    for (int i = 0; i < list_->count(); ++i) {
        out.append(list_->item(i)->text());
    }
    return out;
}

void DictionaryWordsEditor::load() {
    // Without the blocker, setFlags() below would emit itemChanged for each new row, and edited()
    // would then store a half-filled list. The selection signals are silenced as well, hence the
    // explicit update_buttons() at the end.
    const QSignalBlocker quiet(list_);
    // Read before clear(), which resets the current row to -1.
    const int row = list_->currentRow();
    list_->clear();
    for (const QString& word : stored_words(*bridge_)) {
        auto* item = new QListWidgetItem(word, list_);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    if (list_->count() > 0) {
        // Keeps the cursor near its old place. With five rows and the last one (4) removed,
        // clamping to 0..3 gives 3; on the first load -1 becomes 0.
        list_->setCurrentRow(std::clamp(row, 0, list_->count() - 1));
    }
    update_buttons();
}

// Writes the whole list and returns whether it was accepted. On a refusal the reason is shown and
// the list goes back to the stored words. On success the list is left as it is, so callers run
// load() themselves.
bool DictionaryWordsEditor::store(const QStringList& words) {
    refusal_.clear();
    bridge_->setSetting(QLatin1String(setting::kDictionaryWords), QVariant(words));
    if (!refusal_.isEmpty()) {
        show_message(tr("Not saved: %1.").arg(refusal_), true);
        load();
        return false;
    }
    return true;
}

void DictionaryWordsEditor::add() {
    const QString word = new_word_->text().trimmed();
    if (word.isEmpty()) {
        return;
    }
    const QStringList before = words();
    // The comparison is exact and case-sensitive, so "Qt" and "qt" count as two entries.
    if (before.contains(word)) {
        show_message(tr("\u201c%1\u201d is in the dictionary already.").arg(word), false);
        return;
    }
    // On a refusal the typed word stays in the field, so the user can correct it, and the message
    // from store() stays on show.
    if (store(before + QStringList{word})) {
        load();
        new_word_->clear();
        // New words go to the end, so the last row is the one just added: with three entries, row
        // 2.
        list_->setCurrentRow(list_->count() - 1);
        show_message(QString(), false);
    }
}

void DictionaryWordsEditor::edited(QListWidgetItem* item) {
    // This runs inside the list's own signal, so the list is not built again here: an edit
    // that cannot be kept puts the stored text back into the item.
    const auto put_back = [this, item] {
        const QSignalBlocker quiet(list_);
        item->setText(stored_words(*bridge_).value(list_->row(item)));
    };
    const QString word = item->text().trimmed();
    if (word.isEmpty()) {
        show_message(tr("An entry cannot be empty; Remove takes it away."), true);
        put_back();
        return;
    }
    // A text such as " Qt " is shown as "Qt" before words() is read below, so the trimmed form is
    // what gets stored. Signals are blocked, since this setText() would otherwise re-enter
    // edited().
    if (word != item->text()) {
        const QSignalBlocker quiet(list_);
        item->setText(word);
    }
    // store() is not used here: on a refusal it calls load(), which would delete `item` while the
    // list is still reporting its change.
    refusal_.clear();
    bridge_->setSetting(QLatin1String(setting::kDictionaryWords), QVariant(words()));
    if (!refusal_.isEmpty()) {
        show_message(tr("Not saved: %1.").arg(refusal_), true);
        put_back();
        return;
    }
    show_message(QString(), false);
}

void DictionaryWordsEditor::remove_selected() {
    // The selected entries, or the current one when none is selected.
    const bool any_selected = !list_->selectedItems().isEmpty();
    QStringList kept;
    for (int i = 0; i < list_->count(); ++i) {
        const bool chosen = any_selected ? list_->item(i)->isSelected() : i == list_->currentRow();
        if (!chosen) {
            kept.append(list_->item(i)->text());
        }
    }
    // Nothing was chosen, for example when there is no current row (-1), so the setting is not
    // written.
    if (kept.size() == list_->count()) {
        return;
    }
    if (store(kept)) {
        load();
        show_message(QString(), false);
    }
}

// Merges the words of a file into the list. A read error leaves the list untouched, and the
// setting is written only when the merge grew the list: 5 entries merged into 7 count as 2 added.
// If the write is refused, the message from store() stays and no count is shown.
void DictionaryWordsEditor::import_file(const QString& path) {
    const WordListRead read = read_word_list(path);
    if (!read.error.isEmpty()) {
        show_message(read.error, true);
        return;
    }
    const QStringList before = words();
    const QStringList merged = merged_words(before, read.words);
    const qsizetype added = merged.size() - before.size();
    if (added > 0 && !store(merged)) {
        return;
    }
    load();
    show_message(tr("From %1: %2 new entries.").arg(QFileInfo(path).fileName()).arg(added), false);
}

// Writes the rows as the list shows them, not a fresh read of the setting.
void DictionaryWordsEditor::export_file(const QString& path) {
    const QString error = write_word_list(path, words());
    if (!error.isEmpty()) {
        show_message(error, true);
        return;
    }
    show_message(tr("Written to %1: %2 entries.").arg(path).arg(list_->count()), false);
}

// An empty text replaces the previous message, which is how the callers take down an old error
// after a success.
void DictionaryWordsEditor::show_message(const QString& text, bool error) {
    set_role(message_, error ? "error" : "hint");
    show_hint(message_, text);
}

// Edit needs a current item, while Remove also accepts a selection, matching the fallback in
// remove_selected(). Any code that changes the list with its signals blocked has to call this
// itself, or the buttons and the empty-list label go stale.
void DictionaryWordsEditor::update_buttons() {
    edit_->setEnabled(list_->currentItem() != nullptr);
    remove_->setEnabled(!list_->selectedItems().isEmpty() || list_->currentItem() != nullptr);
    export_->setEnabled(list_->count() > 0);
    empty_->setVisible(list_->count() == 0);
}

}  // namespace parlomi
