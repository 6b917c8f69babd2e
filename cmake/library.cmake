# The engine as a library: the public C++ API (include/brenik, brenik::brenik)
# as one installed archive or shared library, its CMake package and pkg-config
# file, the Python module over it, and their tests. Included at the end of the
# top-level CMakeLists.txt, once every layer exists.

option(BUILD_SHARED_LIBS "Build the brenik library shared rather than static" OFF)

# A sanitized module cannot be loaded by an interpreter without the
# sanitizers' run-time, so those builds leave Python out.
set(BRENIK_PYTHON_DEFAULT OFF)
# The system interpreter has numpy, scipy and pytest where a pyenv one on
# PATH may not.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module)
if(Python3_FOUND AND NOT BRENIK_SANITIZE AND NOT BRENIK_FUZZ)
  set(PYBIND11_FINDPYTHON ON)
  find_package(pybind11 CONFIG QUIET)
  if(pybind11_FOUND)
    set(BRENIK_PYTHON_DEFAULT ON)
  endif()
endif()
option(BRENIK_PYTHON "Build the Python module brenik (needs pybind11 and Python 3 headers)"
  ${BRENIK_PYTHON_DEFAULT})

# The layers the library is made of; a shared library or the Python module
# puts their code into a shared object.
set(brenik_api_layers brenik_console brenik_engine brenik_passband brenik_check)

# One library that holds the layers' objects too, so that a consumer links
# one file and the internal layers are never part of the installed package.
set(brenik_api_objects)
foreach(layer IN LISTS brenik_api_layers)
  list(APPEND brenik_api_objects $<TARGET_OBJECTS:${layer}>)
endforeach()
add_library(brenik_api src/api/design.cpp ${brenik_api_objects})
add_library(brenik::brenik ALIAS brenik_api)
set_target_properties(brenik_api PROPERTIES
  OUTPUT_NAME brenik
  EXPORT_NAME brenik
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
if(BUILD_SHARED_LIBS OR BRENIK_PYTHON)
  set_target_properties(brenik_api ${brenik_api_layers} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
target_compile_features(brenik_api PUBLIC cxx_std_20)
target_include_directories(brenik_api
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
         $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  PRIVATE ${PROJECT_SOURCE_DIR}/src)
# The engine's threads of a long design: nothing to link with today's glibc,
# -pthread elsewhere.
find_package(Threads REQUIRED)
target_link_libraries(brenik_api PUBLIC Threads::Threads PRIVATE $<BUILD_INTERFACE:brenik_warnings>)
foreach(layer IN LISTS brenik_api_layers)
  add_dependencies(brenik_api ${layer})
endforeach()
if(BUILD_SHARED_LIBS)
  # The shared library shows its users the namespace brenik only: the
  # engine's own names stay inside, free to change without a new soname.
  set(brenik_exports ${PROJECT_BINARY_DIR}/generated/brenik.map)
  file(WRITE ${brenik_exports}
    "{\n  global:\n    extern \"C++\" {\n      brenik::*;\n    };\n  local:\n    *;\n};\n")
  target_link_options(brenik_api PRIVATE -Wl,--version-script=${brenik_exports})
  set_property(TARGET brenik_api APPEND PROPERTY LINK_DEPENDS ${brenik_exports})
  # eqfir is linked statically whatever the library is: it takes the same
  # objects from an archive of its own.
  add_library(brenik_api_static STATIC src/api/design.cpp ${brenik_api_objects})
  target_include_directories(brenik_api_static
    PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(brenik_api_static PUBLIC Threads::Threads PRIVATE brenik_warnings)
  set_target_properties(brenik_api_static PROPERTIES POSITION_INDEPENDENT_CODE ON)
else()
  add_library(brenik_api_static ALIAS brenik_api)
endif()

include(CMakePackageConfigHelpers)
set(BRENIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brenik)
install(TARGETS brenik_api EXPORT brenikTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/brenik DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT brenikTargets NAMESPACE brenik:: DESTINATION ${BRENIK_CMAKE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/generated/brenikConfig.cmake.in
  "@PACKAGE_INIT@\n\ninclude(CMakeFindDependencyMacro)\nfind_dependency(Threads)\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/brenikTargets.cmake\")\n"
  "check_required_components(brenik)\n")
configure_package_config_file(${PROJECT_BINARY_DIR}/generated/brenikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/brenikConfig.cmake INSTALL_DESTINATION ${BRENIK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/brenikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/generated/brenikConfig.cmake
              ${PROJECT_BINARY_DIR}/generated/brenikConfigVersion.cmake
  DESTINATION ${BRENIK_CMAKE_DIR})
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/brenik.pc CONTENT [[
prefix=${pcfiledir}/../..
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: brenik
Description: Equiripple linear-phase FIR design (Remez exchange) with a dense-grid check
Version: @PROJECT_VERSION@
Cflags: -I${includedir} -std=c++20
Libs: -L${libdir} -lbrenik -pthread
]] @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/brenik.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# --- The Python package: brenik/__init__.py and the compiled _brenik beside
# it, in the build tree as in the prefix ---
set(BRENIK_PYTHON_BUILD_DIR ${PROJECT_BINARY_DIR}/python)
set(BRENIK_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Where the Python package brenik is installed, relative to the prefix")
if(BRENIK_PYTHON)
  pybind11_add_module(brenik_python python/brenik_module.cpp)
  set_target_properties(brenik_python PROPERTIES
    OUTPUT_NAME _brenik
    LIBRARY_OUTPUT_DIRECTORY ${BRENIK_PYTHON_BUILD_DIR}/brenik)
  target_link_libraries(brenik_python PRIVATE brenik_api brenik_warnings)
  if(BUILD_SHARED_LIBS)
    # The installed module finds the installed library from where it lies.
    file(RELATIVE_PATH module_to_lib /${BRENIK_PYTHON_INSTALL_DIR}/brenik /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(brenik_python PROPERTIES INSTALL_RPATH "$ORIGIN/${module_to_lib}")
  endif()
  configure_file(python/brenik/__init__.py ${BRENIK_PYTHON_BUILD_DIR}/brenik/__init__.py COPYONLY)
  install(TARGETS brenik_python LIBRARY DESTINATION ${BRENIK_PYTHON_INSTALL_DIR}/brenik)
  install(FILES python/brenik/__init__.py DESTINATION ${BRENIK_PYTHON_INSTALL_DIR}/brenik)
endif()

# --- Tests: the API from C++, the Python module, and an installed prefix ---
if(BRENIK_TESTS)
  brenik_test(api_tests unit SOURCES src/api/design_test.cpp LIBRARIES brenik_api)
  if(BRENIK_PYTHON)
    add_test(NAME python_tests
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
              ${PROJECT_SOURCE_DIR}/python/tests)
    set_tests_properties(python_tests PROPERTIES
      LABELS unit
      ENVIRONMENT PYTHONPATH=${BRENIK_PYTHON_BUILD_DIR})
    add_test(NAME python_import_build_tree
      COMMAND ${Python3_EXECUTABLE} -c "import brenik; print(brenik.remez(11, [0, 0.1, 0.2, 0.5], [1, 0])[5])")
    set_tests_properties(python_import_build_tree PROPERTIES
      LABELS e2e
      ENVIRONMENT PYTHONPATH=${BRENIK_PYTHON_BUILD_DIR})
  endif()
  # Installs the build into a scratch prefix, then builds and runs a consumer
  # through find_package(brenik) and pkg-config, and imports the Python
  # module from the prefix. A sanitized library needs the sanitizers' flags
  # in its consumer, which a plain consumer has not.
endif()
if(BRENIK_TESTS AND NOT BRENIK_SANITIZE AND NOT BRENIK_FUZZ)
  add_test(NAME installed_library
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/consumer/run.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/tests/consumer
            ${CMAKE_CXX_COMPILER} $<IF:$<BOOL:${BRENIK_PYTHON}>,${Python3_EXECUTABLE},none>
            ${BRENIK_PYTHON_INSTALL_DIR})
  set_tests_properties(installed_library PROPERTIES LABELS e2e)
endif()
