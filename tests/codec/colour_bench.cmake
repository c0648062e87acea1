# Benchmark of the colour stages and the block-edge filter (not a test: it
# prints ratios against memcpy; run it from a Release build).
if(ORV_BENCH)
  add_executable(colour_bench ${CMAKE_SOURCE_DIR}/bench/colour_bench.cpp)
  target_link_libraries(colour_bench PRIVATE zvq orv_test_common)
  if(TARGET orv_corpus)
    add_dependencies(colour_bench orv_corpus)
  endif()
endif()
