# Action rules: lines per second through an action filter of 255 rules, side
# by side with SEC on the same lines; FindPattern's worst case.
if(TARGET quorin_actions)
  quorin_add_bench(bench_actions SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_actions.cpp
    LIBS quorin_actions)
endif()
