// Drives the built reader from inside for the whole-program tests: a Qt
// generic plugin that the reader loads when its environment says
//   QT_PLUGIN_PATH=<build>/reader/tests/plugins QT_QPA_GENERIC_PLUGINS=quorinreaderdriver
// It opens the export window through the main window's menu, fills it from
//   QUORIN_DRIVER_EXPORT_LINES   the number of lines back
//   QUORIN_DRIVER_EXPORT_FILE    the file name
//   QUORIN_DRIVER_EXPORT_FORMAT  the format's index
// starts the export and says "EXPORTING <n>" on stdout once the window
// shows at least QUORIN_DRIVER_EXPORT_AFTER lines written. A step that
// finds no widget to act on says "DRIVER ERROR " and what it missed.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

QString Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? QString::fromUtf8(v) : QString();
}

void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

QWidget* TopLevel(const QString& titleStart) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle().startsWith(titleStart)) return w;
  return nullptr;
}

template <typename T, typename Pred>
T* Find(QWidget* window, Pred pred) {
  if (!window) return nullptr;
  for (T* child : window->findChildren<T*>())
    if (pred(child)) return child;
  return nullptr;
}

class TReaderDriver : public QObject {
 public:
  TReaderDriver() {
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
    timer_.start(50);
  }

 private:
  void Step() {
    switch (step_) {
      case 0: {
        // The main window once it shows a channel.
        QWidget* main = TopLevel(QStringLiteral("Quorin reader"));
        if (!main || !main->isVisible()) return;
        QAction* exportAction =
            Find<QAction>(main, [](QAction* a) { return a->text() == QStringLiteral("&Export"); });
        if (!exportAction) return Fail("the Export menu item");
        exportAction->trigger();
        step_ = 1;
        return;
      }
      case 1: {
        QWidget* expo = TopLevel(QStringLiteral("Export Quorin data"));
        if (!expo || !expo->isVisible()) return;
        // The first page's line count starts at 200.
        auto* lines = Find<QLineEdit>(expo, [](QLineEdit* e) { return e->text() == "200"; });
        auto* fileLabel = Find<QLabel>(expo, [](QLabel* l) {
          return l->buddy() != nullptr && qobject_cast<QLineEdit*>(l->buddy());
        });
        auto* format = Find<QComboBox>(expo, [](QComboBox* c) { return c->count() == 4; });
        auto* start = Find<QPushButton>(
            expo, [](QPushButton* b) { return b->text() == QStringLiteral("&Start Export"); });
        if (!lines || !fileLabel || !format || !start) return Fail("the export window's fields");
        lines->setText(Env("QUORIN_DRIVER_EXPORT_LINES"));
        static_cast<QLineEdit*>(fileLabel->buddy())->setText(Env("QUORIN_DRIVER_EXPORT_FILE"));
        format->setCurrentIndex(Env("QUORIN_DRIVER_EXPORT_FORMAT").toInt());
        start->click();
        expo_ = expo;
        step_ = 2;
        return;
      }
      case 2: {
        // The first status panel says how far the export got.
        static const QRegularExpression progress(
            QStringLiteral("^Exporting\\.\\.\\. (\\d+) lines$"));
        const qint64 after = Env("QUORIN_DRIVER_EXPORT_AFTER").toLongLong();
        for (QLabel* l : expo_->findChildren<QLabel*>()) {
          const QRegularExpressionMatch m = progress.match(l->text());
          if (m.hasMatch() && m.captured(1).toLongLong() >= after) {
            Say("EXPORTING " + m.captured(1).toStdString());
            timer_.stop();
            return;
          }
        }
        return;
      }
    }
  }

  void Fail(const std::string& what) {
    Say("DRIVER ERROR no " + what);
    timer_.stop();
  }

  QTimer timer_;
  int step_ = 0;
  QWidget* expo_ = nullptr;
};

}  // namespace

class TReaderDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "reader_driver_plugin.json")

 public:
  QObject* create(const QString&, const QString&) override { return new TReaderDriver; }
};

#include "reader_driver_plugin.moc"
