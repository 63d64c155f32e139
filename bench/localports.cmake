# The text-file port against the store's bare append and rsyslogd's imfile,
# and the store-follower port against a bare follow, in the same run.
if(TARGET quorin_ports_textfile AND TARGET quorin_ports_follower)
  quorin_add_bench(bench_localports SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_localports.cpp
    LIBS quorin_ports_textfile quorin_ports_follower quorin_store)
endif()
if(TARGET bench_localports AND TARGET quorin)
  add_dependencies(bench_localports quorin)
endif()
