/*
 * Builds the settings window: a title row, a sidebar with one button for each registered page, and
 * a stack of scrolling pages. Everything visible hangs on card_, which build() throws away and
 * makes again on a reload or a change of interface scale, while the window and its root layout
 * stay. Buttons and stacked pages follow the same registry order, which is what lets show_page()
 * use one index for both. The page name in current_ and the focused control's object name carry
 * the user's place over a rebuild.
 */
#include "settings_window.h"

#include "glass_button.h"
#include "modern_frame.h"
#include "page_registry.h"
#include "screen_scale.h"
#include "screen_style.h"
#include "settings_page.h"
#include "ui_bridge.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace parlomi {

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 660;
constexpr int kScreenMargin = 8;  // kept free around the window on a small screen

}  // namespace

SettingsWindow::SettingsWindow(UIBridge* bridge, QWidget* parent)
    : FramelessWindow(parent), bridge_(bridge) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(tr("Parlomi Settings"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* close_key = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close_key, &QShortcut::activated, this, &QWidget::close);
    // Queued rather than direct, because the scale is usually changed from a control inside the
    // card.
    connect(bridge, &UIBridge::uiScaleChanged, this, &SettingsWindow::rebuild_soon);
    connect(bridge, &UIBridge::appCpuChanged, this, &SettingsWindow::show_resources);
    connect(bridge, &UIBridge::appRamMbChanged, this, &SettingsWindow::show_resources);
    connect(bridge, &UIBridge::appVramMbChanged, this, &SettingsWindow::show_resources);
    // Comes after the root layout is made, since build() reaches it through layout().
    build();
}

void SettingsWindow::build() {
    // What to keep across a rebuild: the page on show and the focused control.
    QString focused;
    // Only the name is kept, as the widget itself goes with the old card. A control without an
    // object name loses the focus in a rebuild, and names must stay the same from one build to the
    // next.
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && isAncestorOf(focus)) {
        focused = focus->objectName();
    }
    if (card_) {
        // Hidden at once, but deleted only when control is back in the event loop, as one of its
        // children may still be running a handler. Until then both cards are children of the
        // window, so lookups start from card_ and not from the window.
        card_->hide();
        card_->deleteLater();
    }
    const ScreenScale s = ScreenScale::of(*bridge_);
    setStyleSheet(screen_style_sheet(s));
    layout()->setContentsMargins(s.px(10), s.px(10), s.px(10), s.px(10));

    card_ = new ModernFrame(this);
    card_->setObjectName(QStringLiteral("settingsCard"));
    card_->setStyleSheet(card_style_sheet(card_->objectName(), s.px(20)));
    layout()->addWidget(card_);
    auto* card_layout = new QVBoxLayout(card_);
    card_layout->setContentsMargins(0, 0, 0, 0);
    card_layout->setSpacing(0);

    // The title row's widgets are made last (the close button ends the Tab order); the row
    // itself goes first.
    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(s.px(20), s.px(14), s.px(14), 0);
    card_layout->addLayout(title_row);
    auto* content = new QHBoxLayout;
    content->setContentsMargins(s.px(10), s.px(10), s.px(10), s.px(10));
    content->setSpacing(s.px(14));
    card_layout->addLayout(content, 1);

    // The sidebar, scrolling too where the window is short (a small screen at a large scale).
    auto* sidebar_scroll = new QScrollArea(card_);
    sidebar_scroll->setObjectName(QStringLiteral("sidebarScroll"));
    sidebar_scroll->setWidgetResizable(true);
    sidebar_scroll->setFrameShape(QFrame::NoFrame);
    sidebar_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps Tab from stopping at the scroll area itself on the way to the buttons.
    sidebar_scroll->setFocusPolicy(Qt::NoFocus);
    sidebar_scroll->setFixedWidth(s.px(190));
    auto* sidebar = new QWidget(sidebar_scroll);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, s.px(6), 0, s.px(6));
    side->setSpacing(s.px(4));
    // Owned by the sidebar, so the group goes with the card and each build starts with an empty
    // one.
    sections_ = new QButtonGroup(sidebar);
    sections_->setExclusive(true);
    stack_ = new QStackedWidget(card_);
    stack_->setObjectName(QStringLiteral("pages"));
    for (const SettingsPageEntry& entry : settings_pages()) {
        const QString name = QString::fromLatin1(entry.name);
        // The registry holds the untranslated title; it is looked up here at run time in this
        // window's translation context.
        auto* button =
            new QPushButton(QCoreApplication::translate("SettingsWindow", entry.title), sidebar);
        button->setObjectName(QStringLiteral("section_") + name);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        set_role(button, "section");
        sections_->addButton(button);
        side->addWidget(button);
        // clicked does not fire for setChecked(), so show_page() can check the button without
        // calling itself. The name is captured by copy because it ends with this loop pass.
        connect(button, &QPushButton::clicked, this, [this, name] { show_page(name); });
    }
    side->addStretch(1);
    resources_ = make_label(QString(), "hint", sidebar);
    resources_->setObjectName(QStringLiteral("statusLine"));
    side->addWidget(resources_);
    sidebar_scroll->setWidget(sidebar);
    content->addWidget(sidebar_scroll);

    // The pages, each scrolling on its own.
    for (const SettingsPageEntry& entry : settings_pages()) {
        // One scroll area for each entry, added in the same order as the buttons above; skipping
        // an entry in just one of the loops would make buttons open the wrong pages.
        auto* scroll = new QScrollArea(stack_);
        scroll->setObjectName(QStringLiteral("scroll_") + QString::fromLatin1(entry.name));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setFocusPolicy(Qt::NoFocus);
        QWidget* page = entry.make(bridge_, scroll);
        // page() finds a page by this name, so it is set here for every page, whatever the page
        // named itself.
        page->setObjectName(QStringLiteral("page_") + QString::fromLatin1(entry.name));
        scroll->setWidget(page);
        stack_->addWidget(scroll);
    }
    content->addWidget(stack_, 1);

    auto* brand = make_label(QStringLiteral("PARLOMI"), "brand", card_);
    brand->setWordWrap(false);
    auto* title = make_label(tr("Settings"), "value", card_);
    title->setWordWrap(false);
    auto* close = new GlassButton(QStringLiteral("\u00d7"), card_, QStringLiteral("#ff4b4b"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->set_scale(s.factor());
    close->setFixedSize(s.px(30), s.px(30));
    close->setToolTip(tr("Close (Esc)"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    title_row->addWidget(brand);
    title_row->addSpacing(s.px(10));
    title_row->addWidget(title);
    title_row->addStretch(1);
    title_row->addWidget(close);

    show_resources();
    // Falls back to the home page when current_ names no registered page.
    if (!show_page(current_)) {
        show_page(QStringLiteral("home"));
    }
    // Done after the page is chosen, so that the control is sought while its page is the one on
    // top of the stack.
    if (!focused.isEmpty()) {
        if (auto* again = card_->findChild<QWidget*>(focused)) {
            again->setFocus(Qt::OtherFocusReason);
        }
    }
    // A child added to a window already on screen stays hidden until it is shown. In the
    // constructor the window is not visible yet, and showEvent() does the fitting later.
    if (isVisible()) {
        card_->show();
        fit_to_screen();
    }
}

void SettingsWindow::rebuild_soon() {
    // Never inside the handler of the control that set the scale: it is about to be deleted.
    if (rebuild_pending_) {
        return;
    }
    rebuild_pending_ = true;
    // A zero timer fires once control returns to the event loop. With this as its context, the
    // call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before build(), so a scale change that happens during the build can queue
        // another one.
        rebuild_pending_ = false;
        build();
    });
}

// Rebuilds before it returns, unlike rebuild_soon(). Pointers to pages or controls taken earlier
// belong to the old card afterwards and must be fetched again.
void SettingsWindow::reload() {
    build();
}

// An unknown name changes nothing and returns false. The button is checked here as well, so a call
// from code moves the sidebar's mark just as a click does, and the exclusive group unchecks the
// previous one.
bool SettingsWindow::show_page(const QString& name) {
    const auto& pages = settings_pages();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (name == QLatin1String(pages[i].name)) {
            current_ = name;
            stack_->setCurrentIndex(static_cast<int>(i));
            sections_->buttons().at(static_cast<int>(i))->setChecked(true);
            return true;
        }
    }
    return false;
}

QString SettingsWindow::current_page() const {
    return current_;
}

QWidget* SettingsWindow::page(const QString& name) const {
    // Searches the current card only, so it cannot return a page of an old card that still waits
    // for deletion.
    return card_ ? card_->findChild<QWidget*>(QStringLiteral("page_") + name) : nullptr;
}

void SettingsWindow::show_resources() {
    if (resources_ == nullptr) {
        return;
    }
    // The CPU share keeps one decimal and memory none: 12.34 and 455.6 show as 12.3% and 456 MB.
    QString text = tr("CPU %1%  \u00b7  RAM %2 MB")
                       .arg(bridge_->appCpu(), 0, 'f', 1)
                       .arg(bridge_->appRamMb(), 0, 'f', 0);
    // The video memory line appears only when one of its two numbers is above zero.
    if (bridge_->appVramMb() > 0 || bridge_->appVramPercent() > 0) {
        text += tr("\nVRAM %1 MB (%2%)")
                    .arg(bridge_->appVramMb(), 0, 'f', 0)
                    .arg(bridge_->appVramPercent(), 0, 'f', 1);
    }
    resources_->setText(text);
}

// Without a given screen it takes the window's own, then the primary one, and does nothing if
// there is neither.
void SettingsWindow::fit_to_screen(QScreen* screen) {
    if (screen == nullptr) {
        screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const ScreenScale s = ScreenScale::of(*bridge_);
    const QRect area = screen->availableGeometry().adjusted(kScreenMargin, kScreenMargin,
                                                            -kScreenMargin, -kScreenMargin);
    // The wanted size gives way to the screen: 1350 by 990 on an available area of 1366 by 768
    // becomes 1350 by 752 after the margins.
    const QSize size(std::min(s.px(kWidth), area.width()), std::min(s.px(kHeight), area.height()));
    // An earlier minimum would stop resize() from making the window smaller.
    setMinimumSize(0, 0);
    resize(size);
    // Keep the whole window on the screen; centre it the first time.
    QPoint at = pos();
    // The mark stays on the window, so later shows and rebuilds keep the place the user moved it
    // to, apart from the clamping below.
    if (!property("placed").toBool()) {
        at = area.center() - QPoint(size.width() / 2, size.height() / 2);
        setProperty("placed", true);
    }
    // QRect::right() is the last pixel inside, hence the + 1: an area from 8 to 1357 and a width
    // of 900 allow x up to 458. The size never exceeds the area, so the lower bound stays at or
    // below the upper one, as std::clamp requires.
    at.setX(std::clamp(at.x(), area.left(), area.right() - size.width() + 1));
    at.setY(std::clamp(at.y(), area.top(), area.bottom() - size.height() + 1));
    move(at);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    FramelessWindow::showEvent(event);
    // Runs on every show, so a window opened again after the screen area changed is fitted anew.
    fit_to_screen();
}

}  // namespace parlomi
