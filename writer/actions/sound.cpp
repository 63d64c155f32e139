/*
 * Reads WAV files into memory, checks them and hands them to a sink to play. ParseWav walks the
 * RIFF chunks up to the first data chunk, records the format and where the samples lie, and
 * accepts only the sample formats, channel counts and rates it checks for. TSoundCache keeps one
 * loaded sound by file name, reloads only when the name changes, and logs each failing file once.
 */
#include "writer/actions/sound.h"

#include <algorithm>
#include <fstream>

#include "common/files.h"

namespace quorin {
namespace {

// Little-endian reads; callers must keep at+3 (at+1 for Le16) inside s.
uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace

bool ParseWav(std::string image, TWavSound& sound, std::string& errorText) {
  // The first twelve bytes hold RIFF, the RIFF size and WAVE; the chunks start after them.
  if (image.size() < 12 || image.compare(0, 4, "RIFF") != 0 || image.compare(8, 4, "WAVE") != 0) {
    errorText = "not a WAV file (no RIFF/WAVE header)";
    return false;
  }
  bool haveFormat = false, haveData = false;
  TWavSound s;
  size_t at = 12;
  while (at + 8 <= image.size() && !haveData) {
    const std::string id = image.substr(at, 4);
    // size is widened to 64 bits, so adding the pad byte below cannot overflow.
    const uint64_t size = Le32(image, at + 4);
    const size_t body = at + 8;
    const uint64_t room = image.size() - body;
    if (id == "fmt ") {
      // At least 16 bytes are needed for the fields read up to offset 15, and a chunk longer than
      // the rest of the image is refused.
      if (size < 16 || size > room) {
        errorText = "damaged format chunk";
        return false;
      }
      s.FormatTag = Le16(image, body);
      s.Channels = Le16(image, body + 2);
      s.SampleRate = Le32(image, body + 4);
      s.BitsPerSample = Le16(image, body + 14);
      // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format.
      if (s.FormatTag == 0xFFFE && size >= 26) s.FormatTag = Le16(image, body + 24);
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) {
        errorText = "sample data before the format chunk";
        return false;
      }
      s.DataOffset = body;
      // A data size past the end (a recording cut short) plays what is there.
      s.DataSize = static_cast<size_t>(std::min(size, room));
      haveData = true;
    }
    // An odd chunk size is followed by a pad byte; the step is capped at the remaining room, so at
    // never passes the end. The loop stops at the first data chunk.
    at = body + static_cast<size_t>(std::min<uint64_t>(size + (size & 1), room));
  }
  if (!haveFormat || !haveData) {
    errorText = haveFormat ? "no sample data" : "no format chunk";
    return false;
  }
  const bool pcm =
      s.FormatTag == 1 && (s.BitsPerSample == 8 || s.BitsPerSample == 16 || s.BitsPerSample == 32);
  const bool flt = s.FormatTag == 3 && s.BitsPerSample == 32;
  if (!pcm && !flt) {
    errorText = "unsupported sample format " + std::to_string(s.FormatTag) + " with " +
                std::to_string(s.BitsPerSample) + " bits";
    return false;
  }
  // For example, 44100 Hz stereo passes, while 500 Hz or 9 channels fail.
  if (s.Channels < 1 || s.Channels > 8 || s.SampleRate < 1000 || s.SampleRate > 384000) {
    errorText = "unsupported channel count or sample rate";
    return false;
  }
  // The image moves into the result only on success; on failure sound keeps what it held.
  s.Image = std::move(image);
  sound = std::move(s);
  return true;
}

TSoundCache::TSoundCache(TSoundSink* sink, std::function<void(const std::string&)> logFailure)
    : sink_(sink), logFailure_(std::move(logFailure)) {}

void TSoundCache::PlayWavFile(const std::string& name) {
  if (name.empty()) return;
  // A missing or empty file returns before cachedName_ changes, so the sound loaded before it
  // stays cached.
  const int64_t size = FileSizeOfName(name);
  if (size <= 0) return;
  if (name != cachedName_) {
    // The name is taken before loading, so a failing file is not read again while the same name
    // keeps being asked for; those calls play nothing.
    cachedName_ = name;
    // The old sound is stopped and dropped, so it never plays in place of the new file.
    if (sink_) sink_->Stop();
    sound_.reset();
    // loads_ counts each new name, failures included.
    ++loads_;
    std::string failure;
    // The size is checked before allocating; 64 MiB shows in the text as larger than 64 MiB.
    if (size > kMaxBytes) {
      failure = "larger than " + std::to_string(kMaxBytes / (1024 * 1024)) + " MiB";
    } else {
      std::ifstream in(name, std::ios::binary);
      std::string image(static_cast<size_t>(size), '\0');
      // A file that shrank after its size was taken makes this read fail.
      if (!in.read(image.data(), size)) {
        failure = "cannot be read";
      } else {
        auto sound = std::make_shared<TWavSound>();
        if (ParseWav(std::move(image), *sound, failure)) sound_ = std::move(sound);
      }
    }
    // insert(...).second is true only the first time a name fails, so each file is logged once.
    if (!sound_ && logFailure_ && loggedFailures_.insert(name).second)
      logFailure_("Sound file \"" + name + "\" is not played: " + failure);
  }
  if (sound_ && sink_) sink_->Play(sound_);
}

}  // namespace quorin
