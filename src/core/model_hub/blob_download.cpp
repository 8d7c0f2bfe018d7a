/*
 * Downloads one hub file in as many range requests as it takes, keeping a partial file, a running
 * digest and a progress count in step. Bytes left by an earlier run are hashed first, which sets
 * the offset of the first request. From then on a sink writes, hashes and counts each piece it
 * accepts, and the offset it advances decides where the next attempt starts. When the size is
 * reached, the digest is compared and the partial file is renamed to its final name, so the rename
 * must stay last.
 */
#include "blob_download.h"

#include "content_digest.h"
#include "logging.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace parlomi {

namespace fs = std::filesystem;

namespace {

// 1 MiB, used both for reading back a partial file and as the write buffer of PartialFile.
constexpr std::size_t kIoBuffer = 1 << 20;
// Attempts that made progress do not count against the retries, but this many in all is the
// end even for a connection that breaks after every few bytes.
constexpr int kMaxAttempts = 100;

[[noreturn]] void storage_error(const fs::path& path, const std::string& why) {
    throw ModelFetchError(ModelFetchError::Kind::Storage,
                          "Cannot write " + path.string() + ": " + why);
}

// The bytes already in `path` (at most `limit`), fed to the digest; 0 when there is no file.
std::uint64_t hash_existing_prefix(const fs::path& path, std::uint64_t limit,
                                   ContentDigest& digest) {
    // A missing file sets `ec` and counts as nothing to resume, not as an error.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size == 0) {
        return 0;
    }
    // More bytes than announced cannot be the start of this file. Nothing has been hashed yet, so
    // the digest needs no reset here; a size equal to the limit is kept and goes straight to the
    // digest check.
    if (size > limit) {
        fs::resize_file(path, 0, ec);
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(kIoBuffer);
    std::uint64_t read = 0;
    while (read < size && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        digest.update(buffer.data(), got);
        read += got;
    }
    // A short read has already fed some bytes to the digest. It must forget them, or the hash
    // would cover a prefix that the download then fetches again.
    if (read != size) {
        digest.reset();
        fs::resize_file(path, 0, ec);
        return 0;
    }
    return size;
}

// Appends to the partial file with a large buffer; every failure is a storage error.
class PartialFile {
  public:
    explicit PartialFile(const fs::path& path) : path_(path), buffer_(kIoBuffer) {
        // The buffer is handed over before the file is opened, because a standard library may
        // ignore it on an open file.
        out_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        out_.open(path, std::ios::binary | std::ios::app);
        if (!out_) {
            storage_error(path, "cannot open the file");
        }
    }
    void write(const char* data, std::size_t length) {
        out_.write(data, static_cast<std::streamsize>(length));
        if (!out_) {
            storage_error(path_, "the disk may be full");
        }
    }
    // Empties the file and continues from its start. The caller must reset the digest and the
    // offset at the same time.
    void restart() {
        out_.close();
        out_.open(path_, std::ios::binary | std::ios::trunc);
        if (!out_) {
            storage_error(path_, "cannot open the file");
        }
    }
    void flush() {
        out_.flush();
        if (!out_) {
            storage_error(path_, "the disk may be full");
        }
    }
    // Flushing first turns a failed last write into a storage error, which closing alone would not
    // throw.
    void close() {
        flush();
        out_.close();
    }

  private:
    fs::path path_;
    // Declared before the stream so that it is destroyed after it: the stream's destructor may
    // still write out what lies in this buffer.
    std::vector<char> buffer_;
    std::ofstream out_;
};

}  // namespace

// Retries only transport errors and the Unreachable kind; a cancellation and the other kinds leave
// at once. For an empty file the loop does not run: opening the partial file creates it, and the
// digest of no bytes is checked like any other.
void download_blob(HubClient& client, const HubFile& file, const fs::path& blob,
                   const fs::path& incomplete, const RetryPolicy& retries, FetchProgress& progress,
                   BlobTransferStats& stats) {
    auto digest = ContentDigest::for_etag(file.etag, file.size);
    if (!digest) {
        throw ModelFetchError(ModelFetchError::Kind::BadResponse,
                              "The model hub gave no usable digest for " + file.name + ".");
    }
    std::error_code ec;
    fs::create_directories(incomplete.parent_path(), ec);
    if (ec) {
        storage_error(incomplete.parent_path(), ec.message());
    }

    // Resumed bytes count as progress at once, so the figures start at the offset. They do not
    // count in `stats.bytes_received`, which covers only what came over the network.
    std::uint64_t offset = hash_existing_prefix(incomplete, file.size, *digest);
    progress.add(offset);
    if (offset > 0) {
        log_info("Resuming download of {} at byte {} of {}", file.name, offset, file.size);
    } else {
        log_info("Downloading {} ({} bytes)", file.name, file.size);
    }

    // However often it resumes, one file's download ends within a time that grows with its
    // size: a server that keeps just above the minimum speed does not hold the fetch for ever.
    const auto budget = client.timeouts().download_budget(file.size - offset);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // Captures by reference, so the message names the offset at the time of the call, not the one
    // at the start.
    const auto out_of_time = [&] {
        return ModelFetchError(ModelFetchError::Kind::Unreachable,
                               "Download of " + file.name + " did not finish within " +
                                   std::to_string(budget.count() / 1000) + " s (stopped at byte " +
                                   std::to_string(offset) + " of " + std::to_string(file.size) +
                                   ").");
    };

    PartialFile out(incomplete);
    int failures_in_a_row = 0;
    for (int attempt = 1; offset < file.size; ++attempt) {
        const std::uint64_t offset_before = offset;
        bool first_piece = true;
        bool overflow = false;
        const auto sink = [&](long status, const char* data, std::size_t length) {
            // The status matters only for the first piece of an attempt. After a 206 the bytes
            // continue at the offset; any other status means they begin at byte 0.
            if (first_piece) {
                first_piece = false;
                if (status != 206 && offset > 0) {
                    // The server ignored the range and sends everything again.
                    out.restart();
                    digest->reset();
                    progress.take_back(offset);
                    offset = 0;
                }
            }
            // Tested before anything is written: with 900 of 1000 bytes done, a piece of 200 is
            // refused whole.
            if (offset + length > file.size) {
                overflow = true;
                return false;
            }
            out.write(data, length);
            digest->update(data, length);
            offset += length;
            stats.bytes_received += length;
            progress.add(length);
            return true;
        };
        std::string failure;
        try {
            client.download(file, offset, sink, deadline, [&progress] { progress.flush(); });
            // A transfer can end without an error and still be short, so the byte count decides,
            // not the normal return.
            if (offset < file.size) {
                failure = first_piece && offset_before > 0 ? "the server refused to resume"
                                                           : "the connection closed early";
                // A resume that delivered no piece is given up: the partial file is emptied and
                // the next attempt asks from byte 0, where no range has to be honoured.
                if (first_piece && offset_before > 0) {
                    out.restart();
                    digest->reset();
                    progress.take_back(offset);
                    offset = 0;
                }
            }
        } catch (const HttpTransportError& e) {
            if (e.cancelled()) {
                // The partial file is kept, flushed, so that a later fetch can resume from it.
                out.close();
                throw ModelFetchError(ModelFetchError::Kind::Cancelled, "Download cancelled");
            }
            failure = e.what();
        } catch (const ModelFetchError& e) {
            if (e.kind() != ModelFetchError::Kind::Unreachable) {
                throw;
            }
            failure = e.what();
        }
        // Brings the file level with the offset before another attempt or an exit relies on it.
        out.flush();
        // Tested ahead of the failure text, because refusing a piece also ends the transfer with
        // an error, which would otherwise be retried.
        if (overflow) {
            out.close();
            fs::remove(incomplete, ec);
            throw ModelFetchError(ModelFetchError::Kind::Integrity,
                                  "The model hub sent more than the announced " +
                                      std::to_string(file.size) + " bytes of " + file.name + ".");
        }
        if (failure.empty()) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            out.close();
            throw out_of_time();
        }
        // Only a net gain clears the count. If an attempt starts at byte 500, is sent the file
        // from the beginning and breaks at 300, it counts as a failure.
        failures_in_a_row = offset > offset_before ? 0 : failures_in_a_row + 1;
        if (failures_in_a_row > retries.max_retries || attempt >= kMaxAttempts) {
            throw ModelFetchError(ModelFetchError::Kind::Unreachable,
                                  "Download of " + file.name + " failed after " +
                                      std::to_string(attempt) + " attempts: " + failure);
        }
        log_warning("Download of {} interrupted at byte {} of {} ({}); resuming", file.name, offset,
                    file.size, failure);
        // After an attempt that made progress the next one starts without a pause.
        if (failures_in_a_row > 0) {
            client.wait_before_retry(failures_in_a_row);
        }
    }
    out.close();
    // Covers the resumed prefix and bytes hashed before a restart too, since a reset keeps the
    // time.
    stats.hashing_cpu_seconds += digest->cpu_seconds();

    const std::string actual = digest->finish();
    if (actual != digest->expected()) {
        // Bytes with a wrong digest must not be resumed, so the file goes and its whole count is
        // taken back.
        fs::remove(incomplete, ec);
        progress.take_back(offset);
        throw ModelFetchError(ModelFetchError::Kind::Integrity,
                              "Downloaded " + file.name +
                                  " does not match the digest that the model hub announced "
                                  "(expected " +
                                  digest->expected() + ", got " + actual + ").");
    }
    fs::rename(incomplete, blob, ec);
    if (ec) {
        storage_error(blob, ec.message());
    }
}

}  // namespace parlomi
