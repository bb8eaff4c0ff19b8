# The .deb and the .rpm, made by CPack from the install rules (desktop/CMakeLists.txt) and the
# description's values: `cmake --build build --target package` in a Release build for the production
# site (scripts/package makes one). What the packages depend on is read from the libraries the
# program and its backend link, by dpkg-shlibdeps and by rpm's automatic requires, and for ICU,
# which is loaded at run time, named below.

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME ${VELTO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VELTO_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELTO_MAINTAINER})
set(CPACK_PACKAGE_VENDOR ${VELTO_PRODUCT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${VELTO_PACKAGE_DESCRIPTION})
# Debian's lines are at most 80 characters, with the one space before each that CPack adds.
function(velto_wrap variable text width)
  string(REPLACE " " ";" words "${text}")
  set(wrapped "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER width)
      string(APPEND wrapped "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${variable} "${wrapped}${line}" PARENT_SCOPE)
endfunction()
velto_wrap(CPACK_PACKAGE_DESCRIPTION "${VELTO_LONG_DESCRIPTION}" 72)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders the install makes get the usual modes whatever the umask of whoever packages.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ICU is loaded when a domain first needs it (weburl/src/uts46.cpp), so no scan of what the files
# link finds it: it is named here, by the version the build was made against.
string(REGEX MATCH "^[0-9]+" velto_icu_major "${ICU_UC_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libicu${velto_icu_major}")
set(CPACK_DEBIAN_PACKAGE_SECTION ${VELTO_DEB_SECTION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No maintainer scripts: Debian's own triggers (desktop-file-utils for the desktop database and so
# the velto: handler, gtk-update-icon-cache for the icon theme, appstream) act on the files as they
# land and as they go.

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE ${VELTO_RPM_RELEASE})
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_RPM_PACKAGE_REQUIRES "libicuuc.so.${velto_icu_major}()(64bit)")
else()
  set(CPACK_RPM_PACKAGE_REQUIRES "libicuuc.so.${velto_icu_major}")
endif()
# The program finds its backend beside itself, so the package installs under /usr as a whole.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# The backend library is the program's own, under its private folder: it provides nothing to others.
# No /usr/lib/.build-id links: there is no debuginfo package for them to lead to, and without them
# the .rpm holds the same files as the .deb.
set(CPACK_RPM_SPEC_MORE_DEFINE "%global __provides_exclude_from ^/usr/lib/${VELTO_EXECUTABLE}/.*$
%define _build_id_links none")
# Folders that belong to the system (Fedora's filesystem package and the icon theme), not to us.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/doc /usr/share/icons /usr/share/icons/hicolor
    /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
    /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
    /usr/share/icons/hicolor/256x256 /usr/share/icons/hicolor/256x256/apps
    /usr/share/icons/hicolor/scalable /usr/share/icons/hicolor/scalable/apps)

# Refuses, when the packages are made, a build that must not reach users.
set(CPACK_VELTO_URL "${VELTO_URL}")
set(CPACK_VELTO_PRODUCTION_URL "${VELTO_PRODUCTION_URL}")
set(CPACK_VELTO_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(CPACK_VELTO_TEST_ONLY_OPTIONS "")
foreach(option IN ITEMS VELTO_SANITIZE VELTO_TEST_MOCK_CAPTURE VELTO_FUZZ)
  if(${option})
    list(APPEND CPACK_VELTO_TEST_ONLY_OPTIONS ${option})
  endif()
endforeach()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_guard.cmake)

include(CPack)
