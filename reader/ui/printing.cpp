#include "reader/ui/printing.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPrintEngine>
#include <QPrinter>
#include <algorithm>

#include "common/text.h"

namespace quorin {

namespace {

constexpr const char* kVersion = "6.99";

QString Q(const std::string& cp1252) {
  return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

// The printer font's size in tenths of a point while every line fits the
// page width; below 6 points a line goes on in the next printed line.
constexpr int kPointTenths = 100;
constexpr int kMinPointTenths = 60;

QFont PrinterFont(QPaintDevice* device, bool bold, int pointTenths = kPointTenths) {
  QFont f(QStringLiteral("Courier New"));
  f.setPointSizeF(pointTenths / 10.0);
  f.setStyleHint(QFont::TypeWriter);
  f.setBold(bold);
  return QFont(f, device);
}

double TextWidth(QPaintDevice* device, int pointTenths, const QString& text) {
  return QFontMetricsF(PrinterFont(device, false, pointTenths), device).horizontalAdvance(text);
}

// The largest size, in tenths of a point from 10 points down to 6, at which
// the widest line fits between the margins, so a whole record prints on
// one line.
int FittingPointTenths(QPaintDevice* device, const std::vector<QString>& lines, double width) {
  const QString* widest = nullptr;
  double most = 0;
  for (const QString& line : lines)
    if (const double w = TextWidth(device, kPointTenths, line); w > most) {
      most = w;
      widest = &line;
    }
  if (!widest || most <= width) return kPointTenths;
  // Widths grow about in step with the size; hinting may round them up.
  int tenths = std::min(kPointTenths - 1, static_cast<int>(kPointTenths * width / most));
  while (tenths > kMinPointTenths && TextWidth(device, tenths, *widest) > width) --tenths;
  return std::max(tenths, kMinPointTenths);
}

// The line as printed lines that each fit the width: what does not fit goes
// on in the next one, so no text is lost past the page's edge.
void AppendPrintedLines(const QString& line, const QFontMetricsF& fm, double width,
                        std::vector<QString>& rows) {
  qsizetype start = 0;
  do {
    qsizetype fits = line.size() - start;
    if (fm.horizontalAdvance(line.mid(start)) > width) {
      // The longest piece that fits, at least one character.
      qsizetype low = 1, high = fits;
      while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fm.horizontalAdvance(line.mid(start, mid)) <= width)
          low = mid;
        else
          high = mid - 1;
      }
      fits = low;
    }
    rows.push_back(line.mid(start, fits));
    start += fits;
  } while (start < line.size());
}

// The text height of the sample X, å, g.
int SampleHeight(const QFont& font, QPaintDevice* device) {
  const QFontMetrics fm(font, device);
  return std::max(fm.height(), fm.boundingRect(QString::fromUtf8("X\xC3\xA5g")).height());
}

void DrawTop(QPainter& p, const QFont& font, int x, int top, const QString& text) {
  p.drawText(x, top + QFontMetrics(font, p.device()).ascent(), text);
}

// The CUPS job options a print dialog leaves on its printer's engine.
constexpr auto kCupsOptions = static_cast<QPrintEngine::PrintEnginePropertyKey>(0xfe00);

// A printer for one job with the settings of the chosen one. Qt leaves a
// printer whose job could not begin "active" for good and refuses every
// later change of it, a new choice in Print Setup included; a job on a
// printer of its own leaves the chosen one as it was, whatever happens.
void CopyPrinterSettings(QPrinter& from, QPrinter& to) {
  to.setOutputFormat(from.outputFormat());
  if (from.outputFormat() == QPrinter::NativeFormat) to.setPrinterName(from.printerName());
  to.setOutputFileName(from.outputFileName());
  to.setResolution(from.resolution());
  to.setPageLayout(from.pageLayout());
  to.setCopyCount(from.copyCount());
  to.setCollateCopies(from.collateCopies());
  to.setDuplex(from.duplex());
  to.setColorMode(from.colorMode());
  to.setPageOrder(from.pageOrder());
  to.setPrintRange(from.printRange());
  to.setFromTo(from.fromPage(), from.toPage());
  if (from.printEngine() && to.printEngine()) {
    const QVariant options = from.printEngine()->property(kCupsOptions);
    if (options.isValid()) to.printEngine()->setProperty(kCupsOptions, options);
  }
}

// Why a job could not begin, naming the printer or file.
std::string BeginFailure(const QPrinter& printer) {
  if (printer.outputFormat() == QPrinter::NativeFormat)
    return "Unable to print on the printer " + printer.printerName().toStdString();
  const QString file = printer.outputFileName();
  if (file.isEmpty()) return "Unable to print: no printer or file is chosen (Print setup)";
  // The reason the file cannot be written, found without leaving a file behind.
  const bool existed = QFileInfo::exists(file);
  QFile probe(file);
  if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
    return "Unable to print on " + file.toStdString() + ": " + probe.errorString().toStdString();
  probe.close();
  if (!existed) probe.remove();
  return "Unable to print on " + file.toStdString();
}

}  // namespace

namespace {
TPageLayout LayoutAt(QPrinter& printer, int pointTenths) {
  printer.setFullPage(true);
  const QRect page = printer.paperRect(QPrinter::DevicePixel).toRect();
  return ComputePageLayout(page.width(), page.height(),
                           SampleHeight(PrinterFont(&printer, true, pointTenths), &printer),
                           SampleHeight(PrinterFont(&printer, false, pointTenths), &printer));
}
}  // namespace

TPageLayout PageLayoutFor(QPrinter& printer) {
  return LayoutAt(printer, kPointTenths);
}

bool PrintStringsPaged(QPrinter& chosen, const TPagedPrint& job, std::string& errorText) {
  if (job.Lines.empty()) return true;
  QPrinter printer;
  CopyPrinterSettings(chosen, printer);
  printer.setDocName(Q(job.Title));
  std::vector<QString> lines;
  lines.reserve(job.Lines.size());
  for (const std::string& line : job.Lines) lines.push_back(Q(line));
  const TPageLayout margins = PageLayoutFor(printer);
  const double width =
      printer.paperRect(QPrinter::DevicePixel).width() - margins.Left - margins.Right;
  const int pointTenths = FittingPointTenths(&printer, lines, width);
  const TPageLayout l = LayoutAt(printer, pointTenths);
  std::vector<QString> rows;
  rows.reserve(lines.size());
  const QFontMetricsF bodyMetrics(PrinterFont(&printer, false, pointTenths), &printer);
  for (const QString& line : lines) AppendPrintedLines(line, bodyMetrics, width, rows);
  lines.clear();
  const int pages = l.Pages(static_cast<int64_t>(rows.size()));
  QPainter p;
  if (!p.begin(&printer)) {
    errorText = BeginFailure(printer);
    return false;
  }
  const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
  const int w = paper.width(), h = paper.height();
  const QFont bold = PrinterFont(&printer, true, pointTenths);
  const QFont regular = PrinterFont(&printer, false, pointTenths);
  std::size_t next = 0;
  for (int page = 1; next < rows.size(); ++page) {
    if (page > 1 && !printer.newPage()) {
      errorText =
          "The printer refused page " + std::to_string(page) + " of " + std::to_string(pages);
      p.end();
      return false;
    }
    const QString pageText = job.PageText.empty()
                                 ? QStringLiteral("Page %1 of %2").arg(page).arg(pages)
                                 : Q(job.PageText);
    p.setFont(bold);
    const QFontMetrics fm(bold, &printer);
    DrawTop(p, bold, l.Left, l.Top, Q(job.HeaderLeft));
    DrawTop(p, bold, w / 3 - fm.horizontalAdvance(Q(job.HeaderCentre1)) / 2, l.Top,
            Q(job.HeaderCentre1));
    DrawTop(p, bold, (w / 3) * 2 - fm.horizontalAdvance(Q(job.HeaderCentre2)) / 2, l.Top,
            Q(job.HeaderCentre2));
    DrawTop(p, bold, w - l.Right - fm.horizontalAdvance(pageText), l.Top, pageText);
    p.setPen(QPen(Qt::black, 3));
    p.drawLine(l.Left, l.HeaderRuleY(), w - l.Right, l.HeaderRuleY());
    p.drawLine(l.Left, l.FooterRuleY(h), w - l.Right, l.FooterRuleY(h));
    DrawTop(p, bold, l.Left, l.FooterY(h, 0), Q(job.Footer1 + " " + kVersion));
    DrawTop(p, bold, l.Left, l.FooterY(h, 1), Q(job.Footer2));
    DrawTop(p, bold, l.Left, l.FooterY(h, 2), Q(job.Footer3));
    p.setFont(regular);
    for (int k = 0; k < l.LinesPerPage && next < rows.size(); ++k, ++next)
      DrawTop(p, regular, l.Left, l.BodyLineY(k), rows[next]);
  }
  if (!p.end()) {
    errorText = "The printer did not finish the job";
    return false;
  }
  return true;
}

}  // namespace quorin
