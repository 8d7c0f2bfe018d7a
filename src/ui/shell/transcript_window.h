#pragma once
// A small window that shows the text of a transcribed audio file, with a Copy button.

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace parlomi {

class TranscriptWindow : public QWidget {
    Q_OBJECT

  public:
    explicit TranscriptWindow(QWidget* parent = nullptr);

    // Shows the file's name and the text (or a message) and brings the window to the front.
    void show_text(const QString& file_name, const QString& text);
    void show_message(const QString& file_name, const QString& message);

    QString text() const;
    QPushButton* copy_button() const { return copy_button_; }

  public slots:
    void copy_to_clipboard();

  private:
    void present(const QString& file_name);

    QLabel* title_;
    QPlainTextEdit* text_;
    QPushButton* copy_button_;
};

}  // namespace parlomi
