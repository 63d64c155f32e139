# The whole writer stopped and started again in the middle of each port's
# work (text file, mailbox, FTP, store follower): lines twice and lost.
if(TARGET quorin AND TARGET quorin_testsupport AND TARGET quorin_store)
  quorin_add_bench(bench_restart SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_restart.cpp
    LIBS quorin_store quorin_testsupport)
  add_dependencies(bench_restart quorin)
endif()
