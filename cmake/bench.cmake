# Every bench/*.cpp is one Google Benchmark binary.
find_package(benchmark REQUIRED)
file(GLOB LUMISK_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src ${LUMISK_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(bench_${name} ${src})
  target_link_libraries(bench_${name} PRIVATE lumisk_core benchmark::benchmark benchmark::benchmark_main)
endforeach()
