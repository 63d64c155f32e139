// Conversions between the reader's texts and date-times and Qt's, shared by
// the reader's windows.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <string>

#include "common/datetime.h"
#include "common/text.h"

namespace quorin {

// Windows-1252 text of the store to a Qt string, and back.
inline QString QFromCp(const std::string& cp1252) {
  return QString::fromStdString(Cp1252ToUtf8(cp1252));
}
inline std::string CpFromQ(const QString& text) {
  return Utf8ToCp1252(text.toStdString());
}

inline TDateTime DateTimeOfDate(const QDate& d) {
  return EncodeDateTime({d.year(), d.month(), d.day(), 0, 0, 0, 0});
}
inline TDateTime DateTimeOfTime(const QTime& t) {
  return t.msecsSinceStartOfDay() / 86400000.0;
}
inline QDate QDateOfDateTime(TDateTime v) {
  const DateTimeParts p = DecodeDateTime(v);
  return QDate(p.Year, p.Month, p.Day);
}
// Time pickers show whole seconds and hold nothing more, so a period is what
// the window shows.
inline QTime QTimeOfDateTime(TDateTime v) {
  const DateTimeParts p = DecodeDateTime(v);
  return QTime(p.Hour, p.Minute, p.Second);
}

}  // namespace quorin
