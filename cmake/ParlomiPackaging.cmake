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
endif()
include(CPack)
