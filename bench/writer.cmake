# Writer intake: lines per second from the posted event to the stored record,
# with the main window repainting, against the store's bare append rate.
if(TARGET quorin_writer_ui)
  quorin_add_bench(bench_writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_writer.cpp LIBS quorin_writer_ui)
endif()

# The intake under a flood from four threads against one posted event per line.
if(TARGET quorin_writer)
  quorin_add_bench(bench_flood SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_flood.cpp LIBS quorin_writer)
endif()
