#pragma once
// "Transcribe Audio File...": the user picks an audio or video file; FFmpeg decodes it to 16 kHz
// mono (16 kHz WAV files are read directly) and the transcriber turns it into text on the
// dictation worker, with the voice-activity filter off as it is for files. The text appears in a
// small window with a Copy button and is put on the clipboard. The overlay and the bridge show
// "Transcribing file..." meanwhile.
//
// UI thread only; decoding and transcription run on the worker and post their result back.

#include "transcription_result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parlomi {

class TranscriptWindow;

class FileTranscription : public QObject {
    Q_OBJECT

  public:
    using Transcribe = std::function<TranscriptionResult(const std::vector<float>&)>;
    using RunOnWorker = std::function<void(std::function<void()>)>;

    FileTranscription(Transcribe transcribe, RunOnWorker run_on_worker,
                      QObject* parent = nullptr);
    ~FileTranscription() override;

    // The file dialog's name filters.
    static QString file_filter();

    bool busy() const { return busy_; }
    TranscriptWindow* window() const { return window_.get(); }

  public slots:
    // Asks for a file, then transcribes it.
    void pick_and_transcribe();
    // Transcribes `file` (no dialog).
    void transcribe_file(const QString& file);

  signals:
    void started(const QString& file_name);
    // `ok` false: `text` is the message shown instead of a transcript.
    void finished(const QString& text, bool ok);

  private:
    void show_result(const QString& file_name, const QString& text, bool ok);

    Transcribe transcribe_;
    RunOnWorker run_on_worker_;
    bool busy_ = false;
    std::unique_ptr<TranscriptWindow> window_;
};

}  // namespace parlomi
