# Mail relay: from a spool file to the message stored by aiosmtpd, through a
# running quormail, beside a direct SMTP delivery of the same message; and
# quormail's idle CPU beside the SMTP server's in the same windows.
if(TARGET quormail)
  quorin_add_bench(bench_relay SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_relay.cpp LIBS quorin_relay)
  target_compile_definitions(bench_relay PRIVATE
    QUORIN_SMTP_PEER="${PROJECT_SOURCE_DIR}/relay/tests/smtp_peer.py"
    QUORIN_QUORMAIL="$<TARGET_FILE:quormail>")
  add_dependencies(bench_relay quormail)
endif()
