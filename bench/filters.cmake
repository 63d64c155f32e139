# Lines per second through the writer's filter groups.
if(TARGET quorin_filters)
  quorin_add_bench(bench_filters SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_filters.cpp LIBS quorin_filters)
endif()
