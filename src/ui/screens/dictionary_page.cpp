/*
 * Stacks the word list editor above the replacements editor, both built with the page's bridge and
 * scale.
 */
#include "dictionary_page.h"

#include "dictionary_words_editor.h"
#include "replacements_editor.h"

namespace parlomi {

DictionaryPage::DictionaryPage(UIBridge* bridge, QWidget* parent)
    : SettingsPage(bridge, tr("Dictionary"), parent) {
    add_below(new DictionaryWordsEditor(bridge, scale()), 0);
    add_below(new ReplacementsEditor(bridge, scale()), 0);
    add_stretch();
}

}  // namespace parlomi
