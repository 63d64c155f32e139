// Play sound: WAV files read once into memory and played from there. The
// cache keeps the last file by name; the sink (Qt Multimedia in the writer,
// a recorder in tests) plays a checked image asynchronously.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace quorin {

// A WAV image whose header was checked: PCM or float samples ready to play.
struct TWavSound {
  std::string Image;       // the whole file
  uint16_t FormatTag = 0;  // 1 PCM, 3 IEEE float
  uint16_t Channels = 0;
  uint32_t SampleRate = 0;
  uint16_t BitsPerSample = 0;
  size_t DataOffset = 0;  // where the samples start in Image
  size_t DataSize = 0;
};

// Checks a RIFF/WAVE image: 8, 16 or 32-bit integer or 32-bit float samples,
// 1 to 8 channels. False with the reason otherwise.
bool ParseWav(std::string image, TWavSound& sound, std::string& errorText);

class TSoundSink {
 public:
  virtual ~TSoundSink() = default;
  // Starts playing and returns at once; a new sound replaces one still playing.
  virtual void Play(std::shared_ptr<const TWavSound> sound) = 0;
  virtual void Stop() = 0;
};

class TSoundCache {
 public:
  static constexpr int64_t kMaxBytes = 64 * 1024 * 1024;

  // logFailure gets one text per file that could not be loaded, once per
  // file however often it is played again. Without a
  // sink files are still read and checked, and nothing plays.
  explicit TSoundCache(TSoundSink* sink = nullptr,
                       std::function<void(const std::string&)> logFailure = {});
  void SetSink(TSoundSink* sink) { sink_ = sink; }

  // Plays the named file from memory, reading it only when the name differs
  // from the one read last. A file that is missing or empty plays nothing
  // and leaves the cache alone; one that is too big or no usable WAV is not
  // loaded (and the sound before it is not played instead).
  void PlayWavFile(const std::string& name);

  const std::string& CachedName() const { return cachedName_; }
  bool SoundLoaded() const { return sound_ != nullptr; }
  int LoadCount() const { return loads_; }

 private:
  TSoundSink* sink_;
  std::function<void(const std::string&)> logFailure_;
  std::string cachedName_;
  std::shared_ptr<const TWavSound> sound_;
  int loads_ = 0;
  // Files whose failure was logged: a rule alternating two files reloads
  // them at every line, and the log must not grow with each.
  std::set<std::string> loggedFailures_;
};

}  // namespace quorin
