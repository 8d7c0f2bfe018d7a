#include "home_page.h"

#include "glass_button.h"
#include "level_bar.h"
#include "settings_schema.h"
#include "status_words.h"
#include "theme.h"
#include "ui_bridge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace parlomi {

namespace {

const char* status_colour(const QString& status) {
    if (status == QLatin1String(status_word::kRecording)) {
        return Theme::ACCENT_GREEN;
    }
    if (status == QLatin1String(status_word::kThinking) ||
        status.startsWith(QLatin1String("Transcribing"))) {
        return Theme::ACCENT_PURPLE;
    }
    if (status == QLatin1String(status_word::kError)) {
        return "#ff5c5c";
    }
    return Theme::ACCENT_CYAN;
}

QFrame* make_card(const ScreenScale& scale) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("homeCard"));
    card->setStyleSheet(QStringLiteral("QFrame#homeCard { background: rgba(255, 255, 255, 0.04);"
                                       " border: 1px solid %1; border-radius: %2px; }")
                            .arg(Theme::BORDER_SUBTLE)
                            .arg(scale.px(8)));
    return card;
}

}  // namespace

HomePage::HomePage(UIBridge* bridge, QWidget* parent) : SettingsPage(bridge, tr("Home"), parent) {
    const ScreenScale& s = scale();

    // The status, its reason, the level and the button.
    QFrame* status_card = make_card(s);
    auto* card_layout = new QVBoxLayout(status_card);
    card_layout->setContentsMargins(s.px(14), s.px(12), s.px(14), s.px(12));
    card_layout->setSpacing(s.px(10));
    auto* top = new QHBoxLayout;
    top->setSpacing(s.px(10));
    dot_ = new QLabel;
    dot_->setObjectName(QStringLiteral("homeDot"));
    dot_->setFixedSize(s.px(12), s.px(12));
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("homeStatus"));
    status_->setFont(s.font(20, true));
    status_->setStyleSheet(QStringLiteral("QLabel { font-size: %1px; font-weight: 700;"
                                          " letter-spacing: %2px; }")
                               .arg(s.px(20))
                               .arg(s.px(2)));
    record_ = new GlassButton(tr("Record"));
    record_->setObjectName(QStringLiteral("homeRecord"));
    record_->set_scale(s.factor());
    top->addWidget(dot_);
    top->addWidget(status_, 1);
    top->addWidget(record_);
    card_layout->addLayout(top);
    reason_ = make_label(QString(), "error");
    reason_->setObjectName(QStringLiteral("homeReason"));
    card_layout->addWidget(reason_);
    level_ = new LevelBar;
    level_->setObjectName(QStringLiteral("homeLevel"));
    level_->setFixedHeight(s.px(8));
    card_layout->addWidget(level_);
    add_wide(status_card);

    hotkeys_ = make_label(QString(), "value");
    hotkeys_->setObjectName(QStringLiteral("homeHotkeys"));
    add_row(tr("Hotkeys"), hotkeys_);
    model_ = make_label(QString(), "value");
    model_->setObjectName(QStringLiteral("homeModel"));
    add_row(tr("Model"), model_);
    // How the hotkey and the text work on this desktop, and, where no global hotkey can
    // listen, the command lines to bind in the desktop's own shortcut settings.
    mechanisms_ = make_label(QString(), "value");
    mechanisms_->setObjectName(QStringLiteral("homeMechanisms"));
    mechanisms_->setWordWrap(true);
    mechanisms_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    add_row(tr("Desktop"), mechanisms_);
    copy_binding_ = new GlassButton(tr("Copy the commands"));
    copy_binding_->setObjectName(QStringLiteral("homeCopyBinding"));
    copy_binding_->set_scale(s.factor());
    add_row(QString(), copy_binding_);

    // The last transcript.
    QFrame* transcript_card = make_card(s);
    auto* transcript_layout = new QVBoxLayout(transcript_card);
    transcript_layout->setContentsMargins(s.px(14), s.px(12), s.px(14), s.px(12));
    transcript_layout->setSpacing(s.px(8));
    auto* head = new QHBoxLayout;
    head->addWidget(make_label(tr("Last transcript"), "value"), 1);
    copy_ = new GlassButton(tr("Copy"));
    copy_->setObjectName(QStringLiteral("homeCopy"));
    copy_->set_scale(s.factor());
    head->addWidget(copy_);
    transcript_layout->addLayout(head);
    transcript_ = new QPlainTextEdit;
    transcript_->setObjectName(QStringLiteral("homeTranscript"));
    transcript_->setReadOnly(true);
    transcript_->setMinimumHeight(s.px(90));
    transcript_layout->addWidget(transcript_, 1);
    add_below(transcript_card, 1);

    connect(record_, &QPushButton::clicked, bridge, &UIBridge::toggle_recording);
    connect(copy_, &QPushButton::clicked, this,
            [this] { this->bridge()->copyText(this->bridge()->lastTranscript()); });
    connect(bridge, &UIBridge::statusTextChanged, this, &HomePage::show_status);
    connect(bridge, &UIBridge::statusDetailChanged, this, &HomePage::show_status);
    connect(bridge, &UIBridge::isRecordingChanged, this, &HomePage::show_status);
    connect(bridge, &UIBridge::isProcessingChanged, this, &HomePage::show_status);
    connect(bridge, &UIBridge::amplitudeChanged, this, [this](double amplitude) {
        level_->set_level(this->bridge()->isRecording() ? amplitude : 0.0);
    });
    connect(bridge, &UIBridge::hotkeysEnabledChanged, this, &HomePage::show_hotkeys);
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& key) {
        if (key == QLatin1String(setting::kHotkey) ||
            key == QLatin1String(setting::kHotkeyTranslate)) {
            show_hotkeys();
        }
    });
    const auto show_model = [this](const QString& info) {
        model_->setText(info.isEmpty() ? tr("Not loaded yet") : info);
    };
    show_model(bridge->modelInfo());
    connect(bridge, &UIBridge::modelInfoChanged, this, show_model);
    connect(bridge, &UIBridge::lastTranscriptChanged, this, &HomePage::show_transcript);
    connect(bridge, &UIBridge::inputMechanismsChanged, this, &HomePage::show_hotkeys);
    connect(copy_binding_, &QPushButton::clicked, this,
            [this] { this->bridge()->copyText(this->bridge()->hotkeyBinding()); });
    show_status();
    show_hotkeys();
    show_transcript();
}

void HomePage::show_status() {
    const QString status = bridge()->statusText();
    status_->setText(status.toUpper());
    dot_->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; }")
                            .arg(status_colour(status))
                            .arg(dot_->width() / 2));
    const QString detail = bridge()->statusDetail();
    reason_->setText(detail);
    reason_->setVisible(!detail.isEmpty());  // why it failed, or "No speech heard"
    const bool recording = bridge()->isRecording();
    record_->setText(recording ? tr("Stop") : tr("Record"));
    record_->setEnabled(recording || !bridge()->isProcessing());
    if (!recording) {
        level_->set_level(0.0);
    }
}

void HomePage::show_hotkeys() {
    const auto shown = [this](const char* key) {
        return bridge()->formatHotkey(bridge()->getSetting(QString::fromLatin1(key)).toString());
    };
    const bool listening = bridge()->hotkeyAvailable() || bridge()->hotkeyMechanism().isEmpty();
    if (listening) {
        hotkeys_->setText(tr("%1 to dictate, %2 to translate")
                              .arg(shown(setting::kHotkey), shown(setting::kHotkeyTranslate)) +
                          (bridge()->hotkeysEnabled() ? QString() : tr(" (suspended)")));
    } else {
        hotkeys_->setText(bridge()->readyHint());  // never "F8" where F8 does nothing
    }
    QStringList lines;
    for (const QString& line : {bridge()->hotkeyMechanism(), bridge()->textMechanism()}) {
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    const QString binding = bridge()->hotkeyBinding();
    if (!binding.isEmpty()) {
        lines << binding;
    }
    mechanisms_->setText(lines.join(QLatin1Char('\n')));
    copy_binding_->setVisible(!binding.isEmpty());
}

void HomePage::show_transcript() {
    const QString text = bridge()->lastTranscript();
    transcript_->setPlainText(text.isEmpty() ? tr("Nothing dictated yet.") : text);
    copy_->setEnabled(!text.isEmpty());
}

}  // namespace parlomi
