"""Writes the replace-words test workbooks with tools that are not ours:
words.xls through xlwt (BIFF8), words.xlsx through openpyxl, both holding the
same sheets, and long.xls and long.xlsx, whose one cell holds 20,000 characters, and greek.xlsx,
whose rows but the last hold Greek."""
import sys

import openpyxl
import xlwt

SHEETS = [
    ("Words", [("ALARM", "Alarm"), ("  fire ", " Fire! "), (None, "no from"),
               (12, "twelve"), ("\u00c4", "\u00c5"), ("gone", None)]),
    ("COLOR3", [("ZONE", "Z3")]),
    ("Color4-9", [("ZONE", "Z49")]),
    ("Empty", []),
]

out = sys.argv[1]

book = xlwt.Workbook()
for name, rows in SHEETS:
    sheet = book.add_sheet(name)
    for r, (a, b) in enumerate(rows):
        if a is not None:
            sheet.write(r, 0, a)
        if b is not None:
            sheet.write(r, 1, b)
book.save(out + "/words.xls")

book = openpyxl.Workbook()
book.remove(book.active)
for name, rows in SHEETS:
    sheet = book.create_sheet(name)
    for r, (a, b) in enumerate(rows, start=1):
        if a is not None:
            sheet.cell(row=r, column=1, value=a)
        if b is not None:
            sheet.cell(row=r, column=2, value=b)
book.save(out + "/words.xlsx")

# A cell longer than libfreexl can read, though Excel allows it.
LONG = "L" * 20000
book = xlwt.Workbook()
book.add_sheet("Words").write(0, 0, LONG)
book.save(out + "/long.xls")
book = openpyxl.Workbook()
book.active.cell(row=1, column=1, value=LONG)
book.save(out + "/long.xlsx")

# A word table in a script Windows-1252 lacks, with one row it holds last.
book = openpyxl.Workbook()
for r in range(1, 26):
    book.active.cell(row=r, column=1, value="\u03a9%d" % r)
    book.active.cell(row=r, column=2, value="O%d" % r)
book.active.cell(row=26, column=1, value="ALARM")
book.active.cell(row=26, column=2, value="Alarm")
book.save(out + "/greek.xlsx")
