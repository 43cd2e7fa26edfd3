# Helpers that compose the engine from one static library per subsystem folder.
#
# velmora_component(<name> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
#   Makes the static library <name> (position independent) whose folder is a
#   public include root relative to sources/, and records it as part of
#   libVelmora.so.
# velmora_finish_engine()
#   Makes libVelmora.so from every recorded component, taken whole.
# velmora_test(<name> SOURCES <files...> LIBS <targets...>)
#   One GoogleTest executable registered with CTest, one CTest test per case.

set(VELMORA_SOURCES_ROOT ${CMAKE_SOURCE_DIR}/sources)

function(velmora_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VELMORA_SOURCES_ROOT})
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
  target_link_options(Velmora PRIVATE -Wl,--no-undefined)
endfunction()

function(velmora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} VelmoraTestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
