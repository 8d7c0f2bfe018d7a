#pragma once
// The dictionary's words and phrases (setting dictionary_words): a field and an Add button, the
// list (an entry is edited in place with Edit, a double click or F2), Remove for the selected
// entries, and Import / Export of a plain text file, one entry a line. Every change is stored at
// once; a change the store refuses is undone in the list and its reason shown below it.
//
// Object names: "dictionaryNewWord", "dictionaryAdd", "dictionaryWords", "dictionaryEdit",
// "dictionaryRemove", "dictionaryImport", "dictionaryExport", "dictionaryMessage"; the file
// dialogs are "dictionaryImportDialog" and "dictionaryExportDialog".

#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace parlomi {

class GlassButton;
class ScreenScale;
class UIBridge;

class DictionaryWordsEditor : public QWidget {
    Q_OBJECT

  public:
    DictionaryWordsEditor(UIBridge* bridge, const ScreenScale& scale, QWidget* parent = nullptr);

    QStringList words() const;

  private:
    void load();
    // Stores `words`; false (with the reason shown and the stored list back) when the store
    // refused them.
    bool store(const QStringList& words);
    void add();
    void edited(QListWidgetItem* item);
    void remove_selected();
    void import_file(const QString& path);
    void export_file(const QString& path);
    void show_message(const QString& text, bool error);
    void update_buttons();

    UIBridge* bridge_;
    QLineEdit* new_word_;
    GlassButton* add_;
    QListWidget* list_;
    GlassButton* edit_;
    GlassButton* remove_;
    GlassButton* import_;
    GlassButton* export_;
    QLabel* empty_;
    QLabel* message_;
    QString refusal_;
    bool loading_ = false;
};

}  // namespace parlomi
