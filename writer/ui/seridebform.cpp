#include "writer/ui/seridebform.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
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
  // Each column as wide as its title and texts; the status takes the rest,
  // and a status longer than that wraps onto more lines of its row.
  Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  Grid->horizontalHeader()->setStretchLastSection(true);
  connect(Grid->horizontalHeader(), &QHeaderView::sectionResized, Grid,
          &QTableWidget::resizeRowsToContents);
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
  if (!isVisible()) FitWidthToColumns();
  Grid->resizeRowsToContents();
}

void TSeriDebForm::FitWidthToColumns() {
  // Each column's widest text on one line, with the margins the grid draws.
  const QFontMetrics fm(Grid->font());
  const int margin =
      2 * (Grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Grid) + 1);
  int columns = 0;
  for (int c = 0; c < kColumns; ++c) {
    int widest = Grid->horizontalHeader()->sectionSizeHint(c);
    for (int r = 0; r < Grid->rowCount(); ++r)
      if (const QTableWidgetItem* item = Grid->item(r, c))
        widest = std::max(widest, fm.horizontalAdvance(item->text()) + margin);
    columns += widest;
  }
  const QMargins margins = layout()->contentsMargins();
  const int need = columns + 2 * Grid->frameWidth() +
                   Grid->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
  if (width() >= need) return;
  const QScreen* s = screen();
  if (!s) return resize(need, height());
  // A window not shown yet has no frame: the main window's stands for it.
  const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  const QSize frame = main ? main->frameGeometry().size() - main->size() : QSize();
  const QRect area = s->availableGeometry();
  resize(std::min(need, area.width() - frame.width()), height());
  // Centred on the screen, so the wider window lies on it.
  move(area.left() + (area.width() - width() - frame.width()) / 2,
       area.top() + std::max(0, (area.height() - height() - frame.height()) / 2));
}

bool TSeriDebForm::HasLpdClient() const {
  return rows_ && HasPrintClient(rows_());
}

}  // namespace quorin
