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
include(CPack)
