/*
 * Loads ggml's backends once per process and records which CPU code was chosen, for the log. With
 * loadable modules, it tries one folder, then the folder of the engine's library if no CPU backend
 * appeared, and last swaps in the variant named by the environment. The result is kept in one
 * shared record, written during that single load. The query functions trigger the load themselves
 * before reading the record, so callers need no set order.
 */
#include "engine_backends.h"

#include "logging.h"

#include <ggml-backend.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace parlomi {

namespace {

namespace fs = std::filesystem;

constexpr char kModulePrefix[] = "libggml-cpu-";
constexpr char kModuleSuffix[] = ".so";

// Describes the CPU code in use after loading. An empty variant means that no CPU backend was
// found, so a loaded one must always get some text there.
struct LoadedCpu {
    std::string variant;  // "zen4", "built-in", or empty (no CPU backend)
    std::string module;   // the module's file name, empty when built in
    bool forced = false;  // PARLOMI_CPU_VARIANT chose it
};

// Written only inside the call_once of load_engine_backends(). Readers call that function first,
// which is why the record needs no lock of its own.
LoadedCpu& loaded_cpu() {
    static LoadedCpu loaded;
    return loaded;
}

ggml_backend_reg_t cpu_registry() {
    return ggml_backend_reg_by_name("CPU");
}

#ifdef PARLOMI_ENGINE_BACKEND_DL
// The folder of the backend modules: the launcher's runtime, else the installed lib/parlomi
// beside bin/, else empty (ggml then looks beside the executable and in the current folder).
fs::path module_folder() {
    const char* runtime = std::getenv("PARLOMI_RUNTIME");
    // An empty value counts as unset; otherwise it would give the relative folder "lib".
    if (runtime != nullptr && *runtime != '\0') {
        return fs::path(runtime) / "lib";
    }
#ifdef __linux__
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    // Two steps up from the program: /opt/app/bin/tool gives /opt/app/lib/parlomi.
    const auto installed = exe.parent_path().parent_path() / "lib" / "parlomi";
    // ec still holds the result of read_symlink() here, so it has to be tested before
    // is_directory() overwrites it.
    if (!ec && fs::is_directory(installed, ec)) {
        return installed;
    }
#endif
    return {};
}

void load_all_from(const fs::path& folder) {
    if (folder.empty()) {
        ggml_backend_load_all();
    } else {
        ggml_backend_load_all_from_path(folder.c_str());
    }
}

// The file a CPU registry's code came from (its module), by one of its functions.
fs::path module_path_of(ggml_backend_reg_t reg) {
#if defined(__linux__)
    // dladdr() maps an address to the shared object containing it, so any function of the module
    // will do; this one is fetched through the registry because the module isn't linked in. The
    // path stays empty when the function or its file can't be found.
    void* function = ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features");
    Dl_info info{};
    if (function != nullptr && ::dladdr(function, &info) != 0 && info.dli_fname != nullptr) {
        return fs::path(info.dli_fname);
    }
#else
    (void)reg;
#endif
    return {};
}

// The folder of the engine's shared library libggml.so.
fs::path engine_library_folder() {
#if defined(__linux__)
    Dl_info info{};
    // The function's address serves only to locate the library that holds it; nothing is called.
    if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load_all), &info) != 0 &&
        info.dli_fname != nullptr) {
        return fs::path(info.dli_fname).parent_path();
    }
#endif
    return {};
}

// Replaces the best CPU module with the one PARLOMI_CPU_VARIANT names, when it can run here.
void force_variant(const fs::path& folder, const std::string& variant) {
    // Checked before the name becomes part of a file path: with letters, digits and "_" alone it
    // can't contain a separator and lead to another folder.
    if (!is_cpu_variant_name(variant)) {
        log_warning(
            "PARLOMI_CPU_VARIANT={} is not a CPU variant's name: the best one for this "
            "CPU runs.",
            variant);
        return;
    }
    const fs::path module =
        (folder.empty() ? fs::path(".") : folder) / (kModulePrefix + variant + kModuleSuffix);
    std::error_code ec;
    if (!fs::is_regular_file(module, ec)) {
        log_warning(
            "PARLOMI_CPU_VARIANT={}: there is no module {}: the best one for this CPU "
            "runs.",
            variant, module.string());
        return;
    }
    // The best module goes first, so that the lookup by the name "CPU" can't still find it once
    // the named one is loaded. Both earlier checks come before this point, so a bad name or
    // missing file leaves the best module untouched.
    if (ggml_backend_reg_t best = cpu_registry(); best != nullptr) {
        ggml_backend_unload(best);
    }
    if (ggml_backend_load(module.c_str()) == nullptr) {
        log_warning(
            "PARLOMI_CPU_VARIANT={}: this CPU cannot run that variant: the best one for "
            "this CPU runs.",
            variant);
        // The best module is already unloaded here, so the folder is loaded again to bring it
        // back. forced stays false, and the description then says "the best for this CPU".
        load_all_from(folder);
        return;
    }
    loaded_cpu().forced = true;
}
#endif

}  // namespace

std::string cpu_variant_of_module(const std::string& file_name) {
    const std::size_t prefix = std::strlen(kModulePrefix);
    const std::size_t suffix = std::strlen(kModuleSuffix);
    // The size test demands at least one character between prefix and suffix, and keeps the
    // subtraction for the suffix from wrapping. "libggml-cpu-zen4.so" has 19 characters: 12 of
    // prefix and 3 of suffix leave "zen4".
    if (file_name.size() <= prefix + suffix || file_name.compare(0, prefix, kModulePrefix) != 0 ||
        file_name.compare(file_name.size() - suffix, suffix, kModuleSuffix) != 0) {
        return {};
    }
    const std::string variant = file_name.substr(prefix, file_name.size() - prefix - suffix);
    return is_cpu_variant_name(variant) ? variant : std::string();
}

bool is_cpu_variant_name(const std::string& name) {
    if (name.empty() || name.size() > 32) {
        return false;
    }
    for (char c : name) {
        // Explicit ranges keep the test independent of the locale, which isalnum() is not.
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

void load_engine_backends() {
    static std::once_flag once;
    // Threads that arrive during the first load wait until it ends, so they find the backends and
    // the record complete.
    std::call_once(once, [] {
#ifdef PARLOMI_ENGINE_BACKEND_DL
        fs::path folder = module_folder();
        load_all_from(folder);
        // Else (a program run from the build folder) the modules lie beside the engine's own
        // shared library.
        if (cpu_registry() == nullptr) {
            if (const fs::path beside = engine_library_folder();
                !beside.empty() && beside != folder) {
                folder = beside;
                load_all_from(folder);
            }
        }
        const char* variant = std::getenv("PARLOMI_CPU_VARIANT");
        // The forced module is sought beside the best one's own file, not in the folder variable,
        // which is empty when ggml used its default search. Without a loaded CPU module the
        // variable has no effect.
        if (ggml_backend_reg_t best = cpu_registry();
            variant != nullptr && *variant != '\0' && best != nullptr) {
            force_variant(module_path_of(best).parent_path(), variant);
        }
        LoadedCpu& loaded = loaded_cpu();
        // Looked up afresh, because force_variant() may have replaced the registry.
        if (ggml_backend_reg_t reg = cpu_registry(); reg != nullptr) {
            loaded.module = module_path_of(reg).filename().string();
            loaded.variant = cpu_variant_of_module(loaded.module);
            if (loaded.variant.empty()) {
                // Keeps the variant non-empty for a CPU backend whose file is unknown or oddly
                // named; empty would be reported as no CPU backend.
                loaded.variant = loaded.module.empty() ? "unknown" : loaded.module;
            }
        }
#else
        loaded_cpu().variant = cpu_registry() != nullptr ? "built-in" : "";
#endif
    });
}

std::string cpu_variant() {
    load_engine_backends();
    return loaded_cpu().variant;
}

std::string cpu_code_description() {
    load_engine_backends();
    const LoadedCpu& loaded = loaded_cpu();
    ggml_backend_reg_t reg = cpu_registry();
    if (reg == nullptr || loaded.variant.empty()) {
        return "none: no CPU module of the engine could be loaded";
    }
    std::string features;
    auto get_features = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
    if (get_features != nullptr) {
        // The list has no count; an entry without a name ends it. Only features with the value "1"
        // are shown.
        for (const ggml_backend_feature* f = get_features(reg); f != nullptr && f->name != nullptr;
             ++f) {
            if (f->value != nullptr && std::strcmp(f->value, "1") == 0) {
                features += (features.empty() ? "" : " ") + std::string(f->name);
            }
        }
    }
    std::string line;
    // The hyphen sets this apart from module variants, since is_cpu_variant_name() accepts none.
    if (loaded.variant == "built-in") {
        line = "built in for the build machine's CPU";
    } else {
        line = "the " + loaded.variant + " variant (" + loaded.module + "), " +
               (loaded.forced ? "chosen by PARLOMI_CPU_VARIANT" : "the best for this CPU");
    }
    return features.empty() ? line : line + ": " + features;
}

}  // namespace parlomi
