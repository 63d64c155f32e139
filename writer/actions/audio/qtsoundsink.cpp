/*
 * Plays a WAV image by wrapping its samples in a QBuffer without copying and starting a QAudioSink
 * on the default output; every Play first stops and frees the previous sink, buffer and sound.
 */
#include "writer/actions/audio/qtsoundsink.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

namespace quorin {

TQtSoundSink::TQtSoundSink(QObject* parent) : QObject(parent) {}

TQtSoundSink::~TQtSoundSink() {
  Stop();
}

void TQtSoundSink::Stop() {
  if (sink_) sink_->stop();
  sink_.reset();
  buffer_.close();
  playing_.reset();
}

void TQtSoundSink::Play(std::shared_ptr<const TWavSound> sound) {
  Stop();
  if (!sound) return;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return;
  QAudioFormat format;
  format.setSampleRate(static_cast<int>(sound->SampleRate));
  format.setChannelCount(sound->Channels);
  // Format tag 3 is IEEE float; otherwise 8 and 16 bits map to their integer formats and any other
  // depth is played as 32-bit.
  if (sound->FormatTag == 3)
    format.setSampleFormat(QAudioFormat::Float);
  else if (sound->BitsPerSample == 8)
    format.setSampleFormat(QAudioFormat::UInt8);
  else if (sound->BitsPerSample == 16)
    format.setSampleFormat(QAudioFormat::Int16);
  else
    format.setSampleFormat(QAudioFormat::Int32);
  if (!device.isFormatSupported(format)) return;
  playing_ = std::move(sound);
  // playing_ keeps the image alive because fromRawData does not copy.
  buffer_.setData(QByteArray::fromRawData(playing_->Image.data() + playing_->DataOffset,
                                          static_cast<qsizetype>(playing_->DataSize)));
  buffer_.open(QIODevice::ReadOnly);
  sink_ = std::make_unique<QAudioSink>(device, format);
  sink_->start(&buffer_);
}

}  // namespace quorin
