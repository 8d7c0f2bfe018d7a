// Where the application finds its shipped files and keeps what it writes.

#include "config_manager.h"
#include "data_paths.h"
#include "temp_folder.h"
#include "test_env.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Checks how the program settles on two folders: the bundle with its shipped assets and the base
// for what it writes. The DataFolders tests call locate_data_folders() with an invented executable
// path and environment, so they need neither a real installation nor changed variables. The
// BaseFolderFunctions tests call the get_ functions, which read the real environment, and look at
// what appears on disk. This helper's lookup owns its map and returns no value for an absent name.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

TEST(DataFolders, TreeModeFindsTheNearestFolderHoldingAssets) {
    test::TempFolder root;
    fs::create_directories(root / "app/assets");
    fs::create_directories(root / "app/build/tests/foundation");
    // This sits nearer to the executable than the real assets folder, so a match on the beginning
    // of the name would wrongly pick app/build.
    fs::create_directories(root / "app/build/assets_not_this");

    const auto folders =
        locate_data_folders(root / "app/build/tests/foundation/some_test", fake_env({}));
    // The result has its links resolved, so the expected side must too: the temporary folder may
    // itself lie behind a link.
    EXPECT_EQ(folders.bundle, fs::canonical(root / "app"));
    EXPECT_EQ(folders.base, folders.bundle);
    EXPECT_FALSE(folders.installed);
}

#ifndef _WIN32
// (Windows lets only privileged processes create symbolic links.)
TEST(DataFolders, TreeModeResolvesLinks) {
    test::TempFolder root;
    fs::create_directories(root / "real/assets");
    fs::create_directory_symlink(root / "real", root / "link");
    const auto folders = locate_data_folders(root / "link/parlomi", fake_env({}));
    EXPECT_EQ(folders.bundle, fs::canonical(root / "real"));
}
#endif

TEST(DataFolders, InstalledModeUsesTheSharedDataFolderAndTheUserFolder) {
    test::TempFolder root;
    fs::create_directories(root / "prefix/bin");
    // The executable is in prefix/bin and no folder above it holds assets directly; they are found
    // through the neighbouring share/parlomi.
    fs::create_directories(root / "prefix/share/parlomi/assets");

    struct Case {
        std::map<std::string, std::string> env;
        fs::path base;
    };
#ifdef _WIN32
    // PARLOMI_HOME wins and is used as it stands, with nothing appended. Next comes LOCALAPPDATA
    // plus Parlomi, and without it USERPROFILE plus .local/share/parlomi. Slashes in the expected
    // paths are fine, since paths compare by their parts.
    const Case cases[] = {
        {{{"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"}, {"USERPROFILE", "C:\\Users\\ann"}},
         "C:/Users/ann/AppData/Local/Parlomi"},
        {{{"LOCALAPPDATA", "C:\\Users\\Zo\xC3\xAB\\AppData\\Local"}},
         fs::path(u8"C:/Users/Zo\u00EB/AppData/Local/Parlomi")},
        {{{"USERPROFILE", "C:\\Users\\ann"}}, "C:/Users/ann/.local/share/parlomi"},
        {{{"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"}, {"PARLOMI_HOME", "D:\\portable"}},
         "D:/portable"},
    };
#else
    // PARLOMI_HOME wins and is used unchanged, while XDG_DATA_HOME gets parlomi appended. A
    // relative XDG_DATA_HOME is ignored, so that row falls back to the folder under HOME.
    const Case cases[] = {
        {{{"HOME", "/home/ann"}}, "/home/ann/.local/share/parlomi"},
        {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data/ann"}}, "/data/ann/parlomi"},
        {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "relative"}}, "/home/ann/.local/share/parlomi"},
        {{{"HOME", "/home/ann"}, {"PARLOMI_HOME", "/portable"}}, "/portable"},
    };
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.string());
        const auto folders = locate_data_folders(root / "prefix/bin/parlomi", fake_env(c.env));
        EXPECT_TRUE(folders.installed);
        // The environment moves only the base; the bundle is the same in every row.
        EXPECT_EQ(folders.bundle, fs::canonical(root / "prefix/share/parlomi"));
        EXPECT_EQ(folders.base, c.base);
    }
}

TEST(DataFolders, ParlomiHomeOverridesTheBaseInTreeMode) {
    test::TempFolder root;
    fs::create_directories(root / "app/assets");
    const auto folders = locate_data_folders(
        root / "app/parlomi", fake_env({{"PARLOMI_HOME", (root / "data").string()}}));
    EXPECT_EQ(folders.bundle, fs::canonical(root / "app"));
    EXPECT_EQ(folders.base, root / "data");
}

// The real functions, on the running test executable, with PARLOMI_HOME pointing at a fresh
// folder.
class BaseFolderFunctions : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each gets its own folder. It outlives
    // TearDown(), so the variable is unset before the folder goes away.
    test::TempFolder home;
    // The base folder is only named here, not created, which lets the tests observe its creation.
    void SetUp() override { test::set_env("PARLOMI_HOME", (home / "base").string()); }
    // The environment belongs to the whole process; a value left behind would reach later tests in
    // the same executable.
    void TearDown() override { test::unset_env("PARLOMI_HOME"); }
};

TEST_F(BaseFolderFunctions, ModelsAndLibsAreCreatedOnEveryCall) {
    EXPECT_EQ(get_base_path(), home / "base");
    const fs::path models = get_models_path();
    EXPECT_EQ(models, home / "base/models");
    EXPECT_TRUE(fs::is_directory(models));
    fs::remove(models);
    EXPECT_EQ(get_models_path(), models);
    EXPECT_TRUE(fs::is_directory(models)) << "created again, nothing cached";
    EXPECT_EQ(get_libs_path(), home / "base/libs");
}

#ifndef _WIN32
TEST_F(BaseFolderFunctions, ANewBaseFolderIsPrivateWhateverTheUmask) {
    // With this mask a folder created with default rights would end up as 0755, so 0700 shows that
    // the narrower rights were asked for. The old mask is put back before any check can end the
    // test.
    const mode_t saved = ::umask(022);
    const fs::path base = get_base_path();
    ::umask(saved);
    struct stat info {};
    ASSERT_EQ(::stat(base.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}
#endif

TEST_F(BaseFolderFunctions, FfmpegLookup) {
    // With nothing in libs the answer is the bare command name, without .exe on Windows too.
    EXPECT_EQ(get_ffmpeg_path(), "ffmpeg");
    EXPECT_TRUE(fs::is_directory(home / "base/libs")) << "asking creates the libs folder";
#ifdef _WIN32
    const char* name = "ffmpeg.exe";
#else
    const char* name = "ffmpeg";
#endif
    // An empty file without execute permission is enough: the lookup goes by the presence of the
    // name.
    std::ofstream(home / "base/libs" / name) << "";
    EXPECT_EQ(fs::path(get_ffmpeg_path()), home / "base/libs" / name);
}

// The environment and the settings hold UTF-8; the folder on disk must carry exactly those
// characters (on Windows a wrong conversion creates a folder of another name, or none).
TEST_F(BaseFolderFunctions, FolderNamedOutsideAsciiHoldsModelsAndSettings) {
    // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
    // and the "e" of "es" is one.
    const std::string name = "Donn\xC3\xA9" "es Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4";
    const fs::path expected = home.path() / fs::path(u8"Donn\u00E9es Zo\u00EB \u65E5\u672C \U0001F3A4");
    // Replaces the value from SetUp(), so the folder named "base" there is never created and the
    // listing below can expect a single entry.
    test::set_env("PARLOMI_HOME", home.path().string() + "/" + name);

    EXPECT_EQ(get_base_path(), expected);
    EXPECT_EQ(get_models_path(), expected / "models");
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(home.path())) {
        entries.push_back(entry.path().filename());
    }
    EXPECT_EQ(entries, std::vector<fs::path>{expected.filename()});
    EXPECT_TRUE(fs::is_directory(expected / "models"));

    ConfigManager store(get_base_path());
    store.set("model_size", "tiny");
    // The store is still alive at this point, so set() itself must have written the file, not the
    // destructor.
    std::ifstream saved(expected / "settings.json");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"model_size\": \"tiny\""), std::string::npos) << text;
}

TEST_F(BaseFolderFunctions, CreationFailureReachesTheCaller) {
    // The base exists beforehand, so the plain file named models is the one thing that can make
    // the call fail.
    fs::create_directories(home / "base");
    std::ofstream(home / "base/models") << "a plain file in the way";
    EXPECT_THROW(get_models_path(), fs::filesystem_error);
}

}  // namespace
}  // namespace parlomi
