// The pill's look at each interface scale, on the offscreen platform: every size, font and the
// corner radius follow the scale, a rescaled pill stays on its screen, a long reason ends in an
// ellipsis (never a letter cut in half) with the whole text in the tooltip, and no box is drawn
// round the labels. Pictures of the pill with a long reason at scale 1.0 and 1.5 go to the
// artifacts folder.

#include "audio_visualizer.h"
#include "config_manager.h"
#include "elided_label.h"
#include "overlay_window.h"
#include "theme.h"
#include "ui_test_support.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace parlomi {
namespace {

using test::colour_distance;
using test::describe;

const QString kLongReason = QStringLiteral(
    "The microphone stopped during the recording: the sound server went away. What was "
    "recorded before is transcribed.");

int scaled(double logical, double factor) {
    return static_cast<int>(std::lround(logical * factor));
}

// The pill as it looks on a plain grey desktop.
QImage shot(OverlayWindow& overlay, const QString& name) {
    QCoreApplication::processEvents();
    QImage image(overlay.size(), QImage::Format_ARGB32);
    image.fill(QColor(0x50, 0x60, 0x70));
    {
        QPainter painter(&image);
        painter.drawPixmap(0, 0, overlay.grab());
    }
    image.save(test::artifact_path(name + QStringLiteral(".png")));
    return image;
}

class OverlayScaleTest : public ::testing::TestWithParam<double> {
  protected:
    void SetUp() override { ConfigManager::instance().set("visualizer_style", "line"); }
    QLabel* status() const { return overlay.findChild<QLabel*>("statusLabel"); }
    ElidedLabel* reason() const { return overlay.findChild<ElidedLabel*>("reasonLabel"); }
    QWidget* pill() const { return overlay.findChild<QWidget*>("pill"); }

    OverlayWindow overlay;
};

TEST_P(OverlayScaleTest, SizesFontsAndCornersFollowTheScale) {
    const double f = GetParam();
    overlay.set_scale(f);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    EXPECT_EQ(overlay.size(), QSize(scaled(320, f), scaled(95, f)));
    EXPECT_EQ(overlay.minimumSize(), overlay.maximumSize());
    const int margin = scaled(10, f);
    EXPECT_EQ(overlay.pill_rect(), overlay.rect().adjusted(margin, margin, -margin, -margin));
    EXPECT_EQ(overlay.findChild<QWidget*>("statusDot")->size(),
              QSize(scaled(14, f), scaled(14, f)));
    EXPECT_EQ(overlay.visualizer()->height(), scaled(30, f));
    EXPECT_EQ(status()->font().pixelSize(), scaled(11, f));
    EXPECT_NEAR(status()->font().letterSpacing(), 2 * f, 0.01);
    EXPECT_EQ(reason()->font().pixelSize(), scaled(10, f));
    EXPECT_TRUE(
        pill()->styleSheet().contains(QStringLiteral("border-radius: %1px").arg(scaled(24, f))))
        << pill()->styleSheet().toStdString();
    // The status text fits its label at every scale.
    overlay.update_status(QStringLiteral("Recording"));
    EXPECT_LE(status()->sizeHint().height(), status()->height());
}

// The reason line is one line: a long one ends in an ellipsis within the label, nothing of a
// letter is cut at its right end, and the pill's tooltip has the whole text. A short one shows
// whole.
TEST_P(OverlayScaleTest, ALongReasonEndsInAnEllipsisWithTheWholeTextInTheTooltip) {
    const double f = GetParam();
    overlay.set_scale(f);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    overlay.update_status(QStringLiteral("Error"), kLongReason);
    QCoreApplication::processEvents();
    ElidedLabel* line = reason();
    ASSERT_TRUE(line->isVisible());
    EXPECT_FALSE(overlay.visualizer()->isVisible());
    const QString shown = line->text();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(kLongReason.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_GT(shown.size(), 20) << "the line uses the room it has";
    EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
    EXPECT_EQ(overlay.toolTip(), kLongReason);
    EXPECT_EQ(line->full_text(), kLongReason);
    // The label lies within the pill, clear of its right margin.
    const QRect in_pill(line->mapTo(pill(), QPoint(0, 0)), line->size());
    EXPECT_LE(in_pill.right(), pill()->width() - scaled(20, f));

    // The picture: no light pixel in the label's last two columns (a cut letter would leave
    // its left half there).
    const QImage image =
        shot(overlay, QStringLiteral("overlay-long-reason-scale-%1").arg(f, 0, 'f', 1));
    const QPoint origin = line->mapTo(&overlay, QPoint(0, 0));
    const QColor background = image.pixelColor(origin + QPoint(line->width() + 2, 2));
    for (int x = line->width() - 2; x < line->width(); ++x) {
        for (int y = 0; y < line->height(); ++y) {
            const QColor c = image.pixelColor(origin + QPoint(x, y));
            EXPECT_LE(colour_distance(c, background), 30)
                << "text reaches the label's edge at " << x << "," << y << ": " << describe(c);
        }
    }

    overlay.update_status(QStringLiteral("Error"), QStringLiteral("No speech heard"));
    EXPECT_EQ(line->text(), QStringLiteral("No speech heard"));
    EXPECT_EQ(overlay.toolTip(), QStringLiteral("No speech heard"));
    overlay.update_status(QStringLiteral("Ready"));
    EXPECT_FALSE(line->isVisible());
    EXPECT_TRUE(overlay.visualizer()->isVisible());
}

// The glass card is the pill's alone: the labels show the pill's own glass, without an edge
// or a second layer of glass of their own.
TEST_P(OverlayScaleTest, NoBoxIsDrawnRoundTheLabels) {
    const double f = GetParam();
    overlay.set_scale(f);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    overlay.update_status(QStringLiteral("Error"), QStringLiteral("No speech heard"));
    const QImage image = shot(overlay, QStringLiteral("overlay-labels-scale-%1").arg(f, 0, 'f', 1));
    for (QLabel* label : {status(), static_cast<QLabel*>(reason())}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QPoint origin = label->mapTo(&overlay, QPoint(0, 0));
        // Along the label's top edge, against the glass just above it; in its empty right
        // end, against the glass just right of it (the pill's margin).
        for (int x = label->width() / 2; x < label->width(); x += 3) {
            const QColor edge = image.pixelColor(origin + QPoint(x, 0));
            const QColor above = image.pixelColor(origin + QPoint(x, -2));
            EXPECT_LE(colour_distance(edge, above), 3)
                << x << ": " << describe(edge) << " under " << describe(above);
        }
        const int y = label->height() / 2;
        const QColor inside = image.pixelColor(origin + QPoint(label->width() - 3, y));
        const QColor beside = image.pixelColor(origin + QPoint(label->width() + 3, y));
        EXPECT_LE(colour_distance(inside, beside), 3)
            << describe(inside) << " beside " << describe(beside);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, OverlayScaleTest, ::testing::Values(1.0, 1.5, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "x" + std::to_string(scaled(info.param, 100));
                         });

// A pill at the bottom right corner of the screen stays wholly on it when it grows, and a
// smaller one stays where it was.
TEST(OverlayRescaleTest, StaysOnTheScreenWhenItGrows) {
    OverlayWindow overlay;
    overlay.set_self_placing(false);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint corner = area.bottomRight() - QPoint(overlay.width() - 1, overlay.height() - 1);
    overlay.move(corner);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    ASSERT_EQ(overlay.pos(), corner);
    for (double f : {1.5, 2.0, 3.0, 10.0}) {
        overlay.set_scale(f);
        EXPECT_TRUE(area.contains(overlay.frameGeometry()))
            << f << ": " << overlay.x() << "," << overlay.y() << " " << overlay.width() << "x"
            << overlay.height();
    }
    EXPECT_EQ(overlay.scale(), 3.0) << "clamped";
    const QPoint grown_at = overlay.pos();
    overlay.set_scale(1.0);
    EXPECT_EQ(overlay.pos(), grown_at);
    EXPECT_EQ(overlay.size(), QSize(320, 95));

    EXPECT_EQ(OverlayWindow::kept_inside({-50, 900}, {320, 95}, {0, 0, 1280, 800}), QPoint(0, 705));
    EXPECT_EQ(OverlayWindow::kept_inside({2000, -3}, {320, 95}, {0, 30, 1280, 770}),
              QPoint(960, 30));
    EXPECT_EQ(OverlayWindow::kept_inside({10, 10}, {320, 95}, {100, 40, 200, 50}),
              QPoint(100, 40));  // larger than the area: its top-left corner
}

}  // namespace
}  // namespace parlomi
