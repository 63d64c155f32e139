// The code page's single-character case mapping as lookup tables, for the
// loops that fold every character of every line.
#pragma once

#include <array>

namespace quorin::lx_detail {

const std::array<char, 256>& UpperTable();
const std::array<char, 256>& LowerTable();

}  // namespace quorin::lx_detail
