# Helpers shared by every folder of the build.

set_property(GLOBAL PROPERTY ZQL_MODULES "")

# zql_module(NAME <target> [LIBS <system libs>]): a static library built from
# every .c/.cpp file of the calling folder (sub-folders included).
function(zql_module)
  cmake_parse_arguments(M "" "NAME" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${M_NAME} STATIC ${srcs})
  # Prefixed archive names keep clear of system libraries (libcrypto.a).
  set_target_properties(${M_NAME} PROPERTIES OUTPUT_NAME zql_${M_NAME})
  target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${M_NAME} PRIVATE ZQL_BUILDING)
  target_link_libraries(${M_NAME} PUBLIC ${M_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZQL_MODULES ${M_NAME})
endfunction()

find_package(Threads REQUIRED)

# libzql.so: every folder library, whole, behind one SONAME; only names marked
# ZQL_EXPORT are visible. zql_all is the same set for tests and tools, linked
# statically so internal functions stay reachable.
function(zql_link_shared_library)
  get_property(mods GLOBAL PROPERTY ZQL_MODULES)
  add_library(zql SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(zql PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${mods}>")
  # Sanitizer runtimes are linked into programs, not into the library.
  if(NOT (ZQL_SANITIZE OR ZQL_TSAN OR ZQL_FUZZ))
    target_link_options(zql PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(zql PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(zql PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

  add_library(zql_all INTERFACE)
  target_link_libraries(zql_all INTERFACE "$<LINK_GROUP:RESCAN,${mods}>" Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(zql_all INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
endfunction()
