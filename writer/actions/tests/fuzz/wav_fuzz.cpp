// Any file offered as a WAV image: it is refused or its samples lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "writer/actions/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorin::TWavSound sound;
  std::string err;
  if (!quorin::ParseWav(std::string(reinterpret_cast<const char*>(data), size), sound, err))
    return 0;
  if (sound.DataOffset > sound.Image.size() ||
      sound.DataSize > sound.Image.size() - sound.DataOffset || sound.Channels == 0)
    std::abort();
  return 0;
}
