# Benchmark of the block transform (not a test: it prints ratios against a
# plain matrix product; run it from a Release build).
if(ORV_BENCH)
  add_executable(transform_bench ${CMAKE_SOURCE_DIR}/bench/transform_bench.cpp)
  target_link_libraries(transform_bench PRIVATE zvq orv_test_common)
  if(TARGET orv_corpus)
    add_dependencies(transform_bench orv_corpus)
  endif()
endif()
