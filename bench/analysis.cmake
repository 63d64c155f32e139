# Reader analysis and export: counting against cut|sort|uniq, text export
# against cat, spreadsheets against openpyxl, merges against sort -s -m and
# the zip step against zip -6.
if(TARGET quorin_reader)
  quorin_add_bench(bench_analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_analysis.cpp LIBS quorin_reader)
endif()
