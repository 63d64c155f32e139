# Lines per second through a chain of the marking, character, extract-time
# and replace-words filters.
if(TARGET quorin_linefilters)
  quorin_add_bench(bench_linefilters SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_linefilters.cpp
    LIBS quorin_linefilters)
endif()
