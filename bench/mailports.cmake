# The mailbox port (alone and in the whole writer) against getmail6 on the
# same dovecot mailbox, and the FTP port into the store against curl -o on
# the same pyftpdlib file.
if(TARGET quorin_ports_mail AND TARGET quorin_ports_ftp AND TARGET quorin_testsupport
   AND TARGET quorin_store)
  quorin_add_bench(bench_mailports SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_mailports.cpp
    LIBS quorin_ports_mail quorin_ports_ftp quorin_store quorin_testsupport)
endif()
if(TARGET bench_mailports AND TARGET quorin)
  add_dependencies(bench_mailports quorin)
endif()
