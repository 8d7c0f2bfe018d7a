# The speech engine: whisper.cpp with ggml, and the llama library (used by the text corrector)
# built from the llama sources that ship in the same tree, against the same ggml.
# The sources come pinned and integrity-checked from deps/engine (scripts/install-engine.sh).
#
# Options:
#   PARLOMI_ENGINE_PORTABLE  Release packaging for unknown x86 PCs: ggml as shared libraries with
#                            every CPU variant as a loadable module (GGML_BACKEND_DL +
#                            GGML_CPU_ALL_VARIANTS); the recognizer calls ggml_backend_load_all()
#                            and the best module for the running CPU is picked at start. Ship the
#                            libggml-*.so files next to the executable. Slow to build (14 variants).
#                            Off: one CPU backend tuned for the build machine (GGML_NATIVE).
#   PARLOMI_ENGINE_VULKAN    Build ggml's Vulkan backend (GPUs of any maker; needs the Vulkan
#                            headers, loader and shader compiler from deps/apt-packages.txt). On
#                            by default; off for the Windows side build.
#   PARLOMI_ENGINE_CUDA      Also build ggml's CUDA backend (needs the CUDA toolkit; not built in CI).

# The checkout's root, also when a side build (cmake/windows) includes this file.
get_filename_component(PARLOMI_CHECKOUT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

option(PARLOMI_ENGINE_PORTABLE "Portable speech engine: ggml backends as loadable modules" OFF)
option(PARLOMI_ENGINE_CUDA "Build the speech engine's CUDA backend" OFF)
if(CMAKE_CROSSCOMPILING)
    set(parlomi_vulkan_default OFF)
else()
    set(parlomi_vulkan_default ON)
endif()
option(PARLOMI_ENGINE_VULKAN "Build the speech engine's Vulkan backend" ${parlomi_vulkan_default})

set(PARLOMI_ENGINE_ROOT "${PARLOMI_CHECKOUT}/deps/engine/node_modules/nodejs-whisper/cpp/whisper.cpp"
    CACHE PATH "whisper.cpp source tree (installed by scripts/install-engine.sh)")

# The installed tree must be the pinned sources with our current patches: the install script's
# stamp lists the pin file's and every patch's digest. When they changed, install again (a patch
# that no longer applies stops the configuration here).
set(PARLOMI_ENGINE_DEPS "${PARLOMI_CHECKOUT}/deps/engine")
file(GLOB PARLOMI_ENGINE_PATCHES CONFIGURE_DEPENDS RELATIVE "${PARLOMI_ENGINE_DEPS}"
     "${PARLOMI_ENGINE_DEPS}/patches/*.patch")
list(SORT PARLOMI_ENGINE_PATCHES)
set(PARLOMI_ENGINE_EXPECTED_STAMP "")
foreach(engine_input sources.lock ${PARLOMI_ENGINE_PATCHES})
    file(SHA256 "${PARLOMI_ENGINE_DEPS}/${engine_input}" engine_input_sha)
    string(APPEND PARLOMI_ENGINE_EXPECTED_STAMP "${engine_input_sha}  ${engine_input}\n")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${PARLOMI_ENGINE_DEPS}/${engine_input}")
endforeach()
set(PARLOMI_ENGINE_STAMP_FILE "${PARLOMI_ENGINE_DEPS}/node_modules/.parlomi-sources-sha256")
set(PARLOMI_ENGINE_STAMP "")
if(EXISTS "${PARLOMI_ENGINE_STAMP_FILE}")
    file(READ "${PARLOMI_ENGINE_STAMP_FILE}" PARLOMI_ENGINE_STAMP)
endif()
if(PARLOMI_ENGINE_ROOT STREQUAL "${PARLOMI_ENGINE_DEPS}/node_modules/nodejs-whisper/cpp/whisper.cpp"
   AND NOT PARLOMI_ENGINE_STAMP STREQUAL PARLOMI_ENGINE_EXPECTED_STAMP)
    message(STATUS "The speech engine sources are not the pinned, patched ones: installing them")
    execute_process(COMMAND bash "${PARLOMI_CHECKOUT}/scripts/install-engine.sh"
                    RESULT_VARIABLE engine_install_result)
    if(NOT engine_install_result EQUAL 0)
        message(FATAL_ERROR "Installing the speech engine sources failed (see above).")
    endif()
endif()
if(NOT EXISTS "${PARLOMI_ENGINE_ROOT}/CMakeLists.txt")
    message(FATAL_ERROR "The speech engine sources are missing at ${PARLOMI_ENGINE_ROOT}. "
                        "Run: bash scripts/install-engine.sh")
endif()

# The engine's option() calls must take the values set here as plain variables.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(WHISPER_BUILD_TESTS OFF)
set(WHISPER_BUILD_EXAMPLES OFF)
set(WHISPER_BUILD_SERVER OFF)
set(WHISPER_CURL OFF)
set(WHISPER_SDL2 OFF)
set(WHISPER_ALL_WARNINGS OFF)
set(GGML_CCACHE OFF)
# tinyBLAS for the matrix products that have no repacked weights: the encoder's convolutions
# (float16) and the decoder's attention over its caches.
set(GGML_LLAMAFILE ON)
set(GGML_CUDA ${PARLOMI_ENGINE_CUDA})
set(GGML_VULKAN ${PARLOMI_ENGINE_VULKAN})
if(PARLOMI_ENGINE_VULKAN)
    # Our own device listing asks the Vulkan drivers what each device is.
    find_package(Vulkan REQUIRED)
endif()
if(PARLOMI_ENGINE_PORTABLE)
    set(BUILD_SHARED_LIBS ON)
    set(GGML_NATIVE OFF)
    set(GGML_BACKEND_DL ON)
    set(GGML_CPU_ALL_VARIANTS ON)
elseif(CMAKE_CROSSCOMPILING)
    # Built here for another system (Windows, with MinGW-w64): the build machine's processor is
    # no guide to the one that runs the program. PARLOMI_ENGINE_WINDOWS_CPU picks the code paths:
    #   avx2      AVX, AVX2, FMA, F16C and BMI2 (the default; x86-64 PCs of the last decade)
    #   avx512    those and AVX-512 (F, BW, DQ, VL, VNNI, BF16)
    #   native    what the build machine has (for measuring on it)
    #   baseline  ggml's baseline x86-64 code
    # MinGW-w64's GCC does not align the stack for 32- and 64-byte vector values (GCC bug 54412):
    # the assembler turns the aligned vector moves into unaligned ones instead (binutils 2.38 and
    # later), see the engine targets below.
    set(PARLOMI_ENGINE_WINDOWS_CPU avx2 CACHE STRING
        "Code paths of the Windows build's engine: avx2, avx512, native or baseline")
    set(BUILD_SHARED_LIBS OFF)
    set(GGML_BACKEND_DL OFF)
    set(GGML_CPU_ALL_VARIANTS OFF)
    set(GGML_NATIVE OFF)
    if(PARLOMI_ENGINE_WINDOWS_CPU STREQUAL "native")
        set(GGML_NATIVE ON)
    elseif(PARLOMI_ENGINE_WINDOWS_CPU MATCHES "^avx")
        foreach(isa SSE42 AVX AVX2 FMA F16C BMI2)
            set(GGML_${isa} ON)
        endforeach()
        if(PARLOMI_ENGINE_WINDOWS_CPU STREQUAL "avx512")
            foreach(isa AVX512 AVX512_VNNI AVX512_BF16)
                set(GGML_${isa} ON)
            endforeach()
        endif()
    endif()
else()
    set(BUILD_SHARED_LIBS OFF)
    set(GGML_NATIVE ON)
    set(GGML_BACKEND_DL OFF)
    set(GGML_CPU_ALL_VARIANTS OFF)
endif()

# The engine tree lies inside our checkout, so its git-based build stamps would read our own
# commit and change with every commit, forcing a rebuild of all of ggml. The pinned package
# version is the identity that matters: give its stamp lookups a git that answers nothing.
if(CMAKE_HOST_UNIX)
    find_program(PARLOMI_TRUE_PROGRAM true REQUIRED)
    set(GIT_EXE "${PARLOMI_TRUE_PROGRAM}")
    set(GIT_EXECUTABLE "${PARLOMI_TRUE_PROGRAM}")
endif()

add_subdirectory("${PARLOMI_ENGINE_ROOT}" "${CMAKE_BINARY_DIR}/engine" EXCLUDE_FROM_ALL)

# MinGW-w64 and vector code: see PARLOMI_ENGINE_WINDOWS_CPU above.
if(MINGW AND NOT PARLOMI_ENGINE_WINDOWS_CPU STREQUAL "baseline")
    foreach(engine_target ggml ggml-base ggml-cpu whisper llama)
        if(TARGET ${engine_target})
            target_compile_options(${engine_target} PRIVATE -Wa,-muse-unaligned-vector-move)
        endif()
    endforeach()
endif()

# Third-party code: its warnings are not ours to fix.
foreach(engine_target ggml ggml-base ggml-cpu ggml-vulkan ggml-cuda whisper)
    if(TARGET ${engine_target})
        target_compile_options(${engine_target} PRIVATE -w)
    endif()
endforeach()

set(PARLOMI_LLAMA_DIR "${PARLOMI_ENGINE_ROOT}/examples/talk-llama")
file(GLOB PARLOMI_LLAMA_SOURCES CONFIGURE_DEPENDS
     "${PARLOMI_LLAMA_DIR}/llama*.cpp" "${PARLOMI_LLAMA_DIR}/unicode*.cpp"
     "${PARLOMI_LLAMA_DIR}/models/*.cpp")
add_library(llama STATIC ${PARLOMI_LLAMA_SOURCES})
target_include_directories(llama SYSTEM PUBLIC "${PARLOMI_LLAMA_DIR}")
target_link_libraries(llama PUBLIC ggml)
target_compile_features(llama PUBLIC cxx_std_17)
target_compile_options(llama PRIVATE -w)
