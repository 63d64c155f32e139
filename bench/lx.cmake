# Line Extractor evaluation rate, search-pattern matching time, and the
# Line Extractor filter with its database.
if(TARGET quorin_lx_filter)
  quorin_add_bench(bench_lx SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_lx.cpp LIBS quorin_lx_filter)
endif()
