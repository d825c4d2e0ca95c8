# One test binary per folder under tests/ (tests/json -> test_json), built from
# every *_test.cpp below it, so that each subsystem's tests build and run apart.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB LUMISK_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
# The helpers that start a server of their own share file-local names
# (kServer, kStopTimeout, read_text) with each other.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp ${CMAKE_SOURCE_DIR}/tests/support/real_obs.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/pulse_server.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
add_library(lumisk_test_support STATIC ${LUMISK_TEST_SUPPORT_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/empty.cpp)
target_include_directories(lumisk_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
# The private X server's readiness check, and the tests that press keys, speak Xlib.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(lumisk_test_support PUBLIC lumisk_core GTest::gtest GTest::gmock PkgConfig::X11)
# Test code is compiled without optimisation: it is most of the build's
# compile time. The program's binaries (lumisk, lumisk-cmd, the benchmarks'
# measured code) keep the build's own level; inside a test binary the linker
# may take the test objects' unoptimised copies of shared inline code, which
# only makes the tests slower. The sanitizer run shows every test passes on
# unoptimised code.
set(LUMISK_TEST_COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0>)
# The same warnings as the tests: -Wpedantic changes the predefined macros,
# and a precompiled header is used only where they match.
target_compile_options(lumisk_test_support PRIVATE ${LUMISK_WARNINGS} ${LUMISK_TEST_COMPILE_OPTIONS})
# Unoptimised, a test unit spends most of its time reading headers: every
# test binary reuses one precompiled set of the heavy ones.
target_precompile_headers(lumisk_test_support PRIVATE
  <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h> <boost/asio/awaitable.hpp> <boost/asio/io_context.hpp>
  <boost/asio/co_spawn.hpp> <string> <vector> <memory> <mutex> <optional> <expected> <functional> <thread>
  <chrono>)
target_compile_options(lumisk_test_support PRIVATE ${LUMISK_PCH_OPTIONS})
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/build_paths.cpp PROPERTIES
  COMPILE_DEFINITIONS "LUMISK_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\";LUMISK_BINARY_DIR=\"${CMAKE_BINARY_DIR}\""
  SKIP_UNITY_BUILD_INCLUSION ON)

# Test files whose file-local helpers (push, activate, controller, Clock, …)
# bear the names of another file's in the same binary: each compiles alone.
set(LUMISK_TEST_OWN_UNIT
  graph/graph_index_test.cpp graph/obs_triggers_test.cpp graph/twitch_triggers_test.cpp
  graph/vts_focus_triggers_test.cpp json/text_forms_test.cpp obs/obs_control_test.cpp
  vts_parameters/controllers/hardware/hardware_commands_test.cpp
  vts_parameters/controllers/manual/hotkey_commands_test.cpp
  vts_parameters/controllers/manual/hotkey_keys_test.cpp
  vts_parameters/controllers/time/time_source_test.cpp
  vts_parameters/parameter_commands_test.cpp vts_parameters/parameter_registry_test.cpp
  vts_parameters/parameter_types_test.cpp vts_parameters/parameter_validation_test.cpp)
list(TRANSFORM LUMISK_TEST_OWN_UNIT PREPEND ${CMAKE_SOURCE_DIR}/tests/)
set_source_files_properties(${LUMISK_TEST_OWN_UNIT} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

file(GLOB LUMISK_TEST_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${LUMISK_TEST_DIRS})
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name STREQUAL "support")
    continue()
  endif()
  # The shell's tests need the GTK/WebKit framework, built only with the window.
  if(name STREQUAL "shell" AND NOT TARGET lumisk_framework)
    continue()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT sources)
    continue()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE lumisk_test_support GTest::gtest_main)
  if(name STREQUAL "shell")
    target_link_libraries(test_${name} PRIVATE lumisk_window_app lumisk_framework lumisk_test_page)
  endif()
  # Leaks a desktop library keeps for the life of the process, named next to the tests that meet them.
  if(EXISTS ${dir}/lsan_suppressions.cpp)
    target_sources(test_${name} PRIVATE ${dir}/lsan_suppressions.cpp)
  endif()
  # The gamepad tests drive SDL's virtual joysticks themselves.
  if(name STREQUAL "gamepad")
    target_link_libraries(test_${name} PRIVATE PkgConfig::SDL2)
  endif()
  # The keyboard listener's tests press exact key codes through XTest.
  if(name STREQUAL "graph")
    pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
    target_link_libraries(test_${name} PRIVATE PkgConfig::XTST)
  endif()
  target_compile_options(test_${name} PRIVATE ${LUMISK_WARNINGS} ${LUMISK_TEST_COMPILE_OPTIONS})
  target_precompile_headers(test_${name} REUSE_FROM lumisk_test_support)
  target_compile_options(test_${name} PRIVATE ${LUMISK_PCH_OPTIONS})
  add_dependencies(test_${name} lumisk-cmd)
  set(test_environment "LUMISK_CMD=$<TARGET_FILE:lumisk-cmd>")
  set(test_properties ENVIRONMENT "${test_environment}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ${test_properties})
endforeach()

# A stand-in for the NVIDIA Management Library, which the hardware monitor
# loads by its file name: the tests put its folder on LD_LIBRARY_PATH.
add_library(stand_in_nvml SHARED ${CMAKE_SOURCE_DIR}/tests/vts_parameters/controllers/hardware/stand_in_nvml.c)
set_target_properties(stand_in_nvml PROPERTIES
  OUTPUT_NAME nvidia-ml SUFFIX ".so.1"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand_in_nvml)
target_compile_options(stand_in_nvml PRIVATE -Wall -Wextra -Werror)
if(TARGET test_vts_parameters)
  add_dependencies(test_vts_parameters stand_in_nvml)
endif()
