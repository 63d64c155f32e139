# Growing the ring data file against copying and flushing it with cp and sync.
if(TARGET quorin_store)
  quorin_add_bench(bench_resize SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_resize.cpp LIBS quorin_store)
endif()
