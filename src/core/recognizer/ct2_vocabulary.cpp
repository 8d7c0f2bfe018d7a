/*
 * Turns a model folder's vocabulary files into a token list indexed by id, and converts strings
 * between raw bytes and GPT-2's byte-level alphabet. Each parser takes the whole file text, fills
 * a fresh Vocabulary and throws ModelFormatError on malformed input, so no partly filled list
 * reaches the caller. read_vocabulary() picks the source of the tokens and then takes the merges
 * from tokenizer.json. Both conversions rest on one byte table, built on first use and read-only
 * afterwards.
 */
#include "ct2_vocabulary.h"

#include "ct2_model_file.h"
#include "text_file.h"

#include <nlohmann/json.hpp>

#include <array>

namespace parlomi::ct2 {

namespace {

// Bounds list lengths and, in tokenizer.json, the ids themselves: the token list is resized to the
// id plus one, so a single huge id would otherwise force a huge allocation.
constexpr size_t kMaxTokens = 1u << 20;

// GPT-2's bytes_to_unicode(): printable bytes map to themselves, the others to 256 + n.
const std::array<uint32_t, 256>& byte_to_code_point() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        // 188 bytes count as printable; the other 68 take 256 to 323 in byte order. The space (32)
        // comes after the 32 control bytes, so it becomes 256 + 32 = 288, which is U+0120, "Ġ".
        uint32_t next = 256;
        for (uint32_t b = 0; b < 256; ++b) {
            const bool printable =
                (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            t[b] = printable ? b : next++;
        }
        return t;
    }();
    return table;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two bytes hold 11 bits: U+0120 gives 0xC0 | 4 = 0xC4, then 0x80 | 0x20 = 0xA0. The byte
        // table ends at 323, so byte_level_encode() needs no longer form than this.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns its length (1 for an invalid byte).
size_t next_code_point(const std::string& s, size_t i, uint32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 110 means 2 bytes, 1110 means 3 and 11110 means 4. A stray
    // continuation byte gives 0 and is handled as invalid, as is a sequence cut off by the end of
    // the string.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        // This value lies outside the decoding table, so byte_level_decode() copies the byte
        // unchanged and resumes at the next one.
        cp = 0xFFFFFFFF;
        return 1;
    }
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc >> 6) != 2) {
            cp = 0xFFFFFFFF;
            return 1;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    return len;
}

std::vector<std::string> string_list(const nlohmann::json& list, const char* what) {
    // The size is checked before reserve(), so an oversized list is refused before memory is set
    // aside for it.
    if (!list.is_array() || list.size() > kMaxTokens) {
        throw ModelFormatError(std::string(what) + " is not a list of tokens");
    }
    std::vector<std::string> tokens;
    tokens.reserve(list.size());
    for (const auto& t : list) {
        if (!t.is_string()) {
            throw ModelFormatError(std::string(what) + " holds a token that is not a string");
        }
        tokens.push_back(t.get<std::string>());
    }
    return tokens;
}

}  // namespace

std::string byte_level_decode(const std::string& token) {
    // Inverse of the byte table. 512 entries cover its highest code point, 323, and -1 marks code
    // points that stand for no byte.
    static const std::array<int, 512> code_to_byte = [] {
        std::array<int, 512> t{};
        t.fill(-1);
        const auto& forward = byte_to_code_point();
        for (int b = 0; b < 256; ++b) {
            t[forward[b]] = b;
        }
        return t;
    }();
    std::string out;
    for (size_t i = 0; i < token.size();) {
        uint32_t cp;
        const size_t len = next_code_point(token, i, cp);
        // "Ġthe" becomes " the": U+0120 maps back to byte 32 and the letters to themselves. A
        // character outside the alphabet, such as U+20AC, is copied with all its bytes. The size
        // test must come first, as it guards the index.
        if (cp < code_to_byte.size() && code_to_byte[cp] >= 0) {
            out += static_cast<char>(code_to_byte[cp]);
        } else {
            out.append(token, i, len);
        }
        i += len;
    }
    return out;
}

std::string byte_level_encode(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: a plain char may be negative from 0x80 up and would index outside
    // the table.
    for (unsigned char b : bytes) {
        append_utf8(out, byte_to_code_point()[b]);
    }
    return out;
}

Vocabulary parse_vocabulary_json(const std::string& text) {
    // The false argument turns off the library's exceptions; a syntax error gives a discarded
    // value instead, reported below as ModelFormatError.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        throw ModelFormatError("vocabulary.json is not valid JSON");
    }
    Vocabulary v;
    v.tokens = string_list(json, "vocabulary.json");
    v.source_file = "vocabulary.json";
    return v;
}

Vocabulary parse_vocabulary_txt(const std::string& text) {
    Vocabulary v;
    size_t start = 0;
    // The line number is the token id, so an empty line is kept as an empty token. "a\n\nb\n"
    // gives "a", "" and "b"; the final newline adds no fourth token because start then equals the
    // size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        // Drops the carriage return of Windows line endings, which would otherwise become part of
        // the token.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        v.tokens.push_back(std::move(line));
        if (v.tokens.size() > kMaxTokens) {
            throw ModelFormatError("vocabulary.txt has too many lines");
        }
        start = end + 1;
    }
    v.source_file = "vocabulary.txt";
    return v;
}

Vocabulary parse_tokenizer_json(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        throw ModelFormatError("tokenizer.json is not valid JSON (no vocabulary)");
    }
    auto model = json.find("model");
    if (model == json.end() || !model->is_object() || !model->contains("vocab") ||
        !(*model)["vocab"].is_object()) {
        throw ModelFormatError("tokenizer.json has no vocabulary");
    }
    Vocabulary v;
    v.source_file = "tokenizer.json";
    // Ids may come in any order: the list grows to fit, and ids that never occur stay as empty
    // strings. Id 5 placed in an empty list gives six entries, the first five empty. When an id
    // occurs twice, the later token replaces the earlier one.
    auto place = [&](const std::string& token, const nlohmann::json& id) {
        if (!id.is_number_integer() || id.get<int64_t>() < 0 ||
            id.get<int64_t>() >= static_cast<int64_t>(kMaxTokens)) {
            throw ModelFormatError("tokenizer.json: vocabulary holds an invalid id");
        }
        const auto i = id.get<size_t>();
        if (i >= v.tokens.size()) {
            v.tokens.resize(i + 1);
        }
        v.tokens[i] = token;
    };
    for (const auto& [token, id] : (*model)["vocab"].items()) {
        place(token, id);
    }
    // Placed after the main vocabulary, so an added token wins where both use the same id.
    auto added = json.find("added_tokens");
    if (added != json.end() && added->is_array()) {
        for (const auto& entry : *added) {
            if (!entry.is_object() || !entry.contains("content") || !entry["content"].is_string() ||
                !entry.contains("id")) {
                throw ModelFormatError("tokenizer.json: added_tokens holds an invalid entry");
            }
            place(entry["content"].get<std::string>(), entry["id"]);
        }
    }
    auto merges = model->find("merges");
    if (merges != model->end() && merges->is_array()) {
        // A merge is either one string, "Ġ t", or a pair, ["Ġ", "t"]. Splitting at the first space
        // works because the byte-level form writes a space as "Ġ". The position is the rank, so a
        // malformed entry is an error: skipping it would shift the ranks of those after it.
        for (const auto& m : *merges) {
            if (m.is_string()) {
                const std::string s = m.get<std::string>();
                const size_t space = s.find(' ');
                if (space == std::string::npos) {
                    throw ModelFormatError("tokenizer.json: invalid merge (vocabulary)");
                }
                v.merges.emplace_back(s.substr(0, space), s.substr(space + 1));
            } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
                v.merges.emplace_back(m[0].get<std::string>(), m[1].get<std::string>());
            } else {
                throw ModelFormatError("tokenizer.json: invalid merge (vocabulary)");
            }
        }
    }
    return v;
}

Vocabulary read_vocabulary(const std::filesystem::path& folder) {
    std::string text;
    std::error_code ec;
    Vocabulary v;
    bool found = false;
    // With an error code, exists() returns false instead of throwing, so a path that can't be
    // examined counts as absent and the next name is tried. A file that exists but can't be read
    // is an error, with no fallback.
    if (std::filesystem::exists(folder / "vocabulary.json", ec)) {
        if (!read_text_file(folder / "vocabulary.json", text)) {
            throw ModelFormatError("vocabulary.json is unreadable in " + folder.string());
        }
        v = parse_vocabulary_json(text);
        found = true;
    } else if (std::filesystem::exists(folder / "vocabulary.txt", ec)) {
        if (!read_text_file(folder / "vocabulary.txt", text)) {
            throw ModelFormatError("vocabulary.txt is unreadable in " + folder.string());
        }
        v = parse_vocabulary_txt(text);
        found = true;
    }
    // Read even when the tokens are already known, because the other two forms carry no merges. A
    // malformed tokenizer.json therefore fails the whole read.
    if (std::filesystem::exists(folder / "tokenizer.json", ec)) {
        if (!read_text_file(folder / "tokenizer.json", text)) {
            throw ModelFormatError("tokenizer.json is unreadable (vocabulary) in " +
                                   folder.string());
        }
        Vocabulary from_tokenizer = parse_tokenizer_json(text);
        if (!found) {
            v = std::move(from_tokenizer);
            found = true;
        } else {
            // Only the merges are taken over; the tokens, their ids and source_file stay those of
            // the first file.
            v.merges = std::move(from_tokenizer.merges);
        }
    }
    if (!found) {
        throw ModelFormatError(
            "no vocabulary (vocabulary.json, vocabulary.txt or tokenizer.json) in " +
            folder.string());
    }
    return v;
}

}  // namespace parlomi::ct2
