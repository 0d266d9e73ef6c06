# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds Kolm-0.gir with g-ir-scanner (warnings are errors) and
# Kolm-0.typelib with g-ir-compiler, and installs them where GLib's tools
# look; sets KOLM_GIR and KOLM_TYPELIB_DIR. Without gobject-introspection,
# says so and does nothing.
find_program(KOLM_G_IR_SCANNER g-ir-scanner)
find_program(KOLM_G_IR_COMPILER g-ir-compiler)
pkg_check_modules(KOLM_GI QUIET gobject-introspection-1.0)
if(NOT KOLM_G_IR_SCANNER OR NOT KOLM_G_IR_COMPILER OR NOT KOLM_GI_FOUND)
  message(STATUS "gobject-introspection not found: no Kolm-0.gir and Kolm-0.typelib")
  return()
endif()

set(KOLM_GIR ${PROJECT_BINARY_DIR}/Kolm-0.gir)
set(KOLM_TYPELIB_DIR ${PROJECT_BINARY_DIR})
set(_kolm_gir_headers ${PROJECT_BINARY_DIR}/include/kolm.h ${PROJECT_BINARY_DIR}/include/kolm-enum-types.h)
add_custom_command(
  OUTPUT ${KOLM_GIR}
  COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER}
          ${KOLM_G_IR_SCANNER} --quiet --warn-all --warn-error
          --namespace=Kolm --nsversion=0 --identifier-prefix=Kolm --symbol-prefix=kolm
          --c-include=kolm.h --include=GObject-2.0 --pkg-export=${KOLM_API_NAME} --pkg=gobject-2.0
          --library=kolm --library-path=$<TARGET_FILE_DIR:kolm>
          --library-path=$<TARGET_FILE_DIR:evmodel> --library-path=$<TARGET_FILE_DIR:cgicodec>
          -I${PROJECT_BINARY_DIR}/include -I${PROJECT_SOURCE_DIR}/platform
          --output=${KOLM_GIR} ${_kolm_gir_headers}
  DEPENDS kolm ${_kolm_gir_headers}
  COMMENT "Scanning kolm.h for Kolm-0.gir"
  VERBATIM)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/Kolm-0.typelib
  COMMAND ${KOLM_G_IR_COMPILER} --output=${PROJECT_BINARY_DIR}/Kolm-0.typelib ${KOLM_GIR}
  DEPENDS ${KOLM_GIR}
  COMMENT "Compiling Kolm-0.typelib"
  VERBATIM)
add_custom_target(kolm_introspection ALL DEPENDS ${KOLM_GIR} ${PROJECT_BINARY_DIR}/Kolm-0.typelib)
set(KOLM_GIR_TARGET kolm_introspection)

install(FILES ${KOLM_GIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/gir-1.0)
install(FILES ${PROJECT_BINARY_DIR}/Kolm-0.typelib DESTINATION ${CMAKE_INSTALL_LIBDIR}/girepository-1.0)

# The API reference, from the GIR and docs/reference/ (warnings are
# errors), installed under share/doc/kolm/reference.
find_program(KOLM_GI_DOCGEN gi-docgen)
if(NOT KOLM_GI_DOCGEN)
  message(STATUS "gi-docgen not found: the API reference is left out")
  return()
endif()
# The folder's name names the devhelp book (kolm-0.devhelp2).
set(_kolm_reference ${PROJECT_BINARY_DIR}/reference/${KOLM_API_NAME})
configure_file(${PROJECT_SOURCE_DIR}/docs/reference/kolm.toml.in ${PROJECT_BINARY_DIR}/kolm.toml @ONLY)
file(GLOB _kolm_reference_content CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/reference/*.md)
add_custom_command(
  OUTPUT ${_kolm_reference}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_kolm_reference}
  COMMAND ${KOLM_GI_DOCGEN} generate --quiet --fatal-warnings --config ${PROJECT_BINARY_DIR}/kolm.toml
          --content-dir ${PROJECT_SOURCE_DIR}/docs/reference --output-dir ${_kolm_reference}
          --no-namespace-dir ${KOLM_GIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${_kolm_reference}.stamp
  DEPENDS ${KOLM_GIR} ${PROJECT_BINARY_DIR}/kolm.toml ${_kolm_reference_content}
  COMMENT "Writing the API reference with gi-docgen"
  VERBATIM)
add_custom_target(kolm_reference ALL DEPENDS ${_kolm_reference}.stamp)
install(DIRECTORY ${_kolm_reference}/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference)
