# SPDX-License-Identifier: LGPL-2.1-or-later
# What a distribution ships beside the library: man pages (from scdoc
# sources, when scdoc is installed), the documents under share/doc/kolm,
# and kolm-eventd's systemd unit with its environment file under share/kolm.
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
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(kolm_man_pages ALL DEPENDS ${_kolm_man_outputs})
elseif(_kolm_man_pages)
  message(STATUS "scdoc not found: the man pages are left out")
endif()

install(FILES README.md NEWS LICENSE docs/filters.md docs/kolm-filter.md docs/event-service.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET kolm-eventd)
  set(KOLM_EVENTD_PATH ${CMAKE_INSTALL_FULL_BINDIR}/kolm-eventd)
  set(KOLM_EVENTD_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kolm)
  configure_file(tools/kolm-eventd.service.in ${PROJECT_BINARY_DIR}/kolm-eventd.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kolm-eventd.service tools/kolm-eventd.env
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kolm)
endif()
