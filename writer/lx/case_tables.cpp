/*
 * Builds each 256-entry table once, on first use, from UpperChar or LowerChar; every later call
 * returns that same static table.
 */
#include "writer/lx/case_tables.h"

#include "common/text.h"

namespace quorin::lx_detail {
namespace {

std::array<char, 256> Build(char (*map)(char)) {
  std::array<char, 256> t{};
  // Entry i holds map(char(i)), so callers index by the byte taken as unsigned.
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = map(static_cast<char>(i));
  return t;
}

}  // namespace

const std::array<char, 256>& UpperTable() {
  static const std::array<char, 256> table = Build(&UpperChar);
  return table;
}

const std::array<char, 256>& LowerTable() {
  static const std::array<char, 256> table = Build(&LowerChar);
  return table;
}

}  // namespace quorin::lx_detail
