#pragma once
// A one-line label that never cuts a letter: a text wider than the label ends in an ellipsis
// ("…") at whatever width the layout gives it, and the whole text is the label's tooltip while
// it is shortened. The label asks for no width of its own, so a long text never widens its
// window.

#include <QLabel>
#include <QString>

namespace parlomi {

class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The whole text; text() is the part on show (with the ellipsis when shortened).
    void set_full_text(const QString& text);
    QString full_text() const { return full_text_; }
    bool elided() const { return text() != full_text_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void elide();

    QString full_text_;
};

}  // namespace parlomi
