/*
 * Turns one file at a time into text and shows the outcome in a transcript window. transcribe_file
 * sets busy_ and hands decoding and transcription to the worker through run_on_worker_.
 * show_result, queued back to the object's thread, clears busy_ and announces the end. Success and
 * failure travel the same way, told apart by ok, with text holding either the transcript or the
 * message to show.
 */
#include "file_transcription.h"

#include "data_paths.h"
#include "ffmpeg_decoder.h"
#include "logging.h"
#include "transcript_window.h"
#include "wav_file.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

namespace parlomi {

FileTranscription::FileTranscription(Transcribe transcribe, RunOnWorker run_on_worker,
                                     QObject* parent)
    : QObject(parent),
      transcribe_(std::move(transcribe)),
      run_on_worker_(std::move(run_on_worker)),
      window_(std::make_unique<TranscriptWindow>()) {}

// Defined here because the header only forward-declares TranscriptWindow, and unique_ptr needs the
// complete type to delete it.
FileTranscription::~FileTranscription() = default;

QString FileTranscription::file_filter() {
    return QStringLiteral(
        "Audio and video files (*.wav *.mp3 *.m4a *.flac *.ogg *.opus *.aac *.wma *.webm *.mp4 "
        "*.mkv *.mov *.avi);;All files (*)");
}

void FileTranscription::pick_and_transcribe() {
    // Checked before the dialog so that nobody picks a file in vain. transcribe_file checks again,
    // as it can be called directly and the open dialog keeps processing events.
    if (busy_) {
        log_warning("A file is already being transcribed.");
        return;
    }
    const QString file = QFileDialog::getOpenFileName(
        nullptr, QStringLiteral("Transcribe Audio File"), QString(), file_filter());
    if (!file.isEmpty()) {
        transcribe_file(file);
    }
}

void FileTranscription::transcribe_file(const QString& file) {
    if (busy_) {
        log_warning("A file is already being transcribed.");
        return;
    }
    busy_ = true;
    const QString name = QFileInfo(file).fileName();
    log_info("Transcribing file {}...", name.toStdString());
    emit started(name);

    QPointer<FileTranscription> self(this);
    const std::filesystem::path path = file.toStdString();
    // The job carries copies of the path, the name and the transcriber, so the worker reads no
    // member of this object. The QPointer lets the posted result be dropped if the object is gone
    // by then.
    run_on_worker_([self, path, name, transcribe = transcribe_] {
        QString text;
        bool ok = false;
        try {
            std::vector<float> samples;
            std::string wav_error;
            // A refusal by the WAV reader is not an error yet: wav_error is left unused and the
            // file goes to FFmpeg, whose failure is the one reported.
            if (!read_wav_16k(path, samples, wav_error)) {
                samples = decode_with_ffmpeg(get_ffmpeg_path(), path);
            }
            const TranscriptionResult result = transcribe(samples);
            ok = result.ok();
            text = QString::fromStdString(ok ? result.text : result.reason);
        } catch (const FfmpegError& e) {
            // Only a missing FFmpeg gets the advice on installing it; other decoding failures show
            // their own message.
            text = e.kind() == FfmpegError::Kind::NotFound
                       ? QStringLiteral(
                             "FFmpeg is not installed, so this file cannot be "
                             "decoded. Install FFmpeg (or place it in the libs "
                             "folder), or pick a 16 kHz WAV file.")
                       : QString::fromStdString(e.what());
            log_error("File transcription failed: {}", e.what());
        } catch (const std::exception& e) {
            text = QString::fromStdString(e.what());
            log_error("File transcription failed: {}", e.what());
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, name, text, ok] {
                if (self) {
                    self->show_result(name, text, ok);
                }
            },
            Qt::QueuedConnection);
    });
}

void FileTranscription::show_result(const QString& file_name, const QString& text, bool ok) {
    // Cleared before finished is emitted, so a connected slot can start the next file at once.
    busy_ = false;
    if (ok) {
        window_->show_text(file_name, text);
        // An empty transcript still counts as success, but it must not wipe what the user has on
        // the clipboard.
        if (!text.isEmpty()) {
            QGuiApplication::clipboard()->setText(text);
        }
        log_info("File transcription finished ({} characters).", text.size());
    } else {
        window_->show_message(file_name, text);
    }
    emit finished(text, ok);
}

}  // namespace parlomi
