# Store append rate and creation time, each against the plain file I/O it rests on.
if(TARGET quorin_store)
  quorin_add_bench(bench_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_store.cpp LIBS quorin_store)
endif()
