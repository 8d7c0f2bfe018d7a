# `cpack -G DEB` in the build folder: parlomi_<version>_amd64.deb with what `cmake --install`
# installs. The shared-library dependencies are computed from the binaries (dpkg-shlibdeps);
# the SQLite driver of the history and the ALSA plugins, which no binary links, are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlomi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local speech-to-text dictation for the desktop")
# One string: two would be joined as a CMake list, with a ";" in the middle of the text.
set(CPACK_PACKAGE_DESCRIPTION "Press a global hotkey, speak, and a Whisper model transcribes on \
your own machine; the text is typed into the focused application.")
set(CPACK_PACKAGE_CONTACT "Parlomi developers <parlomi@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libasound2-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, fonts-jetbrains-mono")
# The portable engine is shared libraries (ggml, whisper) and ggml's backends as modules: they go
# to lib/parlomi, where the programs' run path points and where the recognizer loads the modules
# from when no launcher runtime is set.
if(PARLOMI_ENGINE_PORTABLE)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/ DESTINATION lib/parlomi
            FILES_MATCHING PATTERN "libggml*.so*" PATTERN "libwhisper.so.*")
    foreach(program parlomi parlomi-service parlomi-transcribe parlomi-info)
        set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/parlomi")
    endforeach()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
else()
    # Without the portable engine the programs carry CPU code for the build machine alone
    # (GGML_NATIVE: AVX-512 here, say), which stops with an illegal instruction on a user's
    # AVX2 CPU: such a build packages nothing, unless the package is meant for this machine
    # only (PARLOMI_PACKAGE_NATIVE_ENGINE=1, as the clean-system check installs it here).
    set(parlomi_package_check ${CMAKE_BINARY_DIR}/parlomi-package-check.cmake)
    file(WRITE ${parlomi_package_check} [=[
if(NOT "$ENV{PARLOMI_PACKAGE_NATIVE_ENGINE}" STREQUAL "1")
    message(FATAL_ERROR "This build's speech engine is tuned for the build machine's CPU "
        "(GGML_NATIVE) and would stop with an illegal instruction on other PCs. Package a "
        "portable build instead (-DPARLOMI_ENGINE_PORTABLE=ON, as scripts/make-release.sh does), "
        "or set PARLOMI_PACKAGE_NATIVE_ENGINE=1 for a package for this machine only.")
endif()
]=])
    set(CPACK_PROJECT_CONFIG_FILE ${parlomi_package_check})
endif()
include(CPack)
