# Reader: a List of 100,000 hits through the search and list windows
# (offscreen) against the same search counting only.
if(TARGET quorin_reader_ui)
  quorin_add_bench(bench_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_list.cpp LIBS quorin_reader_ui)
endif()
