#include "history_entry_card.h"

#include "glass_button.h"
#include "screen_scale.h"
#include "screen_style.h"
#include "theme.h"
#include "ui_bridge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace parlomi {

HistoryEntryCard::HistoryEntryCard(UIBridge* bridge, const QVariantMap& entry, int index,
                                   const ScreenScale& scale, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("historyEntry_%1").arg(index));
    setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(255, 255, 255, 0.04);"
                                 " border: 1px solid %2; border-radius: %3px; }")
                      .arg(objectName(), Theme::BORDER_SUBTLE)
                      .arg(scale.px(8)));
    const qint64 id = entry.value(QStringLiteral("id")).toLongLong();

    QStringList meta{
        entry.value(QStringLiteral("time")).toString(),
        QStringLiteral("%1 s").arg(entry.value(QStringLiteral("duration")).toDouble(), 0, 'f', 1),
        entry.value(QStringLiteral("model")).toString(),
        entry.value(QStringLiteral("language")).toString(),
        entry.value(QStringLiteral("task")).toString()};
    if (entry.value(QStringLiteral("corrected")).toBool()) {
        meta << tr("corrected");
    }
    meta.removeAll(QString());
    auto* meta_label = new QLabel(meta.join(QStringLiteral("  \u00b7  ")));
    meta_label->setObjectName(QStringLiteral("meta"));
    set_role(meta_label, "hint");
    auto* text = new QLabel(entry.value(QStringLiteral("text")).toString());
    text->setObjectName(QStringLiteral("text"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(scale.px(8));
    const auto add_button = [&](const char* name, const QString& label, auto action) {
        auto* button = new GlassButton(label);
        button->setObjectName(QString::fromLatin1(name));
        button->set_scale(scale.factor());
        button->setFixedHeight(scale.px(30));
        connect(button, &QPushButton::clicked, bridge,
                [bridge, id, action] { (bridge->*action)(id); });
        buttons->addWidget(button);
        return button;
    };
    add_button("copy", tr("Copy"), &UIBridge::copyHistoryEntry);
    add_button("paste", tr("Paste again"), &UIBridge::pasteHistoryEntry);
    if (!entry.value(QStringLiteral("recording")).toString().isEmpty()) {
        add_button("play", tr("Play"), &UIBridge::playHistoryRecording);
    }
    add_button("delete", tr("Delete"), &UIBridge::deleteHistoryEntry);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(scale.px(12), scale.px(10), scale.px(12), scale.px(10));
    layout->setSpacing(scale.px(6));
    layout->addWidget(meta_label);
    layout->addWidget(text);
    layout->addLayout(buttons);
}

}  // namespace parlomi
