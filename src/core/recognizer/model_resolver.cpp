/*
 * Holds one process-wide resolver function behind a mutex; both are function-local statics, built
 * on first use, so registration during static initialisation works too.
 */
#include "model_resolver.h"

#include <mutex>
#include <stdexcept>

namespace parlomi {

namespace {

std::mutex& resolver_mutex() {
    static std::mutex m;
    return m;
}

ModelResolver& resolver() {
    static ModelResolver r;
    return r;
}

}  // namespace

void set_model_resolver(ModelResolver r) {
    std::lock_guard lock(resolver_mutex());
    resolver() = std::move(r);
}

std::filesystem::path resolve_model_size(const std::string& size,
                                         const std::filesystem::path& download_root,
                                         bool local_files_only) {
    ModelResolver r;
    {
        // Copied under the lock and called outside it, so a slow fetch does not block
        // set_model_resolver, and replacing the resolver meanwhile does not disturb the call.
        std::lock_guard lock(resolver_mutex());
        r = resolver();
    }
    if (!r) {
        throw std::runtime_error("model size '" + size +
                                 "' cannot be resolved: no model folder by that name and no "
                                 "model fetcher is available");
    }
    return r(size, download_root, local_files_only);
}

}  // namespace parlomi
