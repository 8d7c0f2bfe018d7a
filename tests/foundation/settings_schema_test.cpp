// The settings schema: the readers' one rule per type, the choice lists, the effect of each key,
// and the store's change notification.

#include "config_manager.h"
#include "setting_readers.h"
#include "settings_schema.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace parlomi {
namespace {

// Checks the layer that gives stored settings a meaning: typed readers that replace a senseless
// value with the key's default, the choice lists, and the effect tied to a key. It also covers how
// the store tells observers about changes. The reader tests store a raw value through the config
// and read it back by type, so storing accepts what reading later has to interpret. The
// notification tests depend on observers being called before set returns, and on unsubscribe
// waiting for a call that is still running.
TEST(SettingsSchema, ReadersFallBackToTheKeysDefaultWhenAValueHasNoMeaning) {
    test::TempFolder home;
    ConfigManager config(home.path());
    struct Case {
        const char* key;
        Json stored;
        double real;  // read_real
    };
    const Case reals[] = {
        {"silence_threshold", "0.05", 0.05},
        {"silence_threshold", "loud", 0.02},       // not a number: the default
        {"silence_threshold", nullptr, 0.02},      // null: the default
        {"silence_duration", true, 1.0},           // true reads as 1.0
        {"opacity", Json::array({1}), 1.0},        // a list: the default
    };
    for (const auto& c : reals) {
        SCOPED_TRACE(c.stored.dump());
        config.set(c.key, c.stored);
        EXPECT_DOUBLE_EQ(read_real(config, c.key), c.real);
    }
    config.set("opacity", "inf");
    EXPECT_TRUE(std::isinf(read_real(config, "opacity")));  // one rule: "inf" is a number

    config.set("typing_speed", "250");
    EXPECT_EQ(read_whole_number(config, "typing_speed"), 250);
    config.set("typing_speed", 99.9);
    // A number is cut towards zero and not rounded, so 99.9 gives 99; a text that is no number,
    // such as "fast" below, gives the default 100.
    EXPECT_EQ(read_whole_number(config, "typing_speed"), 99);
    config.set("typing_speed", "fast");
    EXPECT_EQ(read_whole_number(config, "typing_speed"), 100);

    config.set("always_on_top", "no");  // a non-empty text is true, as for every flag
    EXPECT_TRUE(read_flag(config, "always_on_top"));
    config.set("always_on_top", 0);
    EXPECT_FALSE(read_flag(config, "always_on_top"));

    config.set("input_method", nullptr);
    // Null and the empty text both lead to the default here, whereas setting_as_text alone turns
    // null into an empty text.
    EXPECT_EQ(read_text(config, "input_method"), "Clipboard Paste");
    config.set("llm_mode", "");
    EXPECT_EQ(read_text(config, "llm_mode"), "Grammar");
}

TEST(SettingsSchema, ChoiceListsHoldTheDefaultsAndEveryOverlayPosition) {
    for (const auto& [key, value] : default_settings().items()) {
        const auto& choices = setting_choices(key);
        // Keys without a list take free input, and the offered values are texts, so a default of
        // another type cannot be looked up among them.
        if (choices.empty() || !value.is_string()) {
            continue;
        }
        SCOPED_TRACE(key);
        const bool listed = std::any_of(choices.begin(), choices.end(), [&](const auto& c) {
            return c.value == value.get<std::string>();
        });
        EXPECT_TRUE(listed) << "the default must be one of the offered values";
    }
    EXPECT_EQ(setting_choices(setting::kOverlayPosition).size(), 9u);
    EXPECT_TRUE(setting_choices(setting::kInitialPrompt).empty());
}

TEST(SettingsSchema, EffectsOfKeys) {
    // Several keys may share one effect, as model_size and compute_type do. A known key that needs
    // no action and an unknown key both give None, so None does not tell whether a key exists.
    const std::pair<const char*, SettingEffect> cases[] = {
        {"hotkey", SettingEffect::RecordHotkey},
        {"hotkey_translate", SettingEffect::TranslateHotkey},
        {"model_size", SettingEffect::SpeechModel},
        {"compute_type", SettingEffect::SpeechModel},
        {"llm_model_name", SettingEffect::LanguageModel},
        {"overlay_offset_y", SettingEffect::OverlayPlace},
        {"opacity", SettingEffect::OverlayLook},
        {"history_days", SettingEffect::HistoryRetention},
        {"recording_mode", SettingEffect::None},
        {"beam_size", SettingEffect::None},
        {"not_a_key", SettingEffect::None},
    };
    for (const auto& [key, effect] : cases) {
        EXPECT_EQ(setting_effect(key), effect) << key;
    }
}

TEST(SettingsSchema, TheStoreAnnouncesEveryChangeOnceAndNothingElse) {
    test::TempFolder home;
    ConfigManager config(home.path());
    std::vector<std::pair<std::string, Json>> seen;
    // The observer fills seen without a lock, and the checks read it straight after set. Both rely
    // on the call being made in the thread that changes the setting, before set returns.
    const int id = config.subscribe(
        [&](const std::string& key, const Json& value) { seen.emplace_back(key, value); });

    EXPECT_TRUE(config.set("hotkey", "f9"));
    EXPECT_FALSE(config.set("hotkey", "f9"));  // unchanged: not announced
    // beam_size already holds 5, so this bulk change announces two keys and not three, in the
    // order in which they were given.
    config.set_bulk(Json{{"beam_size", 5}, {"best_of", 2}, {"language", "de"}});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::pair<std::string, Json>{"hotkey", "f9"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, Json>{"best_of", 2}));
    EXPECT_EQ(seen[2], (std::pair<std::string, Json>{"language", "de"}));

    config.unsubscribe(id);
    config.set("hotkey", "f10");
    EXPECT_EQ(seen.size(), 3u);
}

// Once unsubscribe returns, a caller may destroy what its observer refers to, so it has to wait
// for a call in progress. The test holds the observer inside its call, starts unsubscribe, and
// lets the observer go from another thread.
TEST(SettingsSchema, UnsubscribeWaitsForACallUnderWay) {
    test::TempFolder home;
    ConfigManager config(home.path());
    std::atomic<bool> inside{false}, release{false}, finished{false};
    const int id = config.subscribe([&](const std::string&, const Json&) {
        inside = true;
        while (!release) {
            std::this_thread::yield();
        }
        finished = true;
    });
    std::thread writer([&] { config.set("hotkey", "f9"); });
    // Without this wait unsubscribe could run before the observer was entered; then the observer
    // would not be called and finished would stay false.
    while (!inside) {
        std::this_thread::yield();
    }
    // The release needs a third thread: the writer is held in the observer and this one is about
    // to block in unsubscribe. The 50 ms give unsubscribe time to start waiting first.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    config.unsubscribe(id);
    EXPECT_TRUE(finished) << "unsubscribe returned while the observer still ran";
    writer.join();
    releaser.join();
}

}  // namespace
}  // namespace parlomi
