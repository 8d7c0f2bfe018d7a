/*
 * Holds the table the settings pages are built from, each entry pairing a name and a title with a
 * function that creates the page. The table is made on the first call, and callers share a
 * reference to that one vector. No page exists until an entry's make is called.
 */
#include "page_registry.h"

#include "appearance_page.h"
#include "audio_page.h"
#include "correction_page.h"
#include "dictionary_page.h"
#include "general_page.h"
#include "history_page.h"
#include "home_page.h"
#include "logs_page.h"
#include "speech_page.h"

#include <QtGlobal>

namespace parlomi {

const std::vector<SettingsPageEntry>& settings_pages() {
    // QT_TRANSLATE_NOOP only marks a title for the translation tools and leaves the English text
    // here, so whoever shows it has to translate it.
    static const std::vector<SettingsPageEntry> pages = {
        {"home", QT_TRANSLATE_NOOP("SettingsWindow", "Home"), make_settings_page<HomePage>},
        {"general", QT_TRANSLATE_NOOP("SettingsWindow", "General"),
         make_settings_page<GeneralPage>},
        {"speech", QT_TRANSLATE_NOOP("SettingsWindow", "Speech"), make_settings_page<SpeechPage>},
        {"audio", QT_TRANSLATE_NOOP("SettingsWindow", "Audio"), make_settings_page<AudioPage>},
        {"dictionary", QT_TRANSLATE_NOOP("SettingsWindow", "Dictionary"),
         make_settings_page<DictionaryPage>},
        {"correction", QT_TRANSLATE_NOOP("SettingsWindow", "Text correction"),
         make_settings_page<CorrectionPage>},
        {"appearance", QT_TRANSLATE_NOOP("SettingsWindow", "Appearance"),
         make_settings_page<AppearancePage>},
        {"history", QT_TRANSLATE_NOOP("SettingsWindow", "History"),
         make_settings_page<HistoryPage>},
        {"logs", QT_TRANSLATE_NOOP("SettingsWindow", "Logs"), make_settings_page<LogsPage>},
    };
    return pages;
}

}  // namespace parlomi
