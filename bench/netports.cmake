# TCP ingest and a UDP burst into the built writer against rsyslogd on the
# same data in the same run.
if(TARGET quorin AND TARGET quorin_store)
  quorin_add_bench(bench_netports SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_netports.cpp LIBS quorin_store)
  add_dependencies(bench_netports quorin)
endif()
