// Plays checked WAV images from memory on the default audio output through
// Qt Multimedia. A new sound stops the one still playing. Without an audio
// output nothing plays and nothing fails.
//
// Thread: user-interface thread only (the sink needs its event loop).
#pragma once

#include <QBuffer>
#include <QObject>
#include <memory>

#include "writer/actions/sound.h"

class QAudioSink;

namespace quorin {

class TQtSoundSink : public QObject, public TSoundSink {
 public:
  explicit TQtSoundSink(QObject* parent = nullptr);
  ~TQtSoundSink() override;

  void Play(std::shared_ptr<const TWavSound> sound) override;
  void Stop() override;

 private:
  std::unique_ptr<QAudioSink> sink_;
  QBuffer buffer_;
  // Kept while it plays: the buffer reads from its samples.
  std::shared_ptr<const TWavSound> playing_;
};

}  // namespace quorin
