# Every bench/*.cpp is one Google Benchmark binary.
find_package(benchmark REQUIRED)
file(GLOB LUMISK_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
# The League of Legends polling benchmark serves its stand-in game with the
# tests' fakes, and measures its two clients in processes of their own.
set(LUMISK_BENCH_WITH_TEST_SUPPORT lol_polling)
foreach(src ${LUMISK_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  if(name IN_LIST LUMISK_BENCH_WITH_TEST_SUPPORT AND NOT TARGET lumisk_test_support)
    continue()
  endif()
  add_executable(bench_${name} ${src})
  target_link_libraries(bench_${name} PRIVATE lumisk_core benchmark::benchmark benchmark::benchmark_main)
  if(name IN_LIST LUMISK_BENCH_WITH_TEST_SUPPORT)
    target_link_libraries(bench_${name} PRIVATE lumisk_test_support)
  endif()
endforeach()
