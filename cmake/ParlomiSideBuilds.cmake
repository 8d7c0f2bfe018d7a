# Builds made with another compiler than the main one: the Qt-free parts for Windows with
# MinGW-w64 (run under Wine by `windows_unit_tests`) and the model-reader and settings-parser
# fuzzers with clang (run by `recognizer_reader_fuzz` and `foundation_settings_fuzz`). They are
# part of the main build, so that the tests only
# run what is already built; their scripts still build on their own when started by hand.
# A missing cross compiler leaves the Windows build out here and fails its test.
include(ExternalProject)

find_program(PARLOMI_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix)
find_program(PARLOMI_CLANGXX NAMES clang++)

# One side build at a time, in the console pool: with the main build's jobs beside it, the
# machine is never asked for more than one extra job.
function(parlomi_side_build name source binary)
    ExternalProject_Add(${name}
        SOURCE_DIR ${source}
        BINARY_DIR ${binary}
        PREFIX ${CMAKE_BINARY_DIR}/side-builds/${name}
        CMAKE_GENERATOR Ninja
        CMAKE_ARGS ${ARGN}
        BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j2
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        USES_TERMINAL_CONFIGURE ON
        USES_TERMINAL_BUILD ON)
endfunction()

if(PARLOMI_MINGW_CXX)
    parlomi_side_build(windows_parts ${PROJECT_SOURCE_DIR}/cmake/windows
        ${CMAKE_BINARY_DIR}/windows/build
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        -DCMAKE_BUILD_TYPE=Debug)
endif()
if(PARLOMI_CLANGXX)
    parlomi_side_build(reader_fuzzer ${PROJECT_SOURCE_DIR}/tests/recognizer/fuzz
        ${CMAKE_BINARY_DIR}/tests/recognizer/fuzz-build
        -DCMAKE_CXX_COMPILER=${PARLOMI_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    parlomi_side_build(settings_fuzzer ${PROJECT_SOURCE_DIR}/tests/foundation/fuzz
        ${CMAKE_BINARY_DIR}/tests/foundation/fuzz-build
        -DCMAKE_CXX_COMPILER=${PARLOMI_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    # All run ninja with two jobs: one after the other.
    add_dependencies(settings_fuzzer reader_fuzzer)
    if(TARGET windows_parts)
        add_dependencies(reader_fuzzer windows_parts)
    endif()
endif()
