#pragma once
// The languages the speech model understands, in the order the user sees them.
// "auto" (Auto Detect) comes first and means: let the model detect the language.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlomi {

struct Language {
    std::string_view code;
    std::string_view name;
};

inline constexpr std::size_t kLanguageCount = 99;

const std::array<Language, kLanguageCount>& languages();

// The display names in table order, "Auto Detect" first.
std::vector<std::string> get_language_names();
// The code of the entry whose name matches exactly (case-sensitive); "auto" when none does.
std::string get_code_by_name(std::string_view name);
// The display name of `code`; "Auto Detect" for a code outside the table.
std::string get_name_by_code(std::string_view code);

}  // namespace parlomi
