# SPDX-License-Identifier: LGPL-2.1-or-later
# What a distribution ships beside the library: man pages (from scdoc
# sources, when scdoc is installed), the documents under DOCDIR (laid out as
# in the source tree, so that their links work), the sample scenarios under
# DATADIR/kolm, and kolm-eventd's systemd unit and environment file.
#
# The unit, the environment file and the man pages name installed paths.
# They are written when they are installed, from the prefix of that install
# (so `cmake --install build --prefix P` gets paths under P): templates in
# the build tree keep @KOLM_INSTALL_...@ placeholders that
# cmake/installed-paths.cmake fills in.
foreach(_kolm_dir IN ITEMS BINDIR SYSCONFDIR DATADIR DOCDIR MANDIR)
  set(KOLM_INSTALL_${_kolm_dir} "@KOLM_INSTALL_${_kolm_dir}@")
endforeach()
set(_kolm_installed_templates "")

find_program(KOLM_SCDOC scdoc)
set(_kolm_man_pages "")
if(TARGET kolm-filter)
  list(APPEND _kolm_man_pages kolm-filter.1)
endif()
if(TARGET kolm-eventd)
  list(APPEND _kolm_man_pages kolm-eventd.8)
endif()
if(KOLM_SCDOC)
  set(_kolm_man_outputs "")
  foreach(page IN LISTS _kolm_man_pages)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
    set(output ${PROJECT_BINARY_DIR}/man/${page})
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DSCDOC=${KOLM_SCDOC} -DINPUT=${source} -DOUTPUT=${output}
              -P ${PROJECT_SOURCE_DIR}/cmake/scdoc.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/scdoc.cmake
      COMMENT "Writing the man page ${page}"
      VERBATIM)
    list(APPEND _kolm_man_outputs ${output})
    string(REGEX REPLACE ".*\\." "" section ${page})
    list(APPEND _kolm_installed_templates "${output}|MANDIR|man${section}|${page}")
  endforeach()
  add_custom_target(kolm_man_pages ALL DEPENDS ${_kolm_man_outputs})
elseif(_kolm_man_pages)
  message(STATUS "scdoc not found: the man pages are left out")
endif()

install(FILES README.md NEWS LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/filters.md docs/kolm-filter.md docs/event-service.md docs/dashboard.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

if(TARGET kolm-eventd)
  file(GLOB _kolm_scenarios CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/service/scenarios/*.json)
  install(FILES ${_kolm_scenarios} DESTINATION ${CMAKE_INSTALL_DATADIR}/kolm/scenarios)

  # Readiness is sent through libsystemd when the service is built with it;
  # without it the unit must not wait for a notification that never comes.
  if(KOLM_HAVE_LIBSYSTEMD)
    set(KOLM_EVENTD_UNIT_TYPE notify)
  else()
    set(KOLM_EVENTD_UNIT_TYPE simple)
  endif()
  # Where systemd looks for units: its pkg-config file says, for an install
  # under /usr; another prefix gets PREFIX/lib/systemd/system (which systemd
  # searches for /usr/local). An absolute or prefix-relative folder given
  # here wins.
  set(KOLM_SYSTEMD_UNIT_DIR "" CACHE STRING "Where kolm-eventd.service is installed (default: from systemd.pc)")
  set(_kolm_system_unit_dir "")
  if(NOT KOLM_SYSTEMD_UNIT_DIR)
    pkg_get_variable(_kolm_system_unit_dir systemd systemdsystemunitdir)
  endif()
  configure_file(tools/kolm-eventd.service.in ${PROJECT_BINARY_DIR}/kolm-eventd.service @ONLY)
  list(APPEND _kolm_installed_templates
       "${PROJECT_BINARY_DIR}/kolm-eventd.service|UNITDIR|.|kolm-eventd.service"
       "${PROJECT_SOURCE_DIR}/tools/kolm-eventd.env|SYSCONFDIR|kolm|eventd.env")
endif()

if(_kolm_installed_templates)
  set(_kolm_install_dirs "")
  foreach(_kolm_dir IN ITEMS BINDIR SYSCONFDIR DATADIR DOCDIR MANDIR)
    string(APPEND _kolm_install_dirs "set(KOLM_DIR_${_kolm_dir} \"${CMAKE_INSTALL_${_kolm_dir}}\")\n")
  endforeach()
  install(CODE "${_kolm_install_dirs}
set(KOLM_SYSTEMD_UNIT_DIR \"${KOLM_SYSTEMD_UNIT_DIR}\")
set(KOLM_SYSTEM_UNIT_DIR \"${_kolm_system_unit_dir}\")
set(KOLM_INSTALLED_TEMPLATES \"${_kolm_installed_templates}\")
set(KOLM_INSTALLED_WORKDIR \"${PROJECT_BINARY_DIR}/installed-paths\")
include(\"${PROJECT_SOURCE_DIR}/cmake/installed-paths.cmake\")")
endif()
