#include "elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace parlomi {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::set_full_text(const QString& text) {
    full_text_ = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {0, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet or a new font changes how wide the letters are.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        elide();
    }
}

void ElidedLabel::elide() {
    // Measured with the font the label paints with: the style sheet's, once it is polished.
    ensurePolished();
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(full_text_, Qt::ElideRight, std::max(0, room));
    if (shown != text()) {
        setText(shown);
    }
    setToolTip(shown == full_text_ ? QString() : full_text_);
}

}  // namespace parlomi
