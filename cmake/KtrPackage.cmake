# The Debian package of the installed tree (scripts/package runs cpack).
# Its dependencies are worked out by dpkg-shlibdeps from what the programs,
# libraries and modules link; the decoder library the AVI export opens at
# run time is recommended, as nothing links it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ktr)
set(CPACK_PACKAGE_VENDOR "KTR developers")
set(CPACK_PACKAGE_CONTACT "KTR developers <ktr@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools for KTR multi-channel recordings")
set(CPACK_PACKAGE_DESCRIPTION
    "ktr saves channels and time ranges of KTR recordings as KTR, text, WAV or AVI, also for many recordings at once; lanyx does the same on the desktop; katalox indexes recordings for the viewer, whose plug-ins come along.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxvidcore4")
include(CPack)
