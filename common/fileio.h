// Whole-file reads and the atomic whole-file write that every file another
// process may read goes through: a hidden temporary name in the same
// directory, flushed, then renamed into place.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

bool ReadWholeFile(const std::string& path, std::string& data, std::string& errorText);
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& errorText);
// The same for a new file: never replaces one. False with exists set when
// the name is taken.
bool WriteNewFileAtomic(const std::string& path, std::string_view data, bool& exists,
                        std::string& errorText);

// "Text of errno" for error messages.
std::string SystemErrorText(int err);

}  // namespace quorin
