# A serial port fed flat out through a socat pseudo-terminal pair.
if(TARGET quorin_ports_serial)
  quorin_add_bench(bench_serial SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_serial.cpp LIBS quorin_ports_serial quorin_common)
endif()
