# The pump's pause per port change in communication setup against stopping
# and starting it around the change.
if(TARGET quorin_ports_tcp)
  quorin_add_bench(bench_commsetup SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_commsetup.cpp
    LIBS quorin_ports_tcp)
endif()
