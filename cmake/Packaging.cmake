# The Debian package: `cpack -G DEB` in the build folder packs everything the
# install rules name, whichever programs the build has.
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "The Velmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drum style editor for an auto-accompaniment style library")
set(CPACK_PACKAGE_DESCRIPTION
    "Edits the 72 drum patterns of an auto-accompaniment style library and test-plays\n\
them on a built-in General MIDI synthesizer or an ALSA MIDI port.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
if(VELMORA_HOMEPAGE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELMORA_HOMEPAGE_URL})
endif()
# Libraries from dpkg-shlibdeps; what is loaded at run time by name (FluidSynth,
# the sound font, the fonts the windows are drawn with) is named here.
# FluidSynth's package is named after its soname (libfluidsynth.so.3:
# libfluidsynth3).
string(REGEX REPLACE "^(.*)\\.so\\.([0-9]+)$" "\\1\\2" VELMORA_FLUIDSYNTH_PACKAGE
                     "${VELMORA_FLUIDSYNTH_SONAME}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${VELMORA_FLUIDSYNTH_PACKAGE}, timgm6mb-soundfont | sf2-soundfont-gm | sf3-soundfont-gm, fonts-wqy-zenhei, fonts-liberation")

include(CPack)
