# Line Extractor evaluation rate and search-pattern matching time.
if(TARGET quorin_lx)
  quorin_add_bench(bench_lx SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_lx.cpp LIBS quorin_lx)
endif()
