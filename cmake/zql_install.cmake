# `cmake --install`: the public headers, libzql.so with its SONAME links, a
# pkg-config file and a CMake package (find_package(zql) -> zql::zql).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zql EXPORT zqlTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zql
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set(zql_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zql)
install(EXPORT zqlTargets NAMESPACE zql:: DESTINATION ${zql_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zqlConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/zqlConfig.cmake
                              INSTALL_DESTINATION ${zql_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zqlConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zqlConfig.cmake ${PROJECT_BINARY_DIR}/zqlConfigVersion.cmake
        DESTINATION ${zql_cmake_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/zql.pc.in ${PROJECT_BINARY_DIR}/zql.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zql.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
