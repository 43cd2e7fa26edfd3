# Helpers that compose the engine from one static library per subsystem folder.
#
# velmora_component(<name> [SEPARATE_FILES] SOURCES <files...> [DEPS <targets...>]
#                   [PRIVATE_DEPS <targets...>])
#   Makes the static library <name> (position independent) whose folder is a
#   public include root relative to sources/, and records it as part of
#   libVelmora.so. Its files are compiled in batches (see
#   VELMORA_UNITY_ENGINE); SEPARATE_FILES keeps one unit per file.
# velmora_finish_engine()
#   Makes libVelmora.so from every recorded component, taken whole.
# velmora_module(<name> SOURCES <files...> LIBS <targets...> [USED_BY <components...>])
#   A module the engine loads on first use (platform/EngineModules.h), for a
#   reader whose libraries are too many to load in every process: lib<name>.so
#   beside libVelmora.so, exporting only its C entry points. USED_BY: the
#   components that load it, so that whatever links them builds it too.
# velmora_test(<name> [SEPARATE_FILES] [NEEDS_DISPLAY] SOURCES <files...> LIBS <targets...>)
#   One GoogleTest executable registered with CTest, one CTest test per case.
#   NEEDS_DISPLAY: its tests open windows or GL contexts (a whole folder can
#   be listed in VELMORA_DISPLAY_TEST_AREAS instead).
# Both take the shared precompiled headers (VELMORA_PCH, on by default); a
# source file built with other options than its target's can opt out with
# the SKIP_PRECOMPILE_HEADERS source property.

set(VELMORA_SOURCES_ROOT ${CMAKE_SOURCE_DIR}/sources)

# Precompiled headers: the standard, Boost and glm headers nearly every file
# includes are parsed once per build into one header shared by all components
# (and one, with GoogleTest, shared by all test programs) instead of once per
# file. Every target made by the helpers below takes them, so new components
# and tests need nothing of their own. The two Boost definitions Boost's
# imported target gives its users are given to every target alike: a shared
# precompiled header is only used where the definitions it was made with
# match.
set(VELMORA_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <filesystem> <functional> <limits> <map> <memory> <mutex>
  <optional> <set> <sstream> <stdexcept> <string> <thread> <unordered_map> <utility> <vector>
  <boost/filesystem/operations.hpp> <boost/filesystem/path.hpp> <glm/glm.hpp>)
# GoogleMock and <regex> stay out of the tests' one: every test unit pays for
# loading and instantiating what the header holds (about half a second each
# for these two), and only a few test files use them.
set(VELMORA_TEST_PCH_HEADERS ${VELMORA_PCH_HEADERS}
  <fstream> <random> <gtest/gtest.h>)
set(VELMORA_PCH_DEFINITIONS BOOST_ALL_NO_LIB BOOST_FILESYSTEM_DYN_LINK)
option(VELMORA_PCH "Build with shared precompiled headers" ON)

# Engine components are compiled in batches of files (a unity build), with
# the same optimisation and debug flags as file by file: every unit pays
# about five seconds of CPU before its own code (loading the precompiled
# header, instantiating and optimising what its headers bring, Boost's error
# categories, the standard library's inline code), which a batch pays once.
# The batch is kept small enough that no unit dominates a parallel build.
# Files of one component must then not define the same name at file scope
# (in an unnamed namespace or static): such helpers get names of their own.
# A file compiled with options of its own (COMPILE_OPTIONS or
# COMPILE_DEFINITIONS as a source property) stays a unit of its own.
option(VELMORA_UNITY_ENGINE "Compile the engine's components in batches of files" ON)
set(VELMORA_UNITY_ENGINE_BATCH_SIZE 8 CACHE STRING
    "Largest number of files compiled as one unit in an engine component")

# Test programs are compiled as one unit each (a unity build): their files
# share GoogleTest's templates and the engine's inline code, which are then
# instantiated and optimised once per program instead of once per file.
option(VELMORA_UNITY_TESTS "Compile each test program as one unit" ON)

# Test programs are compiled for a quick build, not for speed: they link the
# engine's components as built (optimised, full debug information), so the
# code under test is the code that ships, while their own code (fixtures,
# checks, GoogleTest's templates) takes about half the compile time with
# light optimisation (-Og) and line tables only (-g1: a failure's stack
# still names file and line). VELMORA_TEST_CXX_FLAGS replaces the build
# type's optimisation and debug flags for them; empty keeps the build type's.
set(VELMORA_TEST_CXX_FLAGS "-Og -g1" CACHE STRING
    "Optimisation and debug flags of test programs (RelWithDebInfo and Release builds)")
separate_arguments(velmora_test_flags UNIX_COMMAND "${VELMORA_TEST_CXX_FLAGS}")
set(VELMORA_TEST_OPTIONS "")
foreach(flag ${velmora_test_flags})
  list(APPEND VELMORA_TEST_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release>:${flag}>")
endforeach()

# Test programs link the components' static libraries with all their debug
# information; LLVM's linker does that several times faster than the
# default one. What ships (libVelmora.so, the host) keeps the default linker.
find_program(VELMORA_LLD ld.lld)
if(VELMORA_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VELMORA_TEST_LINK_OPTIONS -fuse-ld=lld)
else()
  set(VELMORA_TEST_LINK_OPTIONS "")
endif()

# Each test program takes nearly the whole engine from the static components,
# whose full debug information is over 300 MB a program: a hundred programs
# filled 36 GB and a build machine's disk. In optimised builds the programs
# are linked without it (the symbol table stays, so crash reports still name
# functions, and GoogleTest names the file and line of every failed check);
# VELMORA_TEST_DEBUG_INFO keeps it for a session in a debugger, and Debug
# (sanitizer) builds always keep it for their reports.
option(VELMORA_TEST_DEBUG_INFO "Keep debug information in optimised test programs" OFF)
if(NOT VELMORA_TEST_DEBUG_INFO)
  list(APPEND VELMORA_TEST_LINK_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release>:-Wl,--strip-debug>")
endif()

# The target whose precompiled header components reuse: a static library like
# them (position-independent code must match).
function(velmora_component_pch)
  if(NOT VELMORA_PCH OR TARGET VelmoraComponentPCH)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/velmora_pch/component.cpp "// Owns the components' precompiled header.\n")
  add_library(VelmoraComponentPCH STATIC ${CMAKE_BINARY_DIR}/velmora_pch/component.cpp)
  target_compile_definitions(VelmoraComponentPCH PRIVATE ${VELMORA_PCH_DEFINITIONS})
  target_precompile_headers(VelmoraComponentPCH PRIVATE ${VELMORA_PCH_HEADERS})
endfunction()

# The target whose precompiled header test programs reuse: a program like them
# (position-independent executable code), with GoogleTest's definitions.
function(velmora_test_pch)
  if(NOT VELMORA_PCH OR TARGET VelmoraTestPCH)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/velmora_pch/test.cpp "int main() { return 0; }\n")
  add_executable(VelmoraTestPCH ${CMAKE_BINARY_DIR}/velmora_pch/test.cpp)
  target_compile_definitions(VelmoraTestPCH PRIVATE ${VELMORA_PCH_DEFINITIONS})
  target_link_libraries(VelmoraTestPCH PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(VelmoraTestPCH PRIVATE ${VELMORA_TEST_OPTIONS})
  target_precompile_headers(VelmoraTestPCH PRIVATE ${VELMORA_TEST_PCH_HEADERS})
endfunction()

function(velmora_component name)
  cmake_parse_arguments(ARG "SEPARATE_FILES" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VELMORA_SOURCES_ROOT})
  if(VELMORA_UNITY_ENGINE AND NOT ARG_SEPARATE_FILES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_ENGINE_BATCH_SIZE})
    # GCC takes a file included into the unit for a header and would warn on
    # every class with a member of a type from an unnamed namespace.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(VELMORA_PCH)
    velmora_component_pch()
    target_compile_definitions(${name} PRIVATE ${VELMORA_PCH_DEFINITIONS})
    target_precompile_headers(${name} REUSE_FROM VelmoraComponentPCH)
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMORA_COMPONENTS ${name})
endfunction()

function(velmora_finish_engine)
  get_property(components GLOBAL PROPERTY VELMORA_COMPONENTS)
  add_library(Velmora SHARED ${CMAKE_SOURCE_DIR}/sources/VelmoraVersion.cpp)
  target_include_directories(Velmora PUBLIC ${VELMORA_SOURCES_ROOT})
  target_compile_definitions(Velmora PRIVATE
    VELMORA_VERSION_TEXT="${PROJECT_VERSION}")
  # Every component is taken whole, so symbols that no other component uses
  # still reach the host.
  target_link_libraries(Velmora PRIVATE -Wl,--whole-archive ${components} -Wl,--no-whole-archive)
  foreach(component ${components})
    target_include_directories(Velmora PUBLIC
      $<TARGET_PROPERTY:${component},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  # Calls from one part of the engine to another bind inside the library
  # when it is linked, not by a symbol lookup in the loader at every start:
  # no program replaces an engine function under the same name.
  target_link_options(Velmora PRIVATE -Wl,--no-undefined -Wl,-Bsymbolic-functions)
endfunction()

function(velmora_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;USED_BY" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${VELMORA_SOURCES_ROOT})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # Only the entry points are exported: everything else binds inside the
  # module, whatever the engine or the program defines under the same name.
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # clang's sanitizer runtime comes with the program that loads the module
  # (the fuzz targets): in that build its symbols stay undefined here.
  if(NOT VELMORA_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  foreach(component ${ARG_USED_BY})
    add_dependencies(${component} ${name})
  endforeach()
endfunction()

function(velmora_test name)
  cmake_parse_arguments(ARG "SEPARATE_FILES;NEEDS_DISPLAY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} VelmoraTestSupport VelmoraSuiteSetUpFailures
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${VELMORA_TEST_OPTIONS})
  target_link_options(${name} PRIVATE ${VELMORA_TEST_LINK_OPTIONS})
  if(VELMORA_PCH)
    velmora_test_pch()
    target_compile_definitions(${name} PRIVATE ${VELMORA_PCH_DEFINITIONS})
    target_precompile_headers(${name} REUSE_FROM VelmoraTestPCH)
  endif()
  # SEPARATE_FILES: a program whose test files share helper names in their
  # unnamed namespaces keeps one unit per file.
  if(VELMORA_UNITY_TESTS AND NOT ARG_SEPARATE_FILES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # Each test file's fixtures live in its own unnamed namespace; included
    # into the unit, GCC takes the file for a header and would warn on every
    # test class derived from one.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set(properties ENVIRONMENT "VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # NEEDS_DISPLAY, or a program in one of VELMORA_DISPLAY_TEST_AREAS (folders
  # under tests/): every test process runs with an X display of its own (see
  # tests/support/with-display.sh), one "display" resource of CTest.
  file(RELATIVE_PATH area ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_NEEDS_DISPLAY OR area IN_LIST VELMORA_DISPLAY_TEST_AREAS)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                 ${CMAKE_SOURCE_DIR}/tests/support/with-display.sh)
    list(APPEND properties RESOURCE_GROUPS display:1)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES ${properties})
endfunction()
