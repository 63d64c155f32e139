#include "writer/ui/seridebform.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/ui/linepaint.h"

namespace quorin {
namespace {

const char* const kHeaders[] = {"No.",      "Class",    "PortNo", "Open",
                                "Rx count", "Tx count", "Param",  "Status"};
constexpr int kColumns = 8;

}  // namespace

TSeriDebForm::TSeriDebForm(std::function<std::vector<TPortRow>()> rows, QWidget* parent)
    : QDialog(parent), rows_(std::move(rows)) {
  setWindowTitle(QStringLiteral("Quorin communication debug"));
  Grid = new QTableWidget(2, kColumns, this);
  Grid->verticalHeader()->hide();
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Each column as wide as its title and texts; the status takes the rest.
  Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  Grid->horizontalHeader()->setStretchLastSection(true);
  Button1 = new QPushButton(QStringLiteral("&Ok"), this);
  connect(Button1, &QPushButton::clicked, this, &QDialog::close);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Grid);
  layout->addLayout(buttons);
  resize(760, 260);
  RefreshGrid();
}

void TSeriDebForm::RefreshGrid() {
  QStringList headers;
  for (const char* h : kHeaders) headers << QString::fromLatin1(h);
  Grid->setHorizontalHeaderLabels(headers);
  const std::vector<TPortRow> rows = rows_ ? rows_() : std::vector<TPortRow>{};
  // With no port the grid keeps one empty row.
  Grid->setRowCount(std::max<int>(1, static_cast<int>(rows.size())));
  Grid->clearContents();
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const std::vector<std::string> cells = PortRowCells(i, rows[static_cast<size_t>(i)]);
    for (int c = 0; c < kColumns; ++c)
      Grid->setItem(i, c, new QTableWidgetItem(LineToQString(cells[static_cast<size_t>(c)])));
  }
}

bool TSeriDebForm::HasLpdClient() const {
  return rows_ && HasPrintClient(rows_());
}

}  // namespace quorin
