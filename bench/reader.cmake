# Reader: opening a full default store and showing its newest page against
# reading that page with pread alone; the reader's resident memory with the
# store open, against the same reader on a small store.
if(TARGET quorin_reader)
  quorin_add_bench(bench_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_reader.cpp LIBS quorin_reader)
  if(TARGET quorread)
    add_dependencies(bench_reader quorread)
  endif()
endif()
if(TARGET quorin_reader)
  quorin_add_bench(bench_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_search.cpp LIBS quorin_reader)
endif()
