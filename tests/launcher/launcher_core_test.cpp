// The launcher's parts on their own: the download progress arithmetic, entry-name confinement
// and extraction, the application tree mirror, the package installation's error text, and what
// the launcher refuses to trust on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <iterator>

#include "bootstrapper.h"
#include "download.h"
#include "launcher_settings.h"
#include "owned_path.h"
#include "system_fallbacks.h"
#include "temp_folder.h"
#include "tree_refresh.h"
#include "zip_extract.h"

namespace fs = std::filesystem;
using namespace parlomi::launcher;
using parlomi::test::TempFolder;

namespace {

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up in a
// comparison as wrong content, not as an error of its own.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Entry {
    std::string name;
    std::string content;
    // Holds the file type bits as well as the permissions; S_IFLNK in place of S_IFREG turns the
    // entry into a symbolic link whose content is the link's target.
    mode_t mode = S_IFREG | 0644;
};

fs::path make_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto& e : entries) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only when the
        // archive is closed, so the entries must stay alive and unchanged until zip_close.
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << e.name;
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes: S_IFREG | 0755
        // is 0x81ED and is stored as 0x81ED0000. The cast comes before the shift so that the top
        // bit does not overflow a signed int.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(e.mode) << 16);
    }
    // The archive is written to disk here, so a failure of any entry's data also surfaces at this
    // point.
    EXPECT_EQ(zip_close(archive), 0);
    return path;
}

}  // namespace

TEST(DownloadProgress, PercentAndDetailFollowTheBlockArithmetic) {
    struct Case {
        std::int64_t blocks, block, total;
        int percent;
        std::string detail;
    };
    // The bytes done are blocks * block, the percentage is rounded down and capped at 100, and an
    // MB is 1024 * 1024 bytes. In the fifth case 3300 * 8192 = 27,033,600 bytes, shown as 25.8
    // although the total is 25.2.
    const std::vector<Case> cases = {
        {0, 8192, 26424115, 0, "0.0 / 25.2 MB"},  // the first update
        {1, 8192, 819200, 1, "0.0 / 0.8 MB"},     // 8192*100/819200 = 1
        {99, 8192, 819200, 99, "0.8 / 0.8 MB"},
        {3226, 8192, 26424115, 100, "25.2 / 25.2 MB"},  // 26427392 bytes: capped at 100
        {3300, 8192, 26424115, 100, "25.8 / 25.2 MB"},  // the done figure is not capped
        {2, 8192, 16385, 99, "0.0 / 0.0 MB"},           // 16384*100/16385 rounds down
    };
    for (const auto& c : cases) {
        const auto view = progress_view(c.blocks, c.block, c.total);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->percent, c.percent) << c.blocks;
        EXPECT_EQ(view->detail, c.detail) << c.blocks;
    }
    EXPECT_FALSE(progress_view(5, 8192, -1).has_value()) << "no announced length: no update";
    // A total of zero is treated like an unknown one, which also keeps it from being used as a
    // divisor.
    EXPECT_FALSE(progress_view(5, 8192, 0).has_value());
}

TEST(ZipNames, EveryNameIsConfinedToTheTarget) {
    // Backslashes count as separators, and drive letters, leading slashes, "." and ".." are
    // dropped. A ".." is removed without cancelling the folder before it, so "a/../../b/c" becomes
    // "a/b/c" and not "b/c". A name made only of such parts comes out empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lib/libfoo.so", "lib/libfoo.so"},
        {"../evil.so", "evil.so"},
        {"a/../../b/c", "a/b/c"},
        {"/etc/passwd", "etc/passwd"},
        {"//server/share/x", "server/share/x"},
        {"C:\\Windows\\x.dll", "Windows/x.dll"},
        {"c:/x", "x"},
        {"./a/./b", "a/b"},
        {"..", ""},
        {"../", ""},
        {"a\\..\\b", "a/b"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(confined_entry_path(name).generic_string(), expected) << name;
    }
}

TEST(ZipExtract, EntriesLandInsideWithTheirModesAndProgress) {
    TempFolder tmp;
    const auto archive = make_zip(tmp / "a.zip", {{"../up.txt", "up"},
                                                  {"/abs/x.txt", "abs"},
                                                  {"bin/", "", S_IFDIR | 0755},
                                                  {"bin/tool", "#!/bin/sh\n", S_IFREG | 0755}});
    // The target lies two levels down so that an entry escaping through "../" would land in "out",
    // still within the temporary folder, where the test looks for it.
    const fs::path target = tmp / "out" / "lib";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    // Offset 0 without a size means that the whole file is the archive.
    extract_zip({archive, 0, std::nullopt}, target,
                [&](std::uint64_t i, std::uint64_t n) { seen.emplace_back(i, n); });
    EXPECT_EQ(read_file(target / "up.txt"), "up");
    EXPECT_FALSE(fs::exists(tmp / "out" / "up.txt"));
    EXPECT_EQ(read_file(target / "abs" / "x.txt"), "abs");
    EXPECT_EQ(fs::status(target / "bin" / "tool").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // The callback gets the zero-based index and the total. The folder entry counts as one of the
    // four, and there is no closing {4, 4} call.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {0, 4}, {1, 4}, {2, 4}, {3, 4}};
    EXPECT_EQ(seen, expected);
}

TEST(ZipExtract, SymbolicLinkEntriesAreRefused) {
    TempFolder tmp;
    const auto archive = make_zip(
        tmp / "l.zip",
        {{"ok.txt", "fine"}, {"link", "/etc/passwd", S_IFLNK | 0777}, {"after.txt", "never"}});
    // Extraction ends at the link and is not rolled back: the entry before it stays on disk and
    // the one after it is not written. The empty callback shows that progress reporting is
    // optional.
    EXPECT_THROW(extract_zip({archive, 0, std::nullopt}, tmp / "out", {}), std::runtime_error);
    EXPECT_TRUE(fs::exists(tmp / "out" / "ok.txt"));
    // symlink_status looks at the link itself. Plain exists would follow it and answer for the
    // target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "out" / "link")));
    EXPECT_FALSE(fs::exists(tmp / "out" / "after.txt"));
}

TEST(ZipExtract, ReadsAnArchiveInsideAnotherFile) {
    TempFolder tmp;
    const auto archive = make_zip(tmp / "p.zip", {{"app/parlomi", "binary"}});
    const std::string zip = read_file(archive);
    // The 1000 bytes in front shift the offsets stored in the archive, and the trailer hides its
    // end, which zip readers look for from the back. Both the offset and the size are therefore
    // needed to read it.
    write_file(tmp / "carrier", std::string(1000, 'x') + zip + "trailer");
    extract_zip({tmp / "carrier", 1000, zip.size()}, tmp / "out", {});
    EXPECT_EQ(read_file(tmp / "out" / "app" / "parlomi"), "binary");
}

TEST(TreeMirror, CopiesNewAndChangedFilesAndLeavesTheRest) {
    TempFolder tmp;
    const fs::path src = tmp / "src";
    const fs::path dst = tmp / "dst";
    write_file(src / "parlomi", "binary-1");
    write_file(src / "assets" / "icon.png", "icon");
    write_file(src / "settings.json", "{\"shipped\":1}");
    // Only the exact name settings.json is left out, at any depth; this spelling is an ordinary
    // file and is copied.
    write_file(src / "sub" / "Settings.json", "case differs");
    write_file(src / "sub" / "settings.json", "{}");
    write_file(src / ".git" / "HEAD", "ref");
    write_file(src / "__pycache__" / "x.pyc", "bytecode");
    write_file(src / "lib.pyc", "bytecode");
    fs::create_directories(src / "empty");
    fs::permissions(src / "parlomi", fs::perms(0755));
    // Two days back, so that a copied timestamp cannot be confused with the time of the copy
    // itself.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(src / "parlomi", old_time);

    std::vector<std::string> names;
    // The result counts the files written, not folders: "empty" is created without adding to the
    // 3.
    const int first =
        mirror_tree({src, dst, std::nullopt}, [&](const std::string& n) { names.push_back(n); });
    EXPECT_EQ(first, 3);
    // The order in which a folder is walked is not defined, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Settings.json", "icon.png", "parlomi"}));
    EXPECT_TRUE(fs::is_directory(dst / "empty"));
    EXPECT_FALSE(fs::exists(dst / "settings.json"));
    EXPECT_FALSE(fs::exists(dst / "sub" / "settings.json"));
    EXPECT_FALSE(fs::exists(dst / ".git"));
    EXPECT_FALSE(fs::exists(dst / "__pycache__"));
    EXPECT_FALSE(fs::exists(dst / "lib.pyc"));
    EXPECT_EQ(fs::status(dst / "parlomi").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::last_write_time(dst / "parlomi"), old_time);

    // Unchanged: nothing written. Then one byte changed at equal size, a newer destination that
    // differs, and files only the destination has.
    EXPECT_EQ(mirror_tree({src, dst, std::nullopt}, {}), 0);
    // The new content has the same eight bytes of length as "binary-1", so a comparison of sizes
    // alone would miss the change.
    write_file(src / "parlomi", "binary-2");
    // The destination's copy is now the newer one, but the source still wins: differing content
    // decides, not age.
    write_file(dst / "assets" / "icon.png", "ICON");
    // The user's settings survive because that name is skipped, and the model file below survives
    // because the mirror deletes nothing. Neither adds to the count of 2.
    write_file(dst / "settings.json", "{\"user\":1}");
    write_file(dst / "models" / "m.bin", "weights");
    EXPECT_EQ(mirror_tree({src, dst, std::nullopt}, {}), 2);
    EXPECT_EQ(read_file(dst / "parlomi"), "binary-2");
    EXPECT_EQ(read_file(dst / "assets" / "icon.png"), "icon");
    EXPECT_EQ(read_file(dst / "settings.json"), "{\"user\":1}");
    EXPECT_EQ(read_file(dst / "models" / "m.bin"), "weights");
}

TEST(TreeMirror, TreeModeNeverEntersTheRuntimeFolder) {
    TempFolder tmp;
    const fs::path root = tmp / "tree";
    write_file(root / "parlomi", "binary");
    write_file(root / "runtime" / "lib" / "libQt6Core.so.6", "qt");
    // The destination lies inside the source here. The third value names the folder to stay out
    // of; without it the walk would reach the runtime's files and its own output.
    const int copied = mirror_tree({root, root / "runtime" / "app", root / "runtime"}, {});
    EXPECT_EQ(copied, 1);
    EXPECT_FALSE(fs::exists(root / "runtime" / "app" / "runtime"));
}

TEST(TreeMirror, AReplacementWorksWhileTheOldFileIsOpen) {
    TempFolder tmp;
    write_file(tmp / "src" / "parlomi", "new!");
    write_file(tmp / "dst" / "parlomi", "old");
    // Keeps the old file open during the mirror. The test checks what the path holds afterwards,
    // not what this stream would still read.
    std::ifstream held(tmp / "dst" / "parlomi");
    EXPECT_EQ(mirror_tree({tmp / "src", tmp / "dst", std::nullopt}, {}), 1);
    EXPECT_EQ(read_file(tmp / "dst" / "parlomi"), "new!");
}

TEST(TreeMirror, AnUnwritableDestinationStopsTheWalkWithAnError) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    TempFolder tmp;
    write_file(tmp / "src" / "a", "a");
    fs::create_directories(tmp / "dst");
    // Creating a file needs write permission on its folder, so the copy of "a" has to fail. The
    // failure must reach the caller as an exception and not as a lower count.
    fs::permissions(tmp / "dst", fs::perms(0555));
    EXPECT_ANY_THROW(mirror_tree({tmp / "src", tmp / "dst", std::nullopt}, {}));
}

TEST(InstallError, KeepsTheLastFifteenLinesBlankOnesIncluded) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 20; ++i) {
        lines.push_back(i == 18 ? "" : "line " + std::to_string(i));
    }
    EXPECT_EQ(last_lines(lines, 15),
              "line 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\nline 13\nline 14\n"
              "line 15\nline 16\nline 17\n\nline 19\nline 20");
    // With fewer lines than the limit all of them are kept. Newlines stand only between lines,
    // with none at the end.
    EXPECT_EQ(last_lines({"a", "b", "c"}, 15), "a\nb\nc");
}

TEST(SystemFallbacks, OnlyWhatTheSystemLacksAndNeverOverTheUsersValues) {
    TempFolder tmp;
    write_file(tmp / "lib" / "alsa" / "alsa.conf", "# alsa");
    Environment complete;
    // The first flag says that the system has its own ALSA configuration, the second governs the
    // two Qt variables. With both true nothing may be added.
    add_system_fallbacks(complete, {true, true}, tmp / "lib");
    EXPECT_TRUE(complete.empty());

    Environment bare;
    add_system_fallbacks(bare, {false, false}, tmp / "lib");
    EXPECT_EQ(bare["ALSA_CONFIG_PATH"], (tmp / "lib" / "alsa" / "alsa.conf").string());
    EXPECT_EQ(bare["ALSA_CONFIG_DIR"], (tmp / "lib" / "alsa").string());
    EXPECT_EQ(bare["QT_XCB_GL_INTEGRATION"], "none");
    EXPECT_EQ(bare["QT_QUICK_BACKEND"], "software");

    Environment users{{"QT_QUICK_BACKEND", "opengl"}};
    // The second flag is false, so a software backend would be set, but a value already in the
    // environment is left as it is.
    add_system_fallbacks(users, {true, false}, tmp / "lib");
    EXPECT_EQ(users["QT_QUICK_BACKEND"], "opengl");
    EXPECT_FALSE(users.contains("ALSA_CONFIG_PATH"));

    Environment no_copy;
    add_system_fallbacks(no_copy, {false, true}, tmp / "elsewhere");
    EXPECT_FALSE(no_copy.contains("ALSA_CONFIG_PATH")) << "no copy in the runtime: nothing set";
}

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// A file with `content`, `mode` and owner; the owner is changed only when asked (needs root).
void place_file(const fs::path& path, const std::string& content, mode_t mode,
                std::optional<uid_t> owner = std::nullopt) {
    write_file(path, content);
    // The mode given at creation is reduced by the umask; chmod sets exactly the bits the case
    // asks for, such as 0666.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    if (owner) {
        // The group -1 leaves the file's group unchanged.
        ASSERT_EQ(::chown(path.c_str(), *owner, static_cast<gid_t>(-1)), 0) << path;
    }
}

// Tests only load this text and look at the resulting settings; none of them downloads from the
// address.
const char* kConf =
    "RUNTIME_URL=http://127.0.0.1:1/runtime.zip\nRUNTIME_SHA256=abc\nPACKAGE_INDEX_URL=x\n";

}  // namespace

TEST(Trust, OursOrRootsAndWritableByNobodyElse) {
    struct Case {
        uid_t owner;
        mode_t mode;
        const char* reason;  // nullptr: trusted
    };
    // A fixed uid with hand-filled stat values lets every combination of owner and mode be checked
    // without real files or root.
    const uid_t we = 1000;
    // The owner must be the given user or root, and neither the group nor the others may have the
    // write bit, that is mode & 022 must be 0. For 0664 it is 020 and for 0646 it is 002, so both
    // are refused. The sticky bit does not help: 01777 is refused even for root's folder, while
    // 01755 passes. Messages show the mode without its file type bits.
    const std::vector<Case> cases = {
        {we, S_IFREG | 0644, nullptr},
        {we, S_IFREG | 0600, nullptr},
        {0, S_IFREG | 0644, nullptr},  // root's
        {we, S_IFDIR | 01755, nullptr},
        {65534, S_IFREG | 0644, "x belongs to another user (uid 65534, not 1000)"},
        {1001, S_IFREG | 0600, "x belongs to another user (uid 1001, not 1000)"},
        {we, S_IFREG | 0664, "x can be written by other users (mode 0664)"},
        {we, S_IFREG | 0646, "x can be written by other users (mode 0646)"},
        {0, S_IFDIR | 01777, "x can be written by other users (mode 1777)"},
    };
    for (const auto& c : cases) {
        struct stat st {};
        st.st_uid = c.owner;
        st.st_mode = c.mode;
        const auto why = distrust_reason(st, we, "x");
        if (c.reason == nullptr) {
            EXPECT_FALSE(why.has_value()) << c.owner << " " << std::oct << c.mode << ": " << *why;
        } else {
            // value_or turns a wrongly accepted case into a readable mismatch instead of reading
            // an empty optional.
            EXPECT_EQ(why.value_or("trusted"), c.reason) << c.owner << " " << std::oct << c.mode;
        }
    }
}

TEST(LauncherSettings, AConfigurationOnlyWeCanWriteIsUsed) {
    TempFolder tmp;
    place_file(tmp / kSettingsFileName, kConf, 0644);
    const auto settings = load_launcher_settings(tmp.path());
    // An empty refused means there was nothing to object to, which covers both an accepted file
    // and a missing one. Only the values tell the two apart.
    EXPECT_EQ(settings.refused, "");
    EXPECT_EQ(settings.runtime_url, "http://127.0.0.1:1/runtime.zip");
    EXPECT_EQ(settings.runtime_sha256, "abc");

    TempFolder none;
    const auto defaults = load_launcher_settings(none.path());
    EXPECT_EQ(defaults.refused, "") << "no file is no refusal";
    EXPECT_EQ(defaults.runtime_url, PARLOMI_RUNTIME_URL);
}

TEST(LauncherSettings, AConfigurationAnotherUserControlsIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        mode_t mode;
        bool other_owner;
        const char* reason;
    };
    // The reasons are fragments because the full message also contains parts that vary, such as
    // the uid of whoever runs the test. In the last case both owner and mode are wrong, and the
    // owner is reported, so that check has to come first.
    const std::vector<Case> cases = {
        {"writable by all", 0666, false, "can be written by other users (mode 0666)"},
        {"writable by the group", 0664, false, "can be written by other users (mode 0664)"},
        {"another user's", 0644, true, "belongs to another user (uid 65534, not "},
        {"another user's, writable by all", 0666, true, "belongs to another user (uid 65534"},
    };
    for (const auto& c : cases) {
        if (c.other_owner && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        TempFolder tmp;
        place_file(tmp / kSettingsFileName, kConf, c.mode,
                   c.other_owner ? std::optional<uid_t>(kOtherUser) : std::nullopt);
        const auto settings = load_launcher_settings(tmp.path());
        EXPECT_NE(settings.refused.find(c.reason), std::string::npos)
            << c.name << ": " << settings.refused;
        EXPECT_NE(settings.refused.find("it is not used"), std::string::npos) << c.name;
        // A refusal covers the whole file: no single value is taken from it, and the built-in ones
        // stay in force.
        EXPECT_EQ(settings.runtime_url, PARLOMI_RUNTIME_URL) << c.name << ": values not taken";
        EXPECT_EQ(settings.runtime_sha256, PARLOMI_RUNTIME_SHA256) << c.name;
    }
}

TEST(LauncherSettings, ALinkOrAFifoInItsPlaceIsRefusedWithoutHanging) {
    TempFolder tmp;
    place_file(tmp / "elsewhere.conf", kConf, 0644);
    // The file behind the link would pass on its own, being ours with mode 0644, so it is the link
    // itself that causes the refusal.
    fs::create_symlink(tmp / "elsewhere.conf", tmp / kSettingsFileName);
    const auto linked = load_launcher_settings(tmp.path());
    EXPECT_NE(linked.refused.find("is a symbolic link"), std::string::npos) << linked.refused;
    EXPECT_EQ(linked.runtime_url, PARLOMI_RUNTIME_URL);

    TempFolder fifo;
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Its owner and
    // mode are acceptable here, so the refusal has to come from its type.
    ASSERT_EQ(::mkfifo((fifo / kSettingsFileName).c_str(), 0600), 0);
    const auto piped = load_launcher_settings(fifo.path());  // must return: no writer ever comes
    EXPECT_NE(piped.refused.find("is not a regular file"), std::string::npos) << piped.refused;
}

TEST(Download, APlantedLinkIsReplacedAndItsTargetStaysUntouched) {
    TempFolder tmp;
    write_file(tmp / "served.bin", "the runtime archive");
    write_file(tmp / "victim" / "precious.txt", "precious");
    fs::create_directories(tmp / "runtime");
    const fs::path dest = tmp / "runtime" / "runtime.zip";
    // The link sits exactly where the download goes. Writing through it would overwrite
    // precious.txt.
    fs::create_symlink(tmp / "victim" / "precious.txt", dest);

    fetch_to_file("file://" + (tmp / "served.bin").string(), dest, {});
    EXPECT_FALSE(fs::is_symlink(dest));
    EXPECT_EQ(read_file(dest), "the runtime archive");
    EXPECT_EQ(read_file(tmp / "victim" / "precious.txt"), "precious");
    // The finished file is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms(0600));

    // A dangling link, and a stale partial download: both replaced.
    fs::remove(dest);
    // This link's target does not exist, and an ordinary open for writing would create it in the
    // victim folder.
    fs::create_symlink(tmp / "victim" / "new.txt", dest);
    fetch_to_file("file://" + (tmp / "served.bin").string(), dest, {});
    EXPECT_FALSE(fs::exists(tmp / "victim" / "new.txt")) << "nothing created through the link";
    // Longer than the new body, so writing over it without truncating would leave a tail that the
    // comparison below would catch.
    write_file(dest, "stale partial download, longer than the new body");
    fetch_to_file("file://" + (tmp / "served.bin").string(), dest, {});
    EXPECT_EQ(read_file(dest), "the runtime archive");

    // A folder (or a FIFO) in its place is refused, not replaced.
    fs::remove(dest);
    // The folder has content so that the check after the refusal can show that nothing in it was
    // removed.
    fs::create_directories(dest / "inside");
    EXPECT_THROW(fetch_to_file("file://" + (tmp / "served.bin").string(), dest, {}),
                 std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dest / "inside"));
}

TEST(Download, AFolderAnotherUserCanWriteOrOwnsIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        bool other_owner;
        bool link;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"ours, 0755", 0755, false, false, nullptr},
        {"writable by all", 0777, false, false, "can be written by other users (mode 0777)"},
        {"writable by all, sticky", 01777, false, false, "can be written by other users"},
        {"writable by the group", 0775, false, false, "can be written by other users (mode 0775)"},
        {"another user's", 0755, true, false, "belongs to another user (uid 65534"},
        {"a link to our own folder", 0755, false, true, "is not a folder (a link?)"},
    };
    for (const auto& c : cases) {
        if (c.other_owner && ::geteuid() != 0) {
            continue;
        }
        TempFolder tmp;
        const fs::path folder = tmp / "runtime";
        if (c.link) {
            fs::create_directories(tmp / "real");
            // The real folder is ours, yet the link to it is refused: the path itself must be a
            // folder, not merely lead to one.
            fs::create_symlink(tmp / "real", folder);
        } else {
            fs::create_directories(folder);
            // Sets the exact mode, since create_directories is subject to the umask and would not
            // reliably give 0777 or the sticky bit.
            ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
            if (c.other_owner) {
                ASSERT_EQ(::chown(folder.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
            }
        }
        if (c.reason == nullptr) {
            EXPECT_NO_THROW(require_own_folder(folder)) << c.name;
            continue;
        }
        // Caught by hand because EXPECT_THROW would not show whether the refusal gives the
        // expected reason.
        try {
            require_own_folder(folder);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    // A missing folder is made, and made ours alone even under a umask that lets the group
    // write.
    TempFolder fresh;
    // With this umask a new folder would normally get 0777 & ~0002 = 0775, a mode the table above
    // refuses. The function therefore has to set 0755 itself. The old umask is put back straight
    // after the call because it applies to the whole process.
    const mode_t old_umask = ::umask(0002);
    EXPECT_NO_THROW(require_own_folder(fresh / "a" / "runtime"));
    ::umask(old_umask);
    EXPECT_TRUE(fs::is_directory(fresh / "a" / "runtime"));
    EXPECT_EQ(fs::status(fresh / "a" / "runtime").permissions(), fs::perms(0755));
}

TEST(Bootstrapper, ARefusedFolderStopsTheRuntimeDownloadBeforeAnyByteIsWritten) {
    TempFolder tmp;
    // The source exists, so the exception below cannot come from a missing file.
    write_file(tmp / "served.zip", "not fetched");
    fs::create_directories(tmp / "base" / "runtime");
    // Writable by everyone, so the folder check has to refuse it.
    ASSERT_EQ(::chmod((tmp / "base" / "runtime").c_str(), 0777), 0);
    LauncherSettings settings{"file://" + (tmp / "served.zip").string(), "00", "", ""};
    Bootstrapper b({tmp / "base", tmp / "base", true}, settings);
    EXPECT_THROW(b.download_runtime(), std::runtime_error);
    // The exception alone would not show when the download stopped; the missing archive shows that
    // nothing was left in the refused folder.
    EXPECT_FALSE(fs::exists(tmp / "base" / "runtime" / "runtime.zip"));
}
