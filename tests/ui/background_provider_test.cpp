// The screen background provider and the grabber's region and format rules, with captures made
// up by the tests: the start image, replacement by a screenshot, and a failed screenshot that
// keeps the previous image.

#include "background_provider.h"
#include "log_capture.h"
#include "screen_grabber.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace parlomi {
namespace {

// Checks how screen captures become images for callers, using capture functions made up by the
// tests. The grabber cuts fractional coordinates down to a whole-pixel rectangle, hands it to the
// capture function, and returns an image with its own pixels, or throws when the capture is null.
// The provider keeps one current image: a good screenshot replaces it, a failed one is logged and
// leaves it alone. Requests return that image at its real size, whatever size was asked for.
TEST(ScreenGrabberTest, RegionNumbersAreTruncatedTowardZero) {
    struct Case {
        double x, y, w, h;
        QRect expected;
    };
    // The negative row tells truncation from rounding down: -3.7 becomes -3 and -0.2 becomes 0,
    // where a floor would give -4 and -1.
    const Case cases[] = {
        {10.9, 20.2, 100.7, 50.5, QRect(10, 20, 100, 50)},
        {-3.7, -0.2, 5.9, 1.1, QRect(-3, 0, 5, 1)},
        {0, 0, 1920, 1080, QRect(0, 0, 1920, 1080)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScreenGrabber::region(c.x, c.y, c.w, c.h), c.expected) << c.x << "," << c.y;
    }
}

TEST(ScreenGrabberTest, PixelsArriveAsBlueGreenRedAndTheImageOwnsThem) {
    // The capture hands out its own buffer: blue, green, red, unused byte per pixel.
    std::vector<unsigned char> buffer;
    QRect asked;
    ScreenGrabber grabber([&](const QRect& region) {
        asked = region;
        buffer.assign(static_cast<std::size_t>(region.width() * region.height() * 4), 0);
        for (std::size_t i = 0; i < buffer.size(); i += 4) {
            buffer[i] = 0x10;      // blue
            buffer[i + 1] = 0x20;  // green
            buffer[i + 2] = 0x30;  // red
            buffer[i + 3] = 0x00;  // not alpha
        }
        // A QImage built on an outside buffer does not copy it, so without a copy in the grabber
        // the result would change along with `buffer`.
        return QImage(buffer.data(), region.width(), region.height(), region.width() * 4,
                      QImage::Format_RGB32);
    });

    const QImage image = grabber.grab(1.5, 2.5, 3.9, 2.2);
    EXPECT_EQ(asked, QRect(1, 2, 3, 2));
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    // RGB32 ignores the fourth byte, so alpha reads as 0xFF although the capture wrote 0x00 there.
    EXPECT_EQ(image.pixelColor(2, 1), QColor(0x30, 0x20, 0x10, 0xFF));

    std::memset(buffer.data(), 0xEE, buffer.size());
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x30, 0x20, 0x10, 0xFF))
        << "the image still refers to the capture's buffer";
}

TEST(ScreenGrabberTest, AFailedCaptureReachesTheCaller) {
    ScreenGrabber grabber([](const QRect&) { return QImage(); });
    EXPECT_THROW(grabber.grab(0, 0, 10, 10), std::runtime_error);
}

TEST(BackgroundProviderTest, StartsWithOneTransparentPixelAndLogsNothing) {
    test::LogCapture log;
    // ADD_FAILURE records the failure without returning, which makes it usable in a lambda that
    // has to return an image.
    BackgroundProvider provider([](const QRect&) -> QImage {
        ADD_FAILURE() << "captured without being asked";
        return {};
    });
    QSize size;
    const QImage image = provider.requestImage("anything", &size, QSize(640, 480));
    EXPECT_EQ(image.size(), QSize(1, 1));
    EXPECT_EQ(size, QSize(1, 1));
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(BackgroundProviderTest, AFailedScreenshotKeepsThePreviousImage) {
    test::LogCapture log;
    int call = 0;
    BackgroundProvider provider([&](const QRect& region) -> QImage {
        // The first call succeeds, the second throws and the third returns a null image, so both
        // kinds of failure follow a good screenshot.
        ++call;
        if (call == 2) {
            throw std::runtime_error("display went away");
        }
        if (call == 3) {
            return {};
        }
        QImage shot(region.size(), QImage::Format_RGB32);
        shot.fill(QColor(200, 100, 50));
        return shot;
    });

    provider.update_screenshot(5, 5, 40, 30);
    QSize size;
    EXPECT_EQ(provider.requestImage("x", &size, {}).size(), QSize(40, 30));
    EXPECT_EQ(size, QSize(40, 30));

    // The failing calls ask for 80 by 60, so a replaced image would show in the size checked
    // below.
    provider.update_screenshot(5, 5, 80, 60);
    provider.update_screenshot(5, 5, 80, 60);
    const QImage kept = provider.requestImage("x", nullptr, QSize(10, 10));
    EXPECT_EQ(kept.size(), QSize(40, 30)) << "the requested size changed the image";
    EXPECT_EQ(kept.pixelColor(3, 3), QColor(200, 100, 50));

    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Screen grab failed: display went away");
    // rfind from position 0 tests for a prefix; the wording after it is left open for the null
    // image.
    EXPECT_EQ(messages[1].rfind("Screen grab failed: ", 0), 0u) << messages[1];
    EXPECT_NE(log.lines()[0].find(" - ERROR - "), std::string::npos) << log.lines()[0];
}

}  // namespace
}  // namespace parlomi
