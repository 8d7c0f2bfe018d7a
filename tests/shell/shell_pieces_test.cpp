// The shell's small pieces that need no desktop: overlay placement, the autostart entry, kept
// recordings and the FFmpeg decoder (run against a stand-in program that records its arguments).

#include "autostart_entry.h"
#include "ffmpeg_decoder.h"
#include "log_file.h"
#include "logging.h"
#include "model_placement.h"
#include "overlay_placement.h"
#include "overlay_surface_presenter.h"
#include "recording_archive.h"
#include "temp_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, which the WAV test relies on when it patches a
// header. A file that can't be opened gives an empty string, so a missing file shows up as a
// failed search in the caller.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(OverlayPlacement, AnchorsOffsetsAndScreenEdges) {
    // A 1920x1040 work area below a 40 px top panel; the pill is 320x95.
    const QRect screen(0, 40, 1920, 1040);
    const QSize pill(320, 95);
    struct Case {
        const char* anchor;
        int dx, dy;
        QPoint expected;
    };
    // A pill at rest keeps 16 px from the edges it is anchored to. Bottom Center gives x = (1920 -
    // 320) / 2 = 800 and y = 40 + 1040 - 16 - 95 = 969. An unknown anchor falls back to that same
    // place. Offsets are added to the resting place before the clamp, and the clamp goes to the
    // bare edge, without the 16 px.
    const Case cases[] = {
        {"Bottom Center", 0, 0, {800, 40 + 1040 - 16 - 95}},
        {"Top Left", 0, 0, {16, 56}},
        {"Top Right", 0, 0, {1920 - 16 - 320, 56}},
        {"Center", 0, 0, {800, 40 + (1040 - 95) / 2}},
        {"Bottom Left", 30, -20, {46, 40 + 1040 - 16 - 95 - 20}},
        {"no such anchor", 0, 0, {800, 40 + 1040 - 16 - 95}},
        // Offsets never push the pill off the work area.
        {"Bottom Right", 500, 500, {1920 - 320, 40 + 1040 - 95}},
        {"Top Left", -500, -500, {0, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        EXPECT_EQ(overlay_position(screen, pill, QString::fromLatin1(c.anchor), c.dx, c.dy),
                  c.expected);
    }
}

// A pill dropped anywhere on the screen is kept as offsets that put it back at exactly that
// place, from every anchor, on a screen that is not at the origin.
TEST(OverlayPlacement, TheOffsetsOfADropPutThePillBackWhereItWasDropped) {
    // The work area spans x from -1280 to -1 and y from 30 to 799, so the furthest places for the
    // pill are x = -480 and y = 657. The drops take in three corners, a point one pixel inside the
    // top right one, and the interior. A drop outside this range could not come back, because
    // overlay_position clamps.
    const QRect screen(-1280, 30, 1280, 770);
    const QSize pill(480, 143);
    const QPoint drops[] = {{-1280, 30},  {-800, 300}, {-480, 657},
                            {-1280, 657}, {-481, 31},  {-1000, 500}};
    for (const QString& anchor : overlay_anchor_names()) {
        for (const QPoint& drop : drops) {
            SCOPED_TRACE(anchor.toStdString() + " " + std::to_string(drop.x()) + "," +
                         std::to_string(drop.y()));
            // Both functions have to agree on the anchor's resting place, rounding included, or
            // the pill would creep a little with each drag.
            const QPoint offsets = overlay_offsets_for(screen, pill, anchor, drop);
            EXPECT_EQ(overlay_position(screen, pill, anchor, offsets.x(), offsets.y()), drop);
        }
    }
    // Bottom Center rests at x = -1280 + (1280 - 480) / 2 = -880 and y = 800 - 16 - 143 = 641, so
    // a drop exactly there needs no offsets.
    EXPECT_EQ(overlay_offsets_for(screen, pill, QStringLiteral("Bottom Center"), {-880, 641}),
              QPoint(0, 0));
    // Top Left rests at (-1264, 46); the drop is 64 px to the right of it and 54 px below.
    EXPECT_EQ(overlay_offsets_for(screen, pill, QStringLiteral("Top Left"), {-1200, 100}),
              QPoint(64, 54));
}

TEST(OverlayPlacement, AsEdgesAndMarginsOfAnOverlaySurface) {
    // The window where overlay_position puts it, on a 1280x720 output: the edges it keeps
    // its margins to, centred on an axis where both margins are equal.
    using namespace platform;
    const QRect screen(0, 0, 1280, 720);
    const QSize pill(320, 95);
    struct Case {
        const char* anchor;
        OverlayPlacement expected;
    };
    // Margins are listed as top, right, bottom, left, and stay 0 on a side that holds no edge.
    // Bottom Center leaves 480 px on both sides, so only the bottom edge is kept. Center leaves
    // 312 px above and 313 below, since 720 - 95 is odd; that one pixel of rounding must still
    // count as centred.
    const Case cases[] = {
        {"Bottom Center", {EdgeBottom, 0, 0, 16, 0}},
        {"Top Left", {EdgeTop | EdgeLeft, 16, 0, 0, 16}},
        {"Top Right", {EdgeTop | EdgeRight, 16, 16, 0, 0}},
        {"Bottom Right", {EdgeBottom | EdgeRight, 0, 16, 16, 0}},
        {"Center", {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        const QPoint at = overlay_position(screen, pill, QString::fromLatin1(c.anchor), 0, 0);
        EXPECT_EQ(overlay_placement(screen, QRect(at, pill)), c.expected);
    }
    // On a second screen to the right, the margins are the screen's own.
    const QRect second(1280, 0, 1920, 1080);
    // The pill lands at x = 1280 + 16 + 30 = 1326 and y = 16 + 40 = 56. Measured from this
    // screen's own left edge the margin is 46; measured from the desktop's origin it would be
    // 1326.
    const QPoint at = overlay_position(second, pill, QStringLiteral("Top Left"), 30, 40);
    EXPECT_EQ(overlay_placement(second, QRect(at, pill)),
              (OverlayPlacement{EdgeTop | EdgeLeft, 56, 0, 0, 46}));
}

TEST(AutostartEntry, IsWrittenAndRemovedUnderTheUsersConfigFolder) {
    test::TempFolder config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    // The space and the double quote each need care in an Exec line: unquoted, the path would
    // split in two at the space, and a bare quote would end the quoted argument early.
    const fs::path exe = "/opt/My Apps/par\"lomi";
    // The path follows the variable set just above, which keeps this test out of the real
    // configuration of whoever runs it.
    EXPECT_EQ(autostart_entry_path(), config / "autostart/parlomi.desktop");

    std::string error;
    ASSERT_TRUE(apply_run_on_startup(true, exe, error)) << error;
    const std::string text = read_text(autostart_entry_path());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/My Apps/par\\\"lomi\"\n"), std::string::npos) << text;

    ASSERT_TRUE(apply_run_on_startup(false, exe, error)) << error;
    EXPECT_FALSE(fs::exists(autostart_entry_path()));
    // Switching off twice is not an error.
    EXPECT_TRUE(apply_run_on_startup(false, exe, error)) << error;
    ::unsetenv("XDG_CONFIG_HOME");
}

#ifndef _WIN32
// Recordings and the log tell what the user said: their folders are 0700 and their files 0600
// whatever the umask (the log's rotation makes each new file the same way).
TEST(PrivateFiles, RecordingsAndTheLogAreTheUsersAloneUnderUmask022) {
    // Masking with 0777 drops the file type bits. A failed stat gives 07777, a value no masked
    // mode can equal, so a missing file fails the comparison.
    const auto mode_of = [](const fs::path& p) {
        struct stat info {};
        return ::stat(p.c_str(), &info) == 0 ? (info.st_mode & 0777) : 07777u;
    };
    // The umask belongs to the whole process, so the old one is kept to be put back at the end.
    // Under 022 an ordinary folder would come out as 0755 and an ordinary file as 0644, which is
    // how the checks tell a deliberate mode from a default one.
    const mode_t saved = ::umask(022);
    test::TempFolder base;
    const fs::path recording = save_recording(base / "recordings", std::vector<float>(1600),
                                              std::chrono::system_clock::now());
    EXPECT_EQ(mode_of(base / "recordings"), 0700u);
    EXPECT_EQ(mode_of(recording), 0600u);

    // The log goes into a "logs" folder below the one given, and both folders are checked, along
    // with the file.
    const fs::path log_file = start_log_file(base.path());
    ASSERT_FALSE(log_file.empty());
    log_info("a line for the file");
    EXPECT_EQ(mode_of(base.path()), 0700u);
    EXPECT_EQ(mode_of(base / "logs"), 0700u);
    EXPECT_EQ(mode_of(log_file), 0600u);
    ::umask(saved);
}
#endif

TEST(RecordingArchive, KeepsEachRecordingAsA16kHzWavFile) {
    test::TempFolder base;
    std::vector<float> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i) {
        // A sawtooth from -1.00 to 0.99 in steps of 0.01: i = 0 gives -1.0, i = 100 gives 0 and i
        // = 199 gives 0.99, so both signs and nearly the full range go through the file.
        samples[i] = static_cast<float>((static_cast<int>(i % 200) - 100) / 100.0);
    }
    samples[5] = 3.0f;  // clipped, not wrapped
    // Both recordings get the same moment, so their names would collide; the second has to take a
    // "_2" instead of overwriting the first.
    const auto when = std::chrono::system_clock::now();
    const fs::path first = save_recording(base / "recordings", samples, when);
    const fs::path second = save_recording(base / "recordings", samples, when);

    EXPECT_EQ(first.parent_path(), base / "recordings");
    EXPECT_EQ(first.extension(), ".wav");
    EXPECT_NE(first, second);
    EXPECT_NE(second.stem().string().find("_2"), std::string::npos) << second;

    std::vector<float> back;
    std::string error;
    ASSERT_TRUE(read_wav_16k(first, back, error)) << error;
    ASSERT_EQ(back.size(), samples.size());
    // Full scale in 16 bits can read back as 32767 / 32768, about 0.00003 below 1.0, which the
    // tolerance allows.
    EXPECT_NEAR(back[5], 1.0f, 1e-4);
    // Index 5 is left out because its sample was clipped. The tolerance of 1 / 16000 is about two
    // 16-bit steps, enough for the rounding on the way out and back.
    for (size_t i : {0u, 50u, 100u, 199u, 15999u}) {
        EXPECT_NEAR(back[i], samples[i], 1.0 / 16000) << i;
    }
}

TEST(WavFile, HeadersThatLieAboutSizesAreReadSafely) {
    test::TempFolder folder;
    write_wav_pcm16(folder / "ok.wav", std::vector<float>(100, 0.5f));
    // In the plain 44-byte header the data chunk's length is the four bytes from offset 40. The
    // samples behind it are left as written: 100 of two bytes each, so 200 bytes whatever the
    // length claims.
    std::string bytes = read_text(folder / "ok.wav");
    // The data chunk claims 4 GB; only what the file holds is read.
    bytes[40] = bytes[41] = bytes[42] = bytes[43] = '\xff';
    // The unnamed stream is closed at the end of the statement, so the whole file is on disk
    // before it is read.
    std::ofstream(folder / "lying.wav", std::ios::binary) << bytes;
    std::vector<float> samples;
    std::string error;
    ASSERT_TRUE(read_wav_16k(folder / "lying.wav", samples, error)) << error;
    EXPECT_EQ(samples.size(), 100u);

    std::ofstream(folder / "text.wav") << "not audio";
    EXPECT_FALSE(read_wav_16k(folder / "text.wav", samples, error));
    EXPECT_EQ(error, "not a WAV file");
}

class FfmpegDecoderTest : public ::testing::Test {
  protected:
    test::TempFolder folder;

    // A stand-in FFmpeg: writes its arguments to args.txt and `floats` little-endian floats
    // (0.25 each) to standard output, then exits with `status`.
    std::string fake_ffmpeg(int floats, int status) {
        const fs::path program = folder / "ffmpeg";
        std::ofstream script(program);
        // Quoting "$@" and printing one argument per line keeps an argument with spaces on a
        // single line, which the tests search for. The printf escapes are octal: the bytes 00 00
        // 80 3e are the little-endian float 0x3e800000, or 0.25.
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$@\" > '" << (folder / "args.txt").string() << "'\n"
               << "i=0; while [ $i -lt " << floats << " ]; do printf '\\000\\000\\200\\076'; "
               << "i=$((i+1)); done\n"
               << "exit " << status << "\n";
        // Closing flushes the script and gives up the write handle; a program still open for
        // writing may be refused when it is started.
        script.close();
        // A file made by a stream has no execute permission, and without it the decoder could not
        // start the script.
        fs::permissions(program, fs::perms::owner_all);
        return program.string();
    }
};

TEST_F(FfmpegDecoderTest, PassesTheFileAsOneArgumentAndReadsFloats) {
    const std::string ffmpeg = fake_ffmpeg(1000, 0);
    const fs::path input = folder / "my talk; rm -rf $HOME `x`.mp3";
    std::ofstream(input) << "x";

    const std::vector<float> samples = decode_with_ffmpeg(ffmpeg, input);

    ASSERT_EQ(samples.size(), 1000u);
    EXPECT_EQ(samples.front(), 0.25f);
    EXPECT_EQ(samples.back(), 0.25f);
    const std::string args = read_text(folder / "args.txt");
    // The "file:" prefix makes FFmpeg take the rest as a path, even if the name has a colon that
    // looks like a protocol. The line breaks on both sides show that it is a whole argument.
    EXPECT_NE(args.find("\nfile:" + input.string() + "\n"), std::string::npos) << args;
    // Option and value are searched for together, so the 16000 has to follow -ar directly. Rate,
    // channel count and format must match what the reader expects, because raw floats carry no
    // header.
    EXPECT_NE(args.find("\n-ar\n16000\n"), std::string::npos) << args;
    EXPECT_NE(args.find("\n-ac\n1\n"), std::string::npos) << args;
    EXPECT_NE(args.find("\nf32le\n"), std::string::npos) << args;
}

TEST_F(FfmpegDecoderTest, MissingProgramAndFailedDecodingAreToldApart) {
    const fs::path input = folder / "a.mp3";
    std::ofstream(input) << "x";
    try {
        decode_with_ffmpeg((folder / "no-ffmpeg-here").string(), input);
        // Reached only if nothing was thrown; without it a decoder that returned normally would
        // pass the test.
        ADD_FAILURE() << "no error";
    } catch (const FfmpegError& e) {
        EXPECT_EQ(e.kind(), FfmpegError::Kind::NotFound) << e.what();
    }
    try {
        decode_with_ffmpeg(fake_ffmpeg(3, 1), input);
        ADD_FAILURE() << "no error";
    } catch (const FfmpegError& e) {
        EXPECT_EQ(e.kind(), FfmpegError::Kind::Failed) << e.what();
    }
}

}  // namespace
}  // namespace parlomi

namespace parlomi {
namespace {

TEST(ModelPlacement, ThePickedFoldersNameTellsItsSizeWhenItNamesOne) {
    // The snapshot case ends in a folder that names no size, so the name must be looked for
    // further up the path. "huge" and ".." follow the prefix but are not known sizes, and give the
    // fallback "small" like a folder with no size in its name.
    const struct {
        const char* folder;
        const char* size;
    } cases[] = {
        {"/media/usb/faster-whisper-base", "base"},
        {"/media/usb/faster-whisper-base/", "base"},
        {"/m/models--Systran--faster-whisper-medium/snapshots/0123abcd", "medium"},
        {"/m/models--Systran--faster-whisper-tiny.en", "tiny.en"},
        {"/media/usb/my whisper", "small"},           // no size named: the card's
        {"/media/usb/faster-whisper-huge", "small"},  // not a size the hub publishes
        {"/media/usb/faster-whisper-../x", "small"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_of_model_folder(c.folder, "small"), c.size) << c.folder;
    }
}

TEST(ModelPlacement, AFolderWithoutAModelIsRefusedAndNothingIsPlaced) {
    test::TempFolder home;
    const auto source = home.path() / "picked";
    std::filesystem::create_directories(source);
    // With a config.json the folder looks like a model at first sight; the missing model.bin alone
    // must be enough to refuse it.
    std::ofstream(source / "config.json") << "{}";
    const std::string error = place_model_folder(source, home.path() / "models", "base");
    EXPECT_NE(error.find("holds no usable speech model: model.bin is missing"), std::string::npos)
        << error;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "models" / "faster-whisper-base"));
    // The size becomes part of the target folder's name, so "../x" could lead out of the models
    // folder. The source still has no model.bin here, yet the answer is about the size, which
    // shows that the size is checked first.
    EXPECT_EQ(place_model_folder(source, home.path() / "models", "../x"),
              "'../x' is not a model size");
    // Nothing damaged to set aside: nothing moves.
    EXPECT_FALSE(set_aside_damaged_model_folder(home.path() / "models", "base"));
    // An empty folder under the model's name counts as damaged. It is renamed and not deleted, and
    // the new path is returned.
    std::filesystem::create_directories(home.path() / "models" / "faster-whisper-base");
    const auto aside = set_aside_damaged_model_folder(home.path() / "models", "base");
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->filename(), "faster-whisper-base.damaged");
    EXPECT_TRUE(std::filesystem::is_directory(*aside));
}

}  // namespace
}  // namespace parlomi
