# The per-call reference: `cmake --build <dir> --target docs` runs doxygen
# over the public headers into <dir>/docs (html/ and man/man3/). The target
# exists only when doxygen is found; `cmake --install` installs what it
# built (nothing when it was not built).
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(ZQL_DOCS_OUT ${PROJECT_BINARY_DIR}/docs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  file(GLOB zql_public_headers ${PROJECT_SOURCE_DIR}/include/zql/*.h)
  add_custom_command(
    OUTPUT ${ZQL_DOCS_OUT}/html/index.html
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQL_DOCS_OUT}
    COMMAND ${DOXYGEN_EXECUTABLE} ${PROJECT_BINARY_DIR}/Doxyfile
    DEPENDS ${zql_public_headers} ${PROJECT_BINARY_DIR}/Doxyfile
            ${PROJECT_SOURCE_DIR}/docs/reference/mainpage.md
    COMMENT "The call reference (doxygen)"
    VERBATIM)
  add_custom_target(docs DEPENDS ${ZQL_DOCS_OUT}/html/index.html)
  include(GNUInstallDirs)
  install(DIRECTORY ${ZQL_DOCS_OUT}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference OPTIONAL)
  # The header pages and one link page a call, macro, type and structure
  # named by the interface; doxygen's pages of bare member names and
  # directories stay out of man3.
  install(DIRECTORY ${ZQL_DOCS_OUT}/man/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 OPTIONAL
          FILES_MATCHING PATTERN "zql*.3" PATTERN "ZQL_*.3" PATTERN "RAZA_*.3" PATTERN "raza_*.3"
          PATTERN "DSQL_*.3" PATTERN "EC_*.3" PATTERN "dh*.3")
else()
  message(STATUS "doxygen not found: no docs target")
endif()

# Every exported call of the headers has its reference block.
if(ZQL_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME call_docs COMMAND ${Python3_EXECUTABLE}
                                    ${PROJECT_SOURCE_DIR}/scripts/check_call_docs.py
                                    ${PROJECT_SOURCE_DIR})
    add_test(NAME call_docs_check_fails
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_call_docs_test.py
                     ${PROJECT_SOURCE_DIR})
  endif()
endif()
