// Settings, language choice and model presence through the bridge.

#include "bridge_test_support.h"
#include "languages.h"
#include "log_capture.h"

#include <QSignalSpy>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace parlomi {
namespace {

using test::BridgeWorld;
namespace fs = std::filesystem;

// Covers what passes between the screens and the settings store, and how the bridge decides
// whether a model is present. A setSetting call goes to the store first; an accepted value is then
// announced by settingChanged, a refused one by settingRefused with the reason, and ui_scale
// additionally has to be readable as a number. Language choice is a translation between names and
// codes on top of the same store. Model checks run against a replaceable rule and a temporary
// models folder, and once against the application's default services with PARLOMI_HOME redirected.
class UIBridgeSettingsTest : public ::testing::Test {
  protected:
    BridgeWorld world;
    UIBridge bridge{world.services()};
    fs::path settings_file() const { return world.store->config_file(); }
};

// A raw value in the store and the scale a bridge must start with when it finds it.
struct StoredScale {
    Json stored;
    double ui_scale;
};

class UIBridgeStartScale : public ::testing::TestWithParam<StoredScale> {};

TEST_P(UIBridgeStartScale, ReadsTheStoredScaleAsANumber) {
    BridgeWorld world;
    // Stored before the bridge is built, because the scale under test is the one read during
    // construction.
    world.store->set("ui_scale", GetParam().stored);
    UIBridge bridge(world.services());
    EXPECT_EQ(bridge.uiScale(), GetParam().ui_scale);
}

// Numbers and numeric text are taken, so "1.25" gives 1.25; text that is no number, and null, fall
// back to 1.0 instead of failing the start.
INSTANTIATE_TEST_SUITE_P(Stored, UIBridgeStartScale,
                         ::testing::Values(StoredScale{1.5, 1.5}, StoredScale{2, 2.0},
                                           StoredScale{"1.25", 1.25}, StoredScale{"large", 1.0},
                                           StoredScale{nullptr, 1.0}));

TEST_F(UIBridgeSettingsTest, ScaleWriteSavesNotifiesAndRepeatsOnlySettingChanged) {
    QSignalSpy scale(&bridge, &UIBridge::uiScaleChanged);
    QSignalSpy setting(&bridge, &UIBridge::settingChanged);

    bridge.setSetting(QStringLiteral("ui_scale"), 1.25);
    EXPECT_EQ(bridge.uiScale(), 1.25);
    EXPECT_EQ(scale.count(), 1);
    ASSERT_EQ(setting.count(), 1);
    EXPECT_EQ(setting.at(0).at(0).toString(), QStringLiteral("ui_scale"));
    EXPECT_EQ(setting.at(0).at(1).toDouble(), 1.25);
    // A second ConfigManager on the same folder has to load the value from disk, so this shows
    // that it was saved and not just held in memory.
    EXPECT_EQ(ConfigManager(world.folder.path()).get("ui_scale"), Json(1.25)) << "not saved";

    // The same value again: the store saves nothing (the removed file stays away), the scale
    // does not notify, but the write is announced again.
    fs::remove(settings_file());
    bridge.setSetting(QStringLiteral("ui_scale"), 1.25);
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(scale.count(), 1);
    EXPECT_EQ(setting.count(), 2);
}

TEST_F(UIBridgeSettingsTest, ScaleGivenAsTextIsReadAsANumber) {
    QSignalSpy setting(&bridge, &UIBridge::settingChanged);
    // The blanks around the number matter: they are ignored for the scale, yet kept in the store.
    bridge.setSetting(QStringLiteral("ui_scale"), QStringLiteral(" 1.75 "));
    EXPECT_EQ(bridge.uiScale(), 1.75);
    EXPECT_EQ(bridge.getSetting(QStringLiteral("ui_scale")), QVariant(QStringLiteral(" 1.75 ")))
        << "the store keeps the value as given";
    EXPECT_EQ(setting.count(), 1);
}

TEST_F(UIBridgeSettingsTest, ScaleThatIsNoNumberIsStoredButNotShownOrAnnounced) {
    QSignalSpy scale(&bridge, &UIBridge::uiScaleChanged);
    QSignalSpy setting(&bridge, &UIBridge::settingChanged);
    // "inf" is the subtle one, since number parsers commonly accept it; the scale has to stay
    // finite. Null and a list cover values that are not text at all.
    for (const QVariant& bad : {QVariant(QStringLiteral("huge")), QVariant(QStringLiteral("inf")),
                                QVariant::fromValue(nullptr), QVariant(QVariantList{1, 2})}) {
        bridge.setSetting(QStringLiteral("ui_scale"), bad);
        EXPECT_EQ(bridge.uiScale(), 1.0) << bad.toString().toStdString();
    }
    // The last of the four values is in the store, so a bad scale is saved even though neither
    // signal fires.
    EXPECT_EQ(world.store->get("ui_scale"), Json::array({1, 2}));
    EXPECT_EQ(scale.count(), 0);
    EXPECT_EQ(setting.count(), 0);
}

// The property setter changes what is shown, while setSetting is the way that also saves. The
// store therefore still holds its default of 1.0.
TEST_F(UIBridgeSettingsTest, WritingTheScalePropertyLeavesTheStoreAlone) {
    bridge.setUiScale(2.0);
    EXPECT_EQ(world.store->get("ui_scale"), Json(1.0));
}

TEST_F(UIBridgeSettingsTest, OtherKeysAreStoredAndAnnounced) {
    QSignalSpy setting(&bridge, &UIBridge::settingChanged);
    QSignalSpy scale(&bridge, &UIBridge::uiScaleChanged);
    bridge.setSetting(QStringLiteral("opacity"), 0.8);
    bridge.setSetting(QStringLiteral("input_device"), 3);
    bridge.setSetting(QStringLiteral("hotkey"), QStringLiteral("ctrl+alt+r"));
    EXPECT_EQ(world.store->get("opacity"), Json(0.8));
    EXPECT_EQ(world.store->get("input_device"), Json(3));
    EXPECT_EQ(world.store->get("hotkey"), Json("ctrl+alt+r"));
    EXPECT_EQ(setting.count(), 3);
    // Only ui_scale is mirrored in the scale property, so other keys must not trigger its signal.
    EXPECT_EQ(scale.count(), 0);
}

// Values cross between the store's JSON and the screens' variants without changing kind.
TEST_F(UIBridgeSettingsTest, SettingValuesKeepTheirKind) {
    struct Case {
        const char* key;
        QVariant value;
        // The type expected on reading back, which for whole numbers is not the type written.
        QMetaType::Type type;
    };
    const QVariantMap nested{{QStringLiteral("a"), 1},
                             {QStringLiteral("b"), QVariantList{true, QStringLiteral("x")}}};
    // The int 7 comes back as LongLong. The comparison of values below still holds, because
    // QVariant compares numbers by value across integer types.
    for (const Case& c :
         {Case{"input_device", QVariant::fromValue(nullptr), QMetaType::Nullptr},
          Case{"vad_filter", false, QMetaType::Bool}, Case{"beam_size", 7, QMetaType::LongLong},
          Case{"silence_threshold", 0.05, QMetaType::Double},
          Case{"model_size", QStringLiteral("base"), QMetaType::QString},
          Case{"overlay_position", QVariantList{1, QStringLiteral("two")}, QMetaType::QVariantList},
          Case{"llm_mode", nested, QMetaType::QVariantMap}}) {
        bridge.setSetting(QString::fromLatin1(c.key), c.value);
        const QVariant back = bridge.getSetting(QString::fromLatin1(c.key));
        EXPECT_EQ(back.typeId(), c.type) << c.key;
        // For null the type check above already says everything.
        if (c.type != QMetaType::Nullptr) {
            EXPECT_EQ(back, c.value) << c.key;
        }
    }
    // Compares with parsed JSON to show that the nested map and list were stored as structure and
    // not as text.
    EXPECT_EQ(world.store->get("llm_mode"), Json::parse(R"({"a": 1, "b": [true, "x"]})"));
    // A key the store does not know reads as null, the same kind as a setting stored as null.
    EXPECT_EQ(bridge.getSetting(QStringLiteral("no_such_key")).typeId(), QMetaType::Nullptr);
}

// The store takes only its known keys: anything else is neither stored nor announced.
TEST_F(UIBridgeSettingsTest, AnUnknownKeyIsNotStoredNorAnnounced) {
    QSignalSpy setting(&bridge, &UIBridge::settingChanged);
    bridge.setSetting(QStringLiteral("custom_list"), QVariantList{1, QStringLiteral("two")});
    EXPECT_EQ(bridge.getSetting(QStringLiteral("custom_list")).typeId(), QMetaType::Nullptr);
    EXPECT_FALSE(world.store->data().contains("custom_list"));
    EXPECT_EQ(setting.count(), 0);
}

TEST_F(UIBridgeSettingsTest, LanguagesAreOfferedByNameInTableOrder) {
    const QStringList names = bridge.get_supported_languages();
    ASSERT_EQ(names.size(), static_cast<qsizetype>(kLanguageCount));
    EXPECT_EQ(names.front(), QStringLiteral("Auto Detect"));
    // Position 0 is Auto Detect; checking position 1 against the table ties the list's order to
    // languages().
    EXPECT_EQ(names.at(1).toStdString(), std::string(languages()[1].name));
    EXPECT_TRUE(names.contains(QStringLiteral("English")));
}

// A name as a screen passes it, the code that must be stored, and the name shown when the setting
// is read back.
struct LanguageChoice {
    const char* name;
    const char* code;
    const char* shown_afterwards;
};

class UIBridgeLanguageChoice : public UIBridgeSettingsTest,
                               public ::testing::WithParamInterface<LanguageChoice> {};

TEST_P(UIBridgeLanguageChoice, StoresTheCodeAndAnnouncesIt) {
    const LanguageChoice& c = GetParam();
    // Starts from a code that none of the cases expects, so the stored result must come from the
    // call under test.
    world.store->set("language", "fr");
    QSignalSpy setting(&bridge, &UIBridge::settingChanged);
    bridge.set_language_by_name(QString::fromUtf8(c.name));
    EXPECT_EQ(world.store->get("language"), Json(c.code));
    ASSERT_EQ(setting.count(), 1);
    EXPECT_EQ(setting.at(0).at(0).toString(), QStringLiteral("language"));
    EXPECT_EQ(setting.at(0).at(1).toString().toStdString(), c.code);
    EXPECT_EQ(bridge.get_current_language_name().toStdString(), c.shown_afterwards);
}

// Names match exactly: "Klingon" is not in the table and "english" differs in case, so both store
// "auto" and show Auto Detect.
INSTANTIATE_TEST_SUITE_P(Names, UIBridgeLanguageChoice,
                         ::testing::Values(LanguageChoice{"English", "en", "English"},
                                           LanguageChoice{"German", "de", "German"},
                                           LanguageChoice{"Auto Detect", "auto", "Auto Detect"},
                                           LanguageChoice{"Klingon", "auto", "Auto Detect"},
                                           LanguageChoice{"english", "auto", "Auto Detect"}));

TEST(UIBridgeDeviceChoices, TheGpusFoundFollowTheFixedChoicesByName) {
    BridgeWorld world;
    // The second entry reuses the value "vulkan", which is among the fixed choices. Duplicates are
    // recognised by value, so its differing text does not save it.
    world.gpus = {{"vulkan:0", "AMD Radeon 780M (Vulkan)"}, {"vulkan", "repeats a fixed value"}};
    UIBridge bridge(world.services());
    QStringList values;
    QStringList texts;
    for (const QVariant& entry : bridge.settingChoices(QStringLiteral("compute_device"))) {
        values.append(entry.toMap().value(QStringLiteral("value")).toString());
        texts.append(entry.toMap().value(QStringLiteral("text")).toString());
    }
    // Four fixed values first, then the one new GPU. A screen that remembers positions relies on
    // the fixed ones staying in front.
    EXPECT_EQ(values, (QStringList{"auto", "cpu", "cuda", "vulkan", "vulkan:0"}));
    EXPECT_EQ(texts.last(), "AMD Radeon 780M (Vulkan)");
    EXPECT_EQ(texts.indexOf("repeats a fixed value"), -1);
}

TEST_F(UIBridgeSettingsTest, CurrentLanguageOfAnUnknownOrOddCodeIsAutoDetect) {
    // An unknown code, a number and null: the setting may hold any of them, and reading it must
    // not throw.
    for (const Json& code : {Json("xx"), Json(5), Json(nullptr)}) {
        world.store->set("language", code);
        EXPECT_EQ(bridge.get_current_language_name(), QStringLiteral("Auto Detect")) << code.dump();
    }
}

TEST_F(UIBridgeSettingsTest, ModelPresenceAsksTheRuleWithTheSize) {
    std::vector<std::string> asked;
    // Set after the bridge was built and still used, so the world's services look the rule up at
    // the time of the call.
    world.model_present = [&asked](const std::string& size) {
        asked.push_back(size);
        return size == "small";
    };
    EXPECT_TRUE(bridge.isModelDownloaded(QStringLiteral("small")));
    EXPECT_FALSE(bridge.isModelDownloaded(QStringLiteral("medium")));
    // An empty size is answered with false before the rule is consulted, as the list of questions
    // below confirms.
    EXPECT_FALSE(bridge.isModelDownloaded(QString()));
    EXPECT_EQ(asked, (std::vector<std::string>{"small", "medium"})) << "an empty size is not asked";
}

// An exception from the rule must not reach the screen that asked: it becomes false plus one log
// line carrying the exception's text.
TEST_F(UIBridgeSettingsTest, FailingModelCheckIsLoggedAndFalse) {
    world.model_present = [](const std::string&) -> bool {
        throw std::runtime_error("models folder unreadable");
    };
    test::LogCapture log;
    EXPECT_FALSE(bridge.isModelDownloaded(QStringLiteral("base")));
    EXPECT_EQ(log.count("Error checking model status: models folder unreadable"), 1);
}

TEST_F(UIBridgeSettingsTest, LanguageModelPresenceFollowsTheModelNameSetting) {
    const fs::path file =
        world.models() / "llm/llama-3.2-1b-instruct/llama-3.2-1b-instruct-q4_k_m.gguf";
    EXPECT_FALSE(bridge.isLLMModelDownloaded());
    fs::create_directories(file.parent_path());
    // The folder alone does not count; the model file has to be in it.
    EXPECT_FALSE(bridge.isLLMModelDownloaded());
    std::ofstream(file) << "GGUF";
    EXPECT_TRUE(bridge.isLLMModelDownloaded());
    // The folder is the one the setting names, as for the download and the corrector.
    world.store->set("llm_model_name", "other-model");
    EXPECT_FALSE(bridge.isLLMModelDownloaded());
    // The folder follows the setting, but the file name inside it stays the same.
    const fs::path other = world.models() / "llm/other-model/llama-3.2-1b-instruct-q4_k_m.gguf";
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "GGUF";
    EXPECT_TRUE(bridge.isLLMModelDownloaded());
    // A name that would leave the llm folder falls back to the default folder.
    world.store->set("llm_model_name", "../../elsewhere");
    // True because the file written at the start of the test is still in the default folder.
    EXPECT_TRUE(bridge.isLLMModelDownloaded());
}

// Unlike isModelDownloaded, which logs a failing check, this query gives a plain false when the
// models folder cannot be determined.
TEST(UIBridgeLanguageModel, FailureIsFalseAndNotLogged) {
    BridgeWorld world;
    BridgeServices services = world.services();
    // Replaced before the bridge is built, since the constructor is handed this set of services.
    services.models_folder = []() -> fs::path { throw std::runtime_error("no data folder"); };
    UIBridge bridge(services);
    test::LogCapture log;
    EXPECT_FALSE(bridge.isLLMModelDownloaded());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace parlomi

namespace parlomi {
namespace {

// The application's own wiring: the models folder of the data folders and its presence rule.
class UIBridgeDefaultModels : public ::testing::Test {
  protected:
    // Keeps the caller's PARLOMI_HOME and points the variable at a temporary folder, so the
    // default services look there and not in the user's real data.
    void SetUp() override {
        if (const char* home = std::getenv("PARLOMI_HOME")) {
            previous_home_ = home;
        }
        ::setenv("PARLOMI_HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole test process. A variable that was unset before has
        // to be unset again, not left empty, or later tests would see a different home.
        if (previous_home_) {
            ::setenv("PARLOMI_HOME", previous_home_->c_str(), 1);
        } else {
            ::unsetenv("PARLOMI_HOME");
        }
    }
    fs::path models() const { return home_.path() / "models"; }

    test::TempFolder home_;
    // Empty means the variable was not set, which is different from being set to an empty text.
    std::optional<std::string> previous_home_;
};

// Creates the missing parent folders and a one-byte file; these checks need files to exist, not
// real model data.
void write_file(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

TEST_F(UIBridgeDefaultModels, FindModelsInTheDataFolder) {
    BridgeWorld world;
    BridgeServices services = default_bridge_services();
    // The default services supply the folder and the presence rule, while the settings still come
    // from the test's own store.
    services.settings = world.store.get();
    UIBridge bridge(services);

    // The plain layout: a folder named after the size, complete with configuration, weights and
    // vocabulary.
    for (const char* name : {"config.json", "model.bin", "vocabulary.json"}) {
        write_file(models() / "faster-whisper-tiny" / name);
    }
    write_file(models() / "faster-whisper-small/config.json");  // incomplete
    // The download cache's layout, where the weights lie in a snapshot folder. Here model.bin is
    // enough for "base", whereas "medium" on the next line has a snapshots folder with nothing in
    // it and does not count.
    write_file(models() / "models--Systran--faster-whisper-base/snapshots/abc123/model.bin");
    fs::create_directories(models() / "models--Systran--faster-whisper-medium/snapshots");

    EXPECT_TRUE(bridge.isModelDownloaded(QStringLiteral("tiny")));
    EXPECT_TRUE(bridge.isModelDownloaded(QStringLiteral("base")));
    EXPECT_FALSE(bridge.isModelDownloaded(QStringLiteral("small")));
    EXPECT_FALSE(bridge.isModelDownloaded(QStringLiteral("medium")));
    // The size is not to be used as a path: this one is refused although tiny's folder exists.
    EXPECT_FALSE(bridge.isModelDownloaded(QStringLiteral("../faster-whisper-tiny")));

    EXPECT_FALSE(bridge.isLLMModelDownloaded());
    write_file(models() / "llm/llama-3.2-1b-instruct/llama-3.2-1b-instruct-q4_k_m.gguf");
    EXPECT_TRUE(bridge.isLLMModelDownloaded());
}

// A refused write says why, once, and changes nothing; an accepted one is no refusal.
TEST_F(UIBridgeSettingsTest, ARefusedSettingIsToldWithItsReason) {
    QSignalSpy refused(&bridge, &UIBridge::settingRefused);
    QSignalSpy changed(&bridge, &UIBridge::settingChanged);
    // One word of 1100 characters, above the limit of 1024 that the reason names.
    bridge.setSetting(QStringLiteral("dictionary_words"),
                      QStringList{QString(1100, QLatin1Char('x'))});
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toString(), QStringLiteral("dictionary_words"));
    EXPECT_EQ(refused.at(0).at(1).toString(),
              QStringLiteral("a text longer than 1024 characters"));
    EXPECT_EQ(changed.count(), 0);
    // Still the default empty list, so nothing of the refused value was stored.
    EXPECT_EQ(world.store->get("dictionary_words"), Json::array());
    bridge.setSetting(QStringLiteral("no_such_key"), 1);
    ASSERT_EQ(refused.count(), 2);
    EXPECT_EQ(refused.at(1).at(1).toString(), QStringLiteral("unknown setting \"no_such_key\""));
    // An ordinary word is accepted afterwards: settingRefused stays at two and settingChanged
    // fires for the first time.
    bridge.setSetting(QStringLiteral("dictionary_words"), QStringList{QStringLiteral("Zoë")});
    EXPECT_EQ(refused.count(), 2);
    EXPECT_EQ(changed.count(), 1);
}

// A speed measurement: one at a time, a measured figure kept per size, a failed one keeps none.
TEST_F(UIBridgeSettingsTest, ABenchmarkRunsOnceAtATimeAndKeepsItsFigure) {
    QSignalSpy asked(&bridge, &UIBridge::benchmarkRequested);
    QSignalSpy finished(&bridge, &UIBridge::benchmarkFinished);
    bridge.benchmarkModel(QStringLiteral("small"));
    // Asked while "small" is still being measured, so it is dropped and not queued: no second
    // request goes out, and "tiny" has to be asked for again later.
    bridge.benchmarkModel(QStringLiteral("tiny"));
    ASSERT_EQ(asked.count(), 1);
    EXPECT_TRUE(bridge.benchmarkRunning());
    // An empty error text marks success. finishBenchmark also clears the running state, without
    // which the next request would be ignored.
    bridge.finishBenchmark(QStringLiteral("small"), 0.33333, QString());
    EXPECT_FALSE(bridge.benchmarkRunning());
    bridge.benchmarkModel(QStringLiteral("tiny"));
    bridge.finishBenchmark(QStringLiteral("tiny"), 0.0, QStringLiteral("not downloaded"));
    EXPECT_EQ(asked.count(), 2);
    // The failed run is announced as well, so a screen waiting for the result learns that it
    // ended.
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(1).at(2).toString(), QStringLiteral("not downloaded"));
    // 0.33333 is kept rounded to three decimals as 0.333, and "tiny" has no entry because its run
    // ended with an error.
    EXPECT_EQ(world.store->get("model_speed_results"), (Json{{"small", 0.333}}));
}

}  // namespace
}  // namespace parlomi
