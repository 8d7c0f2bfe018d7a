// The shell's pieces that talk to the screens: downloads reported through the bridge, and the
// transcription of a file the user picked (decoded by a stand-in FFmpeg in the libs folder).

#include "../bridge/bridge_test_support.h"
#include "data_paths.h"
#include "file_transcription.h"
#include "log_capture.h"
#include "model_download.h"
#include "model_fetcher.h"
#include "single_instance.h"
#include "temp_folder.h"
#include "transcript_window.h"
#include "ui_bridge.h"
#include "wav_file.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using test::process_events_until;

// Records what the bridge announces, in order, so that a test can check a whole sequence of
// statuses and not just the last one.
class ModelFetcherTest : public ::testing::Test {
  protected:
    // Declared before the bridge because the bridge is built from its services, and so outlives it
    // on destruction.
    test::BridgeWorld world;
    UIBridge bridge{world.services()};
    std::vector<QString> statuses;
    std::vector<double> progress;

    void SetUp() override {
        QObject::connect(&bridge, &UIBridge::loaderStatusChanged,
                         [this](const QString& s) { statuses.push_back(s); });
        QObject::connect(&bridge, &UIBridge::downloadProgressChanged,
                         [this](double p) { progress.push_back(p); });
    }
};

TEST_F(ModelFetcherTest, ProgressAndTheEndReachTheBridge) {
    // Holds the first fetch at 50% until the test lets it go, so the state in the middle of a
    // download can be looked at without racing against its end.
    std::promise<void> go;
    std::shared_future<void> may_finish = go.get_future().share();
    std::vector<std::string> fetched;  // in the order the fetches ran
    std::atomic<bool> llm_began_early{false};
    ModelFetcher fetcher(
        bridge,
        [&](const std::string& size, const FetchOptions& options) {
            fetched.push_back(size);
            options.on_progress(0, 200);
            options.on_progress(100, 200);
            may_finish.wait();
            options.on_progress(200, 200);
        },
        [&](const FetchOptions&) {
            llm_began_early = fetched.size() != 1;
            fetched.push_back("language model");
        });
    // The spies are in place before the first request, so no signal can be missed.
    QSignalSpy states(&bridge, &UIBridge::modelStatesChanged);
    QSignalSpy done(&fetcher, &ModelFetcher::whisper_fetched);
    QSignalSpy llm_done(&fetcher, &ModelFetcher::llm_fetched);
    QSignalSpy finished(&bridge, &UIBridge::downloadFinished);

    // The busy flag and the target are set inside the call, before events are processed, so a
    // screen can show the download at once.
    bridge.downloadModel(QStringLiteral("base"));
    EXPECT_TRUE(bridge.isDownloading());
    EXPECT_EQ(bridge.downloadTarget(), "base");
    // 100 of 200 bytes gives 0.5. From here on the fetch is blocked, so the next request is sure
    // to find a download running.
    ASSERT_TRUE(process_events_until([&] { return !progress.empty() && progress.back() == 0.5; }));
    // A second request while one runs waits for it, then runs.
    bridge.downloadLLM();
    // The queued request must not take over the target, or the progress of "base" would be shown
    // under the wrong name.
    EXPECT_EQ(bridge.downloadTarget(), "base");
    go.set_value();
    ASSERT_TRUE(process_events_until([&] { return done.count() == 1; }));
    EXPECT_EQ(states.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toString(), "base");
    EXPECT_TRUE(done.at(0).at(1).toBool());
    // At least one and not exactly one, because the queued download may have ended during the same
    // wait. The first entry belongs to "base" either way.
    ASSERT_GE(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), "base");
    EXPECT_EQ(finished.at(0).at(1).toString(), "");
    ASSERT_TRUE(process_events_until([&] { return llm_done.count() == 1; }));

    EXPECT_EQ(fetched, (std::vector<std::string>{"base", "language model"}));
    EXPECT_FALSE(llm_began_early) << "the second download ran beside the first";
    EXPECT_FALSE(bridge.isDownloading());
    EXPECT_EQ(bridge.downloadProgress(), 1.0);
    // One announcement for each download, so screens look at the installed models again after
    // both.
    EXPECT_EQ(states.count(), 2);
    EXPECT_TRUE(statuses.front().startsWith("Downloading Whisper base"))
        << statuses.front().toStdString();
    // The later searches start at the 50% line and not at the beginning, so they also prove that
    // completion and the second download were reported after it.
    const auto half =
        std::find(statuses.begin(), statuses.end(), "Downloading Whisper base... 50%");
    ASSERT_NE(half, statuses.end());
    EXPECT_NE(std::find(half, statuses.end(), "Download complete"), statuses.end());
    EXPECT_NE(std::find(half, statuses.end(), "Downloading language model..."), statuses.end());
    EXPECT_EQ(statuses.back(), "Download complete");
}

// A transfer that stops sending: after ModelFetcher::kStallSeconds without data the figures
// say so, the speed falls and no time left is given; data that comes again clears it.
TEST_F(ModelFetcherTest, AStallShowsAsAStallAndEndsWhenDataComesAgain) {
    // The fetch falls silent until this is set, which lets the test choose how long the stall
    // lasts.
    std::promise<void> resume;
    std::shared_future<void> may_resume = resume.get_future().share();
    ModelFetcher fetcher(
        bridge,
        [&](const std::string&, const FetchOptions& options) {
            // Ten reports of 100000 bytes, 60 ms apart, bring the count to 1000000 in about 0.6 s,
            // which gives the fetcher a steady flow to measure before the silence.
            for (int i = 1; i <= 10; ++i) {
                options.on_progress(i * 100000, 10000000);
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
            may_resume.wait();
            options.on_progress(2000000, 10000000);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            options.on_progress(3000000, 10000000);
        },
        [](const FetchOptions&) {});
    bridge.downloadModel(QStringLiteral("base"));
    ASSERT_TRUE(process_events_until([&] { return bridge.downloadBytesDone() == 1000000; }));
    // Silence shorter than the threshold is reported as 0, so ordinary gaps between reports don't
    // flicker as stalls.
    EXPECT_EQ(bridge.downloadStalledSeconds(), 0.0);
    // The stall has to pass in real time, so this wait gets a limit of its own. The extra half
    // second shows that the figure keeps growing after the threshold is crossed.
    ASSERT_TRUE(process_events_until(
        [&] { return bridge.downloadStalledSeconds() >= ModelFetcher::kStallSeconds + 0.5; },
        10000));
    // Megabytes are decimal here: 1000000 bytes is shown as 1.0 MB.
    EXPECT_TRUE(bridge.downloadDetail().startsWith("1.0 MB of 10.0 MB, no data for "))
        << bridge.downloadDetail().toStdString();
    // A negative value means that no estimate can be given. The byte count stays where it was,
    // since a stall loses nothing.
    EXPECT_LT(bridge.downloadSecondsLeft(), 0.0);
    EXPECT_EQ(bridge.downloadBytesDone(), 1000000);
    resume.set_value();
    ASSERT_TRUE(process_events_until([&] { return bridge.downloadBytesDone() == 3000000; }));
    EXPECT_EQ(bridge.downloadStalledSeconds(), 0.0);
    EXPECT_FALSE(bridge.downloadDetail().contains("no data"))
        << bridge.downloadDetail().toStdString();
    // The fetch function refers to local variables of this test, so the download has to end before
    // they go out of scope.
    ASSERT_TRUE(process_events_until([&] { return !bridge.isDownloading(); }));
}

TEST_F(ModelFetcherTest, AFailedDownloadSaysWhyAndAllowsTheNext) {
    int llm_calls = 0;
    ModelFetcher fetcher(
        bridge, [](const std::string&, const FetchOptions&) {},
        [&](const FetchOptions&) {
            // The first call throws and the second returns normally, so one fetcher shows both a
            // failure and the recovery from it.
            if (++llm_calls == 1) {
                throw ModelFetchError(ModelFetchError::Kind::Unreachable, "hub unreachable");
            }
        });
    QSignalSpy done(&fetcher, &ModelFetcher::llm_fetched);
    QSignalSpy states(&bridge, &UIBridge::modelStatesChanged);

    bridge.downloadLLM();
    ASSERT_TRUE(process_events_until([&] { return done.count() == 1; }));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    // The exception's own text is passed on to the user behind a fixed prefix.
    EXPECT_EQ(statuses.back(), "Download failed: hub unreachable");
    EXPECT_FALSE(bridge.isDownloading());
    // Model states are announced after a failure too, so screens leave their downloading look.
    EXPECT_EQ(states.count(), 1);

    // Works only if the failure cleared the busy state; otherwise this request would wait behind a
    // download that has already ended.
    bridge.downloadLLM();
    ASSERT_TRUE(process_events_until([&] { return done.count() == 2; }));
    EXPECT_TRUE(done.at(1).at(0).toBool());
}

class FileTranscriptionTest : public ::testing::Test {
  protected:
    test::TempFolder folder;
    // Each set of samples handed to the transcriber. Its size tells whether the transcriber ran at
    // all, and it is declared before the object whose callback fills it.
    std::vector<std::vector<float>> transcribed;
    std::string answer = "the file's words";
    FileTranscription files{
        [this](const std::vector<float>& samples) {
            transcribed.push_back(samples);
            return TranscriptionResult::transcript(answer);
        },
        [](std::function<void()> work) { std::thread(std::move(work)).detach(); }};
    QSignalSpy finished{&files, &FileTranscription::finished};

    void TearDown() override {
        std::error_code ec;
        fs::remove(get_libs_path() / "ffmpeg", ec);
    }

    // An FFmpeg stand-in in the libs folder that outputs `floats` samples of 0.25.
    void install_ffmpeg(int floats) {
        const fs::path program = get_libs_path() / "ffmpeg";
        std::ofstream script(program);
        script << "#!/bin/sh\ni=0; while [ $i -lt " << floats
               << " ]; do printf '\\000\\000\\200\\076'; i=$((i+1)); done\n";
        script.close();
        fs::permissions(program, fs::perms::owner_all);
    }

    // Compares with the count before the call, so it can be used several times in one test. A
    // failed assertion leaves only this helper, so the callers check their results again before
    // they use them.
    void run(const fs::path& file) {
        const auto before = finished.count();
        files.transcribe_file(QString::fromStdString(file.string()));
        ASSERT_TRUE(process_events_until([&] { return finished.count() > before; }));
    }
};

TEST_F(FileTranscriptionTest, AWavFileIsReadDirectlyAndTheTextShownAndCopied) {
    // Half a second at 16 kHz. All 8000 samples have to reach the transcriber, with none lost or
    // resampled.
    write_wav_pcm16(folder / "note.wav", std::vector<float>(8000, 0.5f));
    run(folder / "note.wav");
    ASSERT_EQ(transcribed.size(), 1u);
    EXPECT_EQ(transcribed[0].size(), 8000u);
    EXPECT_TRUE(files.window()->isVisible());
    EXPECT_EQ(files.window()->text(), "the file's words");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "the file's words");

    // The transcription has already filled the clipboard, so it is emptied first; otherwise the
    // button's check would pass without the button doing anything.
    QGuiApplication::clipboard()->clear();
    files.window()->copy_button()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "the file's words");
}

TEST_F(FileTranscriptionTest, OtherFormatsGoThroughFfmpegOrSayItIsMissing) {
    std::ofstream(folder / "talk.mp3") << "not really mp3";
    install_ffmpeg(1600);
    run(folder / "talk.mp3");
    ASSERT_EQ(transcribed.size(), 1u);
    EXPECT_EQ(transcribed[0].size(), 1600u);
    EXPECT_TRUE(finished.at(0).at(1).toBool());

    // With the libs folder cleared and PATH pointing at a folder that holds only the mp3, an
    // FFmpeg installed on the machine can't be found either.
    std::error_code ec;
    fs::remove(get_libs_path() / "ffmpeg", ec);
    ::setenv("PATH", folder.path().c_str(), 1);  // no FFmpeg on the search path either
    // A marker that shows whether the error text was copied. Only a real transcript may replace
    // what the user has on the clipboard.
    QGuiApplication::clipboard()->setText("unchanged");
    run(folder / "talk.mp3");
    ASSERT_EQ(finished.count(), 2);
    EXPECT_FALSE(finished.at(1).at(1).toBool());
    EXPECT_TRUE(files.window()->text().contains("FFmpeg is not installed"))
        << files.window()->text().toStdString();
    EXPECT_FALSE(files.window()->copy_button()->isEnabled());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "unchanged");
    // Still the one from the first run: with nothing decoded, the transcriber isn't called.
    EXPECT_EQ(transcribed.size(), 1u);
}

// A process that leaves without its destructors (Quit during a transcription) gives up the
// instance first: a start right after it must become the running instance, not hand over to
// the leaving one.
TEST(SingleInstanceTest, ASecondStartHandsOverAndAReleaseFreesTheInstanceAtOnce) {
    test::TempFolder runtime;
    // The runtime folder is made accessible to its owner alone, the mode expected of
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    // A null value means that the variable was not set, which differs from set but empty; the end
    // of the test restores whichever it was.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));

    SingleInstance first;
    ASSERT_EQ(first.claim(), SingleInstance::Claim::Claimed);
    EXPECT_TRUE(QFileInfo::exists(SingleInstance::lock_path()));
    bool activated = false;
    QObject::connect(&first, &SingleInstance::activation_requested, [&] { activated = true; });
    {
        // This second start finds the lock held and asks the first instance to show itself. It is
        // destroyed at the end of the block, as a real second process would exit.
        SingleInstance second;
        EXPECT_EQ(second.claim(), SingleInstance::Claim::AlreadyRunning);
    }
    // The request reaches the first instance through its event loop, so events have to be
    // processed before the flag can change.
    EXPECT_TRUE(process_events_until([&] { return activated; }));

    // Called while the object still exists, like a process that quits without running destructors.
    // The lock and the socket have to be gone at once, so that the third instance can claim while
    // the first is still alive.
    first.release();
    EXPECT_FALSE(QFileInfo::exists(SingleInstance::lock_path()));
    EXPECT_FALSE(QFileInfo::exists(SingleInstance::socket_path()));
    SingleInstance third;
    EXPECT_EQ(third.claim(), SingleInstance::Claim::Claimed);

    if (saved.isNull()) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", saved);
    }
}

#ifndef _WIN32
// Sets (or, given a null value, clears) an environment variable for the life of the object.
class EnvironmentOverride {
  public:
    // The old value is saved in the initializer list, before the body changes the variable. Null
    // and empty are kept apart: null removes the variable, empty sets it to nothing.
    EnvironmentOverride(const char* name, const QByteArray& value)
        : name_(name), saved_(qgetenv(name)) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~EnvironmentOverride() {
        if (saved_.isNull()) {
            qunsetenv(name_);
        } else {
            qputenv(name_, saved_);
        }
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

  private:
    // Only the pointer is kept, so the name has to outlive the object; string literals do.
    const char* name_;
    QByteArray saved_;
};

struct PlantedFolderCase {
    const char* name;
    // Receives the path of the lock folder before anything exists there, and puts in place what
    // the start will find.
    std::function<void(const std::filesystem::path& folder)> plant;
    const char* problem;  // part of the logged reason; nullptr: the start succeeds
};

// Without XDG_RUNTIME_DIR the lock lives in <temporary folder>/parlomi-<uid>. Whatever another
// user (a test uid here; the tests run as root) put there makes the start refuse with an
// error, never pass for a running instance; only a real folder of ours with mode 0700 serves.
TEST(SingleInstanceTest, WithoutXdgRuntimeDirOnlyAPrivateFolderOfOursIsUsed) {
    namespace fs = std::filesystem;
    // The expected message spells this number out, so the two have to change together. Giving
    // files to another user needs root.
    constexpr uid_t kOtherUser = 4242;
    // Each refused case has its own fault to report. The other user's file is refused for not
    // being a folder, so the type is checked before the owner. The open folder gets its mode from
    // chmod, because the umask would trim the mode given to mkdir.
    const std::vector<PlantedFolderCase> cases = {
        {"nothing there yet", [](const fs::path&) {}, nullptr},
        {"a private folder of ours", [](const fs::path& f) { ::mkdir(f.c_str(), 0700); }, nullptr},
        {"a file another user made",
         [](const fs::path& f) {
             std::ofstream(f) << "x";
             ASSERT_EQ(::chown(f.c_str(), kOtherUser, kOtherUser), 0);
         },
         "it is not a folder"},
        {"a folder of another user",
         [](const fs::path& f) {
             ::mkdir(f.c_str(), 0700);
             // The mode is already 0700, so the owner is the only thing wrong. A failed assertion
             // here leaves just this function, not the test.
             ASSERT_EQ(::chown(f.c_str(), kOtherUser, kOtherUser), 0);
         },
         "it belongs to user 4242"},
        {"a folder of ours that others may enter",
         [](const fs::path& f) {
             ::mkdir(f.c_str(), 0700);
             ::chmod(f.c_str(), 0777);
         },
         "its mode is 777, not 700"},
        {"a link to a private folder",
         [](const fs::path& f) {
             ::mkdir((f.string() + "-real").c_str(), 0700);
             // The target would pass every check by itself, so this is refused only if the link is
             // examined and not followed.
             fs::create_symlink(f.string() + "-real", f);
         },
         "it is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder temporary;
        // A null value removes the variable, which forces the fallback to the temporary folder.
        // TMPDIR then moves that folder into this case's own, so the cases can't see each other's
        // leftovers.
        EnvironmentOverride no_runtime("XDG_RUNTIME_DIR", QByteArray());
        EnvironmentOverride tmpdir("TMPDIR", QByteArray::fromStdString(temporary.path().string()));
        // Has to match the name the instance builds for itself, or the planted folder would never
        // be looked at.
        const fs::path folder = temporary.path() / ("parlomi-" + std::to_string(::geteuid()));
        c.plant(folder);
        // Starts after the planting and before the claim, so the lines it holds come from the
        // start itself.
        test::LogCapture log;

        SingleInstance instance;
        const SingleInstance::Claim claim = instance.claim();

        if (c.problem == nullptr) {
            EXPECT_EQ(claim, SingleInstance::Claim::Claimed);
            struct stat info {};
            // lstat doesn't follow links, so a link in the folder's place would show up as one. In
            // the first case nothing was planted, so this also checks that the folder is created
            // with mode 0700.
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_TRUE(QFileInfo::exists(SingleInstance::lock_path()));
            instance.release();
        } else {
            // Refused is kept apart from AlreadyRunning: a start that took a planted folder for a
            // running instance would end silently, with nothing for the user to act on.
            EXPECT_EQ(claim, SingleInstance::Claim::Refused);
            const std::vector<std::string> lines = log.lines();
            // Exactly one line, so the reason isn't repeated or buried. It names the folder and
            // the fault, for example "its mode is 777, not 700".
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(" - ERROR - Parlomi cannot start: the folder " +
                                    folder.string() + " is not private to this user: " + c.problem),
                      std::string::npos)
                << lines[0];
        }
    }
}
#endif

}  // namespace
}  // namespace parlomi
