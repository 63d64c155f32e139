# Line assembly throughput of the port receive path.
if(TARGET quorin_ports)
  quorin_add_bench(bench_ports SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ports.cpp LIBS quorin_ports)
endif()
