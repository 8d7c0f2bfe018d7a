#include "history_page.h"

#include "glass_button.h"
#include "history_entry_card.h"
#include "setting_number.h"
#include "setting_switch.h"
#include "settings_schema.h"
#include "ui_bridge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlomi {

HistoryPage::HistoryPage(UIBridge* bridge, QWidget* parent)
    : SettingsPage(bridge, tr("History"), parent) {
    const ScreenScale& s = scale();
    auto* bar = new QWidget;
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->setSpacing(s.px(12));
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("historySearch"));
    search_->setPlaceholderText(tr("Search transcripts"));
    search_->setClearButtonEnabled(true);
    clear_ = new GlassButton(tr("Clear all"));
    clear_->setObjectName(QStringLiteral("historyClear"));
    clear_->set_scale(s.factor());
    clear_->setFixedHeight(s.px(32));
    bar_layout->addWidget(search_, 1);
    bar_layout->addWidget(clear_);
    add_wide(bar);

    add_row(tr("Keep history"), new SettingSwitch(bridge, setting::kKeepHistory),
            tr("Transcripts stay on this computer only."));
    add_row(tr("Days to keep (0 = forever)"),
            new SettingNumber(bridge, setting::kHistoryDays, 0, 3650));

    empty_ = make_label(QString(), "value");
    empty_->setObjectName(QStringLiteral("historyEmpty"));
    add_below(empty_, 0);
    list_ = new QWidget;
    list_->setObjectName(QStringLiteral("historyList"));
    list_layout_ = new QVBoxLayout(list_);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(s.px(8));
    add_below(list_, 0);
    more_ = make_label(QString(), "hint");
    more_->setObjectName(QStringLiteral("historyMore"));
    add_below(more_, 0);
    add_stretch();

    connect(search_, &QLineEdit::textChanged, this, &HistoryPage::refresh);
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (confirm_clear_) {
            confirm_clear_ = false;
            this->bridge()->clearHistory();  // historyChanged refreshes the page
        } else {
            confirm_clear_ = true;
            refresh();
        }
    });
    connect(bridge, &UIBridge::historyChanged, this, [this] {
        if (isVisible()) {
            refresh();
        }
    });
}

void HistoryPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    confirm_clear_ = false;
    refresh();
}

void HistoryPage::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    confirm_clear_ = false;
}

void HistoryPage::refresh() {
    const QVariantList entries = bridge()->historyEntries(search_->text());
    // Later, not now: the click that asked for this may come from a card's own button.
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        if (QWidget* card = item->widget()) {
            card->setObjectName(QString());  // its name is the new card's now
            card->hide();
            card->deleteLater();
        }
        delete item;
    }
    int index = 0;
    for (const QVariant& entry : entries) {
        if (index == kShownEntries) {
            break;
        }
        list_layout_->addWidget(
            new HistoryEntryCard(bridge(), entry.toMap(), index++, scale(), list_));
    }
    shown_ = index;
    const int more = static_cast<int>(entries.size()) - shown_;
    more_->setVisible(more > 0);
    more_->setText(more == 1
                       ? tr("1 older transcript is not shown; search to find it.")
                       : tr("%1 older transcripts are not shown; search to find them.").arg(more));
    const bool available = bridge()->historyAvailable();
    empty_->setVisible(entries.isEmpty());
    empty_->setText(!available ? tr("The history is not available; the log says why.")
                    : search_->text().isEmpty() ? tr("No transcripts yet.")
                                                : tr("No transcript matches the search."));
    clear_->setText(confirm_clear_ ? tr("Click again to clear") : tr("Clear all"));
    clear_->setEnabled(available && (confirm_clear_ || !entries.isEmpty()));
}

}  // namespace parlomi
