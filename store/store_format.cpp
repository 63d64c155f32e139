/*
 * Encodes and decodes the fixed-size data records and reads the pointer file's number, copying
 * multi-byte fields with memcpy in native byte order, which the static_assert ties to the files'
 * little-endian layout.
 */
#include "store/store_format.h"

#include <bit>
#include <cstring>

namespace quorin {

// The files are little endian; so is every machine this builds for.
static_assert(std::endian::native == std::endian::little);

// The text room ends at recordSize - 2, so the tail never overlaps text; with recordSize 140 the
// text is bytes 8..137, ColorNo byte 138, Bits byte 139.
void PutRecordTail(char* buf, int recordSize, uint8_t colorNo, bool blink) {
  buf[recordSize - kRecColorNoFromEnd] = static_cast<char>(colorNo);
  buf[recordSize - kRecBitsFromEnd] = blink ? static_cast<char>(kBitsBlink) : 0;
}

void EncodeRecord(char* buf, int recordSize, TDateTime dateTime, std::string_view text,
                  uint8_t colorNo, bool blink) {
  std::memset(buf, 0, static_cast<std::size_t>(recordSize));
  std::memcpy(buf + kRecDateTimeOffset, &dateTime, kRecDateTimeSize);
  const std::size_t nul = text.find('\0');
  // A reader stops at the first NUL anyway, so "ab\0cd" is stored as "ab" alone.
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  const std::size_t room = static_cast<std::size_t>(TextLengthOf(recordSize));
  // A longer text is cut: with recordSize 140 a 200-char text keeps 130 bytes and no terminator.
  std::memcpy(buf + kRecTextOffset, text.data(), text.size() < room ? text.size() : room);
  PutRecordTail(buf, recordSize, colorNo, blink);
}

DecodedRecord DecodeRecord(const char* buf, int recordSize) {
  DecodedRecord r;
  DecodeRecordInto(buf, recordSize, r);
  return r;
}

void DecodeRecordInto(const char* buf, int recordSize, DecodedRecord& r) {
  r.DateTime = RecordDateTime(buf);
  r.ColorNo = RecordColorNo(buf, recordSize);
  r.Bits = RecordBits(buf, recordSize);
  r.Text.assign(RecordText(buf, recordSize));
}

TDateTime RecordDateTime(const char* buf) {
  TDateTime time = 0;
  std::memcpy(&time, buf + kRecDateTimeOffset, kRecDateTimeSize);
  return time;
}

std::string_view RecordText(const char* buf, int recordSize) {
  const char* text = buf + kRecTextOffset;
  const std::size_t room = static_cast<std::size_t>(TextLengthOf(recordSize));
  // The search is bounded by room, so a full field is returned whole and never runs into ColorNo.
  const void* nul = std::memchr(text, 0, room);
  return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : room};
}

int64_t PointerFromBytes(const char* bytes, int count) {
  int64_t value = 0;
  // At most 8 bytes are copied; a 4-byte file fills only the low half and leaves the high bytes
  // zero, which in little endian yields the 32-bit number itself.
  std::memcpy(&value, bytes, static_cast<std::size_t>(count < kPekSize ? count : kPekSize));
  return value < 0 ? 0 : value;
}

}  // namespace quorin
