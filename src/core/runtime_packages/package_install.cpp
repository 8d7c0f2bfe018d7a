/*
 * Installs the packages a manifest lists and checks them again later. Both entry points compare
 * files by SHA-256: `install_packages` hashes what is on disk and hands only absent or differing
 * files to `fetch_package`, while `packages_load` repeats the hash and then tries to load the
 * library. Exceptions from the helpers end in the entry points, which turn them into an "ERROR: "
 * line or a reason in `why`.
 */
#include "package_install.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <stop_token>
#include <system_error>

#include "content_digest.h"
#include "http_session.h"
#include "library_probe.h"
#include "package_manifest.h"

namespace parlomi {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty result, which never equals a manifest digest of 64
// digits, so callers handle a missing file and a changed one alike.
std::string file_sha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    ContentDigest digest(ContentDigest::Algorithm::Sha256, "", 0);
    std::string buffer(1 << 16, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and fails the stream, yet its bytes still count: a
        // file of 70,000 bytes arrives as 65,536 and then 4,464.
        if (in.gcount() > 0) {
            digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
    }
    return digest.finish();
}

void fetch_package(HttpSession& session, const std::string& url, const PackageEntry& entry,
                   const fs::path& dest) {
    // The download goes to a neighbour of `dest`, so `dest` itself is replaced only by the final
    // rename, after the digest has matched. Truncating discards what an earlier attempt left
    // there.
    const fs::path partial = dest.parent_path() / (entry.file + ".part");
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + partial.string());
    }
    ContentDigest digest(ContentDigest::Algorithm::Sha256, entry.sha256, 0);
    HttpRequest request;
    request.url = url;
    request.follow_redirects = true;
    const HttpResponse response =
        session.stream(request, [&](long, const char* data, std::size_t length) {
            out.write(data, static_cast<std::streamsize>(length));
            digest.update(data, length);
            return static_cast<bool>(out);
        });
    // Closing flushes the last buffered bytes, so a disk that fills up at the very end still shows
    // in the `!out` test below.
    out.close();
    std::error_code ec;
    // Tested ahead of the digest, so that an error page is reported by its HTTP status and not as
    // a mismatch.
    if (response.status < 200 || response.status >= 300) {
        fs::remove(partial, ec);
        throw std::runtime_error("the index answered HTTP " + std::to_string(response.status) +
                                 " for " + url);
    }
    if (!out) {
        fs::remove(partial, ec);
        throw std::runtime_error("cannot write " + partial.string());
    }
    const std::string actual = digest.finish();
    if (actual != entry.sha256) {
        fs::remove(partial, ec);
        throw std::runtime_error("digest mismatch for " + entry.file + ": SHA-256 " + actual +
                                 ", expected " + entry.sha256);
    }
    fs::rename(partial, dest);
}

}  // namespace

std::string package_index_url() {
    const char* url = std::getenv("PARLOMI_PACKAGE_INDEX_URL");
    // A variable that is set but empty counts as unset.
    return (url != nullptr && *url != '\0') ? url : PARLOMI_PACKAGE_INDEX_URL;
}

int install_packages(const fs::path& manifest, const std::string& index_url,
                     const fs::path& lib_folder, std::ostream& out) {
    try {
        // The whole manifest is parsed first, so a malformed last line stops the run before any
        // download.
        const auto entries = read_package_manifest(manifest);
        out << "Reading " << manifest.string() << ": " << entries.size() << " package(s)"
            << std::endl;
        fs::create_directories(lib_folder);
        HttpSession session(HttpTimeouts{}, std::stop_token{});
        std::string base = index_url;
        // With the slashes trimmed, "host/lib//" and file "a.so" join to "host/lib/a.so".
        while (!base.empty() && base.back() == '/') {
            base.pop_back();
        }
        for (const auto& entry : entries) {
            const fs::path dest = lib_folder / entry.file;
            // Makes a repeated run cheap: after a failure, which ends the loop, packages already
            // in place are skipped next time.
            if (file_sha256(dest) == entry.sha256) {
                out << "Requirement already satisfied: " << entry.name << " (" << entry.file << ")"
                    << std::endl;
                continue;
            }
            const std::string url = base + "/" + entry.file;
            out << "Collecting " << entry.name << std::endl;
            out << "  Downloading " << url << std::endl;
            fetch_package(session, url, entry, dest);
            out << "Successfully installed " << entry.name << std::endl;
        }
        out << "All packages installed." << std::endl;
        return 0;
    } catch (const std::exception& e) {
        out << "ERROR: " << e.what() << std::endl;
        return 1;
    }
}

bool packages_load(const fs::path& manifest, const fs::path& lib_folder, std::string& why) {
    try {
        for (const auto& entry : read_package_manifest(manifest)) {
            const fs::path file = lib_folder / entry.file;
            // The digest comes first because loading a library can run its start-up code; a file
            // with other content is not loaded.
            if (file_sha256(file) != entry.sha256) {
                why = "package " + entry.name + " is missing or damaged: " + file.string();
                return false;
            }
            if (std::string error; !platform::library_loads(file, error)) {
                why = "package " + entry.name + " does not load: " + error;
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

}  // namespace parlomi
