// Byte layout of a channel's store files, the record encoding and the ring
// arithmetic. Every reader and writer of QUORIN.DAT and QUORIN.PEK goes
// through this header.
//
// QUORIN.DAT (little endian): RecordCount records of RecordSize bytes, record
// n at n * RecordSize, then an 8-byte date-time trailer written when the
// creation fill ended.
// QUORIN.PEK: the signed 64-bit number of the newest record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "common/line.h"
#include "common/settingsnames.h"

namespace quorin {

inline constexpr const char* kDatFileName = "QUORIN.DAT";
inline constexpr const char* kPekFileName = "QUORIN.PEK";
inline constexpr const char* kXmlFileName = kSettingsFileName;

// One record: DateTime, text padded with NULs (no terminator when full),
// then ColorNo and Bits in the last two bytes.
inline constexpr int kRecDateTimeOffset = 0;  // 8-byte double, days since 1899-12-30
inline constexpr int kRecDateTimeSize = 8;
inline constexpr int kRecTextOffset = 8;
inline constexpr int kRecOverhead = 10;       // RecordSize - TextLength
inline constexpr int kRecColorNoFromEnd = 2;  // ColorNo at RecordSize - 2
inline constexpr int kRecBitsFromEnd = 1;     // Bits at RecordSize - 1; bit 0 = blink
inline constexpr uint8_t kBitsBlink = 0x01;

// Bounds the store accepts. The data-file dialog makes text lengths 1..255;
// larger records from other tools still fit, absurd ones are refused.
inline constexpr int kMinRecordSize = kRecOverhead + 1;
inline constexpr int kMaxRecordSize = 65536;
// The creation fill counts records in 32 bits.
inline constexpr int64_t kMaxRecordCount = 2147483647;

inline constexpr int kDatTrailerSize = 8;  // date-time after the last record

// QUORIN.PEK: the full 8 bytes are written at creation; each append rewrites
// only the low 4 bytes, record numbers never needing more.
inline constexpr int kPekSize = 8;
inline constexpr int kPekAppendSize = 4;
// Stores grown from a 4-byte pointer file are still read.
inline constexpr int kPekMinSize = 4;

// The writer's exclusivity lock: one byte far beyond any pointer data, so it
// never meets the locks readers take on the pointer itself.
inline constexpr int64_t kWriterLockOffset = int64_t{1} << 40;

// Defaults of a new store.
inline constexpr int kDefaultTextLength = 130;
inline constexpr int64_t kDefaultRecordCount = 1000000;
inline constexpr const char* kDefaultChannelName = "Quorin";
// Text of the records a new data file is filled with, followed by the number.
inline constexpr const char* kEmptyLinePrefix = "EMPTY LINE NO. ";
// The fill writes chunks of at most this many bytes.
inline constexpr int kFillChunkBytes = 256000;

// A line held back while the store is offline.
struct TOfflineRec {
  TDateTime DateTime = 0;
  std::string Line;
  uint8_t ColorNo = 0;
  uint8_t Bits = 0;
};

constexpr int RecordSizeOf(int textLength) {
  return textLength + kRecOverhead;
}
constexpr int TextLengthOf(int recordSize) {
  return recordSize - kRecOverhead;
}
constexpr int64_t RecordOffset(int64_t recNo, int recordSize) {
  return recNo * recordSize;
}
constexpr int64_t DatFileSizeOf(int recordSize, int64_t recordCount) {
  return recordCount * recordSize + kDatTrailerSize;
}
// n + 1, wrapping to 0 at the end of the ring (and from any number beyond it,
// however large, without overflowing).
constexpr int64_t NextIndexOf(int64_t n, int64_t recordCount) {
  return n >= recordCount - 1 ? 0 : n + 1;
}

// Writes the line into buf (recordSize bytes): zeroed, date-time, the text up
// to its first NUL cut to the text length, ColorNo and Bits 0/1.
void EncodeRecord(char* buf, int recordSize, TDateTime dateTime, std::string_view text,
                  uint8_t colorNo, bool blink);
// Puts ColorNo and the blink flag as 0/1 into the last two bytes.
void PutRecordTail(char* buf, int recordSize, uint8_t colorNo, bool blink);

// Reads a record back: the text is every byte up to the first NUL, all
// TextLength of them when the field is full. Bits is the raw byte.
struct DecodedRecord {
  TDateTime DateTime = 0;
  std::string Text;
  uint8_t ColorNo = 0;
  uint8_t Bits = 0;
};
DecodedRecord DecodeRecord(const char* buf, int recordSize);
// The same into r, whose text keeps its room.
void DecodeRecordInto(const char* buf, int recordSize, DecodedRecord& r);
// The text of a record in place: up to its first NUL or the whole text room.
std::string_view RecordText(const char* buf, int recordSize);
// The other fields of a record in place.
TDateTime RecordDateTime(const char* buf);
inline uint8_t RecordColorNo(const char* buf, int recordSize) {
  return static_cast<uint8_t>(buf[recordSize - kRecColorNoFromEnd]);
}
inline uint8_t RecordBits(const char* buf, int recordSize) {
  return static_cast<uint8_t>(buf[recordSize - kRecBitsFromEnd]);
}

// The pointer file's bytes (at most 8, fewer from short files) as a record
// number; a negative value counts as 0.
int64_t PointerFromBytes(const char* bytes, int count);

}  // namespace quorin
