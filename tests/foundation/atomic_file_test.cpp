// Replacing a file in one step: afterwards the folder holds the complete new file and nothing
// else; a failed replacement leaves the folder as it was.

#include "atomic_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Checks write_file_atomically() from outside, by the bytes in the target and the names left in
// its folder, after success and after failure. Both checks are needed: reading a missing file
// gives an empty string here, so the bytes alone could not tell an empty file from none. Files are
// read in binary mode because text mode would alter line endings on Windows.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The order of directory_iterator is unspecified, which does no harm here because the expected
// lists hold at most one name. Subfolders are listed but not entered.
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

TEST(AtomicFile, WritesTheExactBytesAndLeavesNothingElse) {
    std::string large(200 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, zero
        // and both line-end characters included. For example, i = 37 gives 259 % 256 = 3.
        large[i] = static_cast<char>(i * 7 % 256);
    }
    struct Case {
        // Without a value the target does not exist yet, so the write creates it instead of
        // replacing it.
        std::optional<std::string> before;
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, "{\n    \"hotkey\": \"f8\"\n}"},
        {std::string(5000, 'x'), "shorter"},
        {"old", ""},
        {"old", "line\r\nends\nstay\rexact"},
        {"old", large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.substr(0, 20));
        test::TempFolder folder;
        const fs::path target = folder / "settings.json";
        if (c.before) {
            // The temporary stream is destroyed at the end of the statement, so the old content is
            // flushed and the file closed before the replacement starts.
            std::ofstream(target, std::ios::binary) << *c.before;
        }
        write_file_atomically(target, c.after);
        EXPECT_EQ(read_bytes(target), c.after);
        // A temporary file left behind would show up as a second name.
        EXPECT_EQ(folder_entries(folder.path()), std::vector<fs::path>{"settings.json"});
    }
}

TEST(AtomicFile, FolderAndFileNamedOutsideAscii) {
    test::TempFolder root;
    const fs::path folder = root.path() / fs::path(u8"Zo\u00EB \u65E5\u672C");
    fs::create_directory(folder);
    const fs::path target = folder / fs::path(u8"r\u00E9glages.json");
    write_file_atomically(target, "first");
    // The first call creates the file and this one replaces it, so both ways are taken with a
    // non-ASCII path.
    write_file_atomically(target, "second");
    EXPECT_EQ(folder_entries(root.path()), std::vector<fs::path>{folder.filename()});
    EXPECT_EQ(folder_entries(folder), std::vector<fs::path>{target.filename()});
    EXPECT_EQ(read_bytes(target), "second");
}

TEST(AtomicFile, FailedReplacementLeavesTheFolderAsItWas) {
    test::TempFolder folder;
    // A folder where the file should go cannot be replaced by a file.
    const fs::path target = folder / "settings.json";
    fs::create_directory(target);
    // With a file inside, the test can also tell that the folder was not emptied or swapped on the
    // way to the error.
    std::ofstream(target / "keep") << "kept";

    EXPECT_THROW(write_file_atomically(target, "new"), std::system_error);
    // The cleanup has to happen on the failing path too: any helper file must be gone once the
    // exception arrives.
    EXPECT_EQ(folder_entries(folder.path()), std::vector<fs::path>{"settings.json"});
    EXPECT_EQ(read_bytes(target / "keep"), "kept");
}

TEST(AtomicFile, MissingFolderIsAnError) {
    test::TempFolder folder;
    EXPECT_THROW(write_file_atomically(folder / "absent/settings.json", "new"), std::system_error);
    // The missing parent folder must not be created as a side effect.
    EXPECT_TRUE(folder_entries(folder.path()).empty());
}

}  // namespace
}  // namespace parlomi
