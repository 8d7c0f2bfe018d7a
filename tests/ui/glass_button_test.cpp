// GlassButton: style sheets for given glow strengths, the hover fade (driven by a hand-moved
// animation clock) including a leave halfway through, and the painted look idle and hovered.

#include "glass_button.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QEnterEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace parlomi {
namespace {

using test::describe;

// Checks the button's glow from rest to full strength and back. Enter and leave events start or
// reverse a 200 ms fade, the fade moves hover_opacity between 0 and 1, and that value decides the
// style sheet and the painted outline. The tests send the events directly and advance the
// animation clock by hand, so the strength at a given moment can be computed. The pixel test sets
// the strength itself and compares the idle and hovered pictures.
const QString kIdleSheet =
    "QPushButton { background-color: rgba(255, 255, 255, 0.05);"
    " border: 1px solid rgba(100, 100, 150, 0.2); color: #9499b0; border-radius: 8px;"
    " padding: 0 20px; font-size: 13px; font-weight: 600; }";

// The hovered sheet differs from the idle one in the background alpha and the white text. Alpha is
// passed as text, so the way the number is written is checked too.
QString hover_sheet_with_alpha(const QString& alpha) {
    return "QPushButton { background-color: rgba(255, 255, 255, " + alpha + ");" +
           " border: 1px solid rgba(100, 100, 150, 0.2); color: white; border-radius: 8px;"
           " padding: 0 20px; font-size: 13px; font-weight: 600; }";
}

// sendEvent delivers at once, so the button has handled the event when this returns, and the real
// pointer plays no part.
void send_enter(QWidget& w) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&w, &event);
}

void send_leave(QWidget& w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&w, &event);
}

TEST(GlassButtonTest, FreshButtonIsIdleWithHandCursorAndHeight40) {
    GlassButton button("Save");
    EXPECT_EQ(button.text(), "Save");
    EXPECT_EQ(button.hover_opacity(), 0.0);
    EXPECT_EQ(button.styleSheet(), kIdleSheet);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button.minimumHeight(), 40);
    EXPECT_EQ(button.maximumHeight(), 40);
    EXPECT_EQ(button.accent(), QColor(Theme::ACCENT_CYAN));
    EXPECT_EQ(GlassButton("Go", nullptr, Theme::ACCENT_GREEN).accent(),
              QColor(Theme::ACCENT_GREEN));
}

TEST(GlassButtonTest, StyleSheetFollowsGlowStrength) {
    struct Case {
        qreal hover_opacity;
        QString sheet;
    };
    // The alpha is 0.05 + 0.05 * strength: 0.5 gives 0.075 and 0.01 gives 0.0505. At exactly 0 the
    // idle sheet with its grey text returns.
    const Case cases[] = {
        {1.0, hover_sheet_with_alpha("0.1")},
        {0.5, hover_sheet_with_alpha("0.075")},
        {0.2, hover_sheet_with_alpha("0.06")},
        {0.01, hover_sheet_with_alpha("0.0505")},
        {0.0, kIdleSheet},  // back to rest after a glow
    };
    GlassButton button("OK");
    for (const Case& c : cases) {
        button.set_hover_opacity(c.hover_opacity);
        EXPECT_EQ(button.styleSheet(), c.sheet) << "hover_opacity " << c.hover_opacity;
    }
}

class GlassButtonHoverTest : public ::testing::Test {
  protected:
    // Declared before the button, so the clock is in place before the button exists and is
    // destroyed after it.
    test::ManualAnimationClock clock;
    GlassButton button{"Hover me"};
};

TEST_F(GlassButtonHoverTest, EnterFadesInOver200msAndLeaveFadesBackToIdle) {
    // Qt may add a millisecond of wall time when its animation clock starts; the checks leave
    // room for that.
    send_enter(button);
    // The fade follows 1 - (1 - t)^3, which gives about 0.578 after 50 of the 200 ms and 0.875
    // after 100.
    clock.advance_ms(50);
    EXPECT_NEAR(button.hover_opacity(), 1 - 0.75 * 0.75 * 0.75, 0.02);  // OutCubic at 1/4
    clock.advance_ms(50);
    EXPECT_NEAR(button.hover_opacity(), 0.875, 0.02);  // and at half time
    clock.advance_ms(100);
    EXPECT_EQ(button.hover_opacity(), 1.0);
    EXPECT_EQ(button.styleSheet(), hover_sheet_with_alpha("0.1"));

    send_leave(button);
    // Leaving only starts the way back; the strength changes when the clock next moves.
    EXPECT_EQ(button.hover_opacity(), 1.0);
    clock.advance_ms(200);
    EXPECT_EQ(button.hover_opacity(), 0.0);
    EXPECT_EQ(button.styleSheet(), kIdleSheet);
}

TEST_F(GlassButtonHoverTest, LeaveHalfwayFadesBackFromCurrentStrength) {
    send_enter(button);
    clock.advance_ms(60);
    const qreal reached = button.hover_opacity();
    ASSERT_GT(reached, 0.0);
    ASSERT_LT(reached, 1.0);

    send_leave(button);
    qreal previous = button.hover_opacity();
    EXPECT_EQ(previous, reached) << "no jump to full strength when leaving mid-fade";
    // Five steps of 10 ms take the fade from 60 ms back to about 10 ms, where a little glow is
    // still left.
    for (int step = 0; step < 5; ++step) {
        clock.advance_ms(10);
        EXPECT_LT(button.hover_opacity(), previous) << "step " << step;
        previous = button.hover_opacity();
    }
    EXPECT_GT(previous, 0.0);
    clock.advance_ms(20);  // 60 ms forward, then 70 ms backward: back at the start
    EXPECT_EQ(button.hover_opacity(), 0.0);
    EXPECT_EQ(button.styleSheet(), kIdleSheet);
}

TEST_F(GlassButtonHoverTest, EnterDuringFadeOutTurnsBackUpFromCurrentStrength) {
    send_enter(button);
    clock.advance_ms(200);
    send_leave(button);
    // After 150 ms of fading out, the animation stands 50 ms from its start, at a strength of
    // about 0.578.
    clock.advance_ms(150);
    const qreal reached = button.hover_opacity();
    ASSERT_GT(reached, 0.0);
    ASSERT_LT(reached, 1.0);

    send_enter(button);
    EXPECT_EQ(button.hover_opacity(), reached);
    clock.advance_ms(10);
    EXPECT_GT(button.hover_opacity(), reached);
    // Together with the 10 ms before, this is 200 ms forward, more than the 150 ms needed to reach
    // the end.
    clock.advance_ms(190);
    EXPECT_EQ(button.hover_opacity(), 1.0);
}

TEST_F(GlassButtonHoverTest, LeaveWithoutGlowAndEnterAtFullGlowChangeNothing) {
    send_leave(button);
    clock.advance_ms(50);
    EXPECT_EQ(button.hover_opacity(), 0.0) << "a stray leave must not flash the glow";

    send_enter(button);
    clock.advance_ms(200);
    // The fade has already finished here, so starting it anew would drop the strength to 0.
    send_enter(button);  // a second enter with no leave between
    EXPECT_EQ(button.hover_opacity(), 1.0);
    clock.advance_ms(50);
    EXPECT_EQ(button.hover_opacity(), 1.0) << "the glow must not restart from 0";
}

// Renders the button on a dark card so that the translucent background and the outline can be
// told apart from what lies behind them.
QImage render_on_card(GlassButton& button, const QString& name) {
    QWidget card;
    card.setAutoFillBackground(true);
    QPalette palette = card.palette();
    palette.setColor(QPalette::Window, QColor(Theme::BG_DARK));
    card.setPalette(palette);
    auto* layout = new QVBoxLayout(&card);
    // Without margins the button fills the card, so positions in the image are also positions in
    // the button.
    layout->setContentsMargins(0, 0, 0, 0);
    button.setParent(&card);
    layout->addWidget(&button);
    card.resize(160, 40);
    QImage image = test::render_and_save(card, name);
    // The button belongs to the caller. Still being a child of `card`, it would be deleted along
    // with it at the end of this function.
    button.setParent(nullptr);
    return image;
}

int near_white_pixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 1 or 0. All three channels must be high, so a bright cyan does
            // not count as white.
            count += c.red() > 235 && c.green() > 235 && c.blue() > 235;
        }
    }
    return count;
}

TEST(GlassButtonPixelsTest, HoveredButtonHasWhiteTextBrighterGlassAndAccentOutline) {
    GlassButton button("Settings");
    // One button is rendered twice with just the strength changed, so differences between the
    // images come from the glow.
    const QImage idle = render_on_card(button, "glass-button-idle");
    button.set_hover_opacity(1.0);
    const QImage hovered = render_on_card(button, "glass-button-hovered");

    EXPECT_EQ(near_white_pixels(idle), 0) << "idle text is the secondary grey";
    EXPECT_GT(near_white_pixels(hovered), 10) << "hovered text is white";

    const QPoint glass(8, 20);  // inside the button, left of the text
    EXPECT_GT(hovered.pixelColor(glass).red(), idle.pixelColor(glass).red())
        << describe(hovered.pixelColor(glass)) << " vs " << describe(idle.pixelColor(glass));

    const QColor outline = hovered.pixelColor(1, 20);  // the 1.5 px line, 1 px in
    const QColor idle_edge = idle.pixelColor(1, 20);
    // The default accent is cyan, with green and blue far above red. The idle border has equal red
    // and green, so its difference stays small.
    EXPECT_GT(outline.green() - outline.red(), 50) << describe(outline);
    EXPECT_GT(outline.blue() - outline.red(), 50) << describe(outline);
    EXPECT_LT(idle_edge.green() - idle_edge.red(), 15) << describe(idle_edge);
}

}  // namespace
}  // namespace parlomi
