/*
 * Holds the fixed table that pairs language codes with display names, and translates between the
 * two. languages() hands out the one table; get_language_names() copies the names from it, and the
 * two lookups search it from the top. Input that matches no row leads to the automatic entry, so a
 * lookup gives the caller no sign that its input was unknown. The table is a compile-time
 * constant, so calls from several threads need no lock.
 */
#include "languages.h"

#include <algorithm>

namespace parlomi {

const std::array<Language, kLanguageCount>& languages() {
    // kLanguageCount must change together with the rows. One row too many does not compile, but
    // one too few does, and leaves a last entry with an empty code and name: get_language_names()
    // would then return a blank name, and an empty code or name would match that entry. The views
    // point at string literals, so they stay valid for the whole run.
    static constexpr std::array<Language, kLanguageCount> table{{
        {"auto", "Auto Detect"},
        {"af", "Afrikaans"},
        {"sq", "Albanian"},
        {"am", "Amharic"},
        {"ar", "Arabic"},
        {"hy", "Armenian"},
        {"as", "Assamese"},
        {"az", "Azerbaijani"},
        {"ba", "Bashkir"},
        {"eu", "Basque"},
        {"be", "Belarusian"},
        {"bn", "Bengali"},
        {"bs", "Bosnian"},
        {"br", "Breton"},
        {"bg", "Bulgarian"},
        {"my", "Burmese"},
        {"ca", "Catalan"},
        {"zh", "Chinese"},
        {"hr", "Croatian"},
        {"cs", "Czech"},
        {"da", "Danish"},
        {"nl", "Dutch"},
        {"en", "English"},
        {"et", "Estonian"},
        {"fo", "Faroese"},
        {"fi", "Finnish"},
        {"fr", "French"},
        {"gl", "Galician"},
        {"ka", "Georgian"},
        {"de", "German"},
        {"el", "Greek"},
        {"gu", "Gujarati"},
        {"ht", "Haitian"},
        {"ha", "Hausa"},
        {"haw", "Hawaiian"},
        {"he", "Hebrew"},
        {"hi", "Hindi"},
        {"hu", "Hungarian"},
        {"is", "Icelandic"},
        {"id", "Indonesian"},
        {"it", "Italian"},
        {"ja", "Japanese"},
        {"jw", "Javanese"},
        {"kn", "Kannada"},
        {"kk", "Kazakh"},
        {"km", "Khmer"},
        {"ko", "Korean"},
        {"lo", "Lao"},
        {"la", "Latin"},
        {"lv", "Latvian"},
        {"ln", "Lingala"},
        {"lt", "Lithuanian"},
        {"lb", "Luxembourgish"},
        {"mk", "Macedonian"},
        {"mg", "Malagasy"},
        {"ms", "Malay"},
        {"ml", "Malayalam"},
        {"mt", "Maltese"},
        {"mi", "Maori"},
        {"mr", "Marathi"},
        {"mn", "Mongolian"},
        {"ne", "Nepali"},
        {"no", "Norwegian"},
        {"oc", "Occitan"},
        {"pa", "Punjabi"},
        {"ps", "Pashto"},
        {"fa", "Persian"},
        {"pl", "Polish"},
        {"pt", "Portuguese"},
        {"ro", "Romanian"},
        {"ru", "Russian"},
        {"sa", "Sanskrit"},
        {"sr", "Serbian"},
        {"sn", "Shona"},
        {"sd", "Sindhi"},
        {"si", "Sinhala"},
        {"sk", "Slovak"},
        {"sl", "Slovenian"},
        {"so", "Somali"},
        {"es", "Spanish"},
        {"su", "Sundanese"},
        {"sw", "Swahili"},
        {"sv", "Swedish"},
        {"tl", "Tagalog"},
        {"tg", "Tajik"},
        {"ta", "Tamil"},
        {"tt", "Tatar"},
        {"te", "Telugu"},
        {"th", "Thai"},
        {"bo", "Tibetan"},
        {"tr", "Turkish"},
        {"tk", "Turkmen"},
        {"uk", "Ukrainian"},
        {"ur", "Urdu"},
        {"uz", "Uzbek"},
        {"vi", "Vietnamese"},
        {"cy", "Welsh"},
        {"yi", "Yiddish"},
        {"yo", "Yoruba"},
    }};
    return table;
}

// Position i in the result is position i in languages(), so an index into this list also finds the
// code.
std::vector<std::string> get_language_names() {
    std::vector<std::string> names;
    names.reserve(kLanguageCount);
    for (const Language& language : languages()) {
        names.emplace_back(language.name);
    }
    return names;
}

std::string get_code_by_name(std::string_view name) {
    const auto& table = languages();
    // The whole text has to match: "German" gives "de", while "german" and "Ger" both give "auto".
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const Language& l) { return l.name == name; });
    return std::string(it == table.end() ? std::string_view("auto") : it->code);
}

std::string get_name_by_code(std::string_view code) {
    const auto& table = languages();
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const Language& l) { return l.code == code; });
    // The fallback repeats the name in the first row. If that row is renamed, this text must
    // follow, or get_code_by_name() would find the result only through its own fallback. A code
    // such as "en-US" ends here too, since only "en" is in the table.
    return std::string(it == table.end() ? std::string_view("Auto Detect") : it->name);
}

}  // namespace parlomi
