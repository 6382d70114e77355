#include "tone/sound_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessavox {
namespace {

static_assert((SoundRenderer::kRingSamples & (SoundRenderer::kRingSamples - 1)) == 0);
// The fade after the known tones dies away within this many pieces of silence.
constexpr std::uint64_t kMostTailPieces = 16;

}  // namespace

SoundRenderer::SoundRenderer()
    : ring_(kRingSamples, 0.0f),
      wave_(std::make_unique<SquareWave>(kSampleRateHz)),
      saved_(std::make_unique<SquareWave>(*wave_)),
      scratch_(kTailPieceSamples) {}

StreamSamples SoundRenderer::samples(std::uint64_t origin) const {
  return StreamSamples{ring_.data(), kRingSamples - 1, origin};
}

void SoundRenderer::beginStretch() { wave_->reset(); }

void SoundRenderer::beginStream(std::uint64_t origin, std::uint8_t index, SoundRoute* route) {
  route_ = route;
  origin_ = origin;
  if (origin != 0) wave_->reset();
  renderIndex_ = index;
  rendered_ = origin;
  tailOut_ = false;
  tailEnd_ = origin;
  newFrom_ = origin;
  stopped_ = false;
}

void SoundRenderer::renderSamples(std::uint64_t at, std::uint64_t count, SpeakerState speaker) {
  while (count > 0) {
    const std::uint64_t start = at & (kRingSamples - 1);
    const std::uint64_t run = std::min(count, kRingSamples - start);
    wave_->render(&ring_[start], static_cast<std::size_t>(run), speaker);
    at += run;
    count -= run;
  }
}

// The end of the known tones, made as the end of the sound; the wave as it stood is kept, to be
// made again should a tone follow.
void SoundRenderer::makeTail() {
  *saved_ = *wave_;
  std::uint64_t at = rendered_;
  do {
    renderSamples(at, kTailPieceSamples, SpeakerState{});
    at += kTailPieceSamples;
  } while (!wave_->silent() && at - rendered_ < kMostTailPieces * kTailPieceSamples);
  tailEnd_ = at;
  tailOut_ = true;
}

// A tone follows the end as it was made: the wave goes back to where it stood. A route that pulls
// may have taken part of that end already; those samples stay as they were heard, and the wave goes
// on from the last of them, silent through them as they were made.
void SoundRenderer::takeBackTail() {
  *wave_ = *saved_;
  tailOut_ = false;
  const std::uint64_t keptTo = route_ != nullptr ? origin_ + route_->retract(rendered_ - origin_) : rendered_;
  while (rendered_ < keptTo) {
    const std::uint64_t run = std::min(keptTo - rendered_, kTailPieceSamples);
    wave_->render(scratch_.data(), static_cast<std::size_t>(run), SpeakerState{});
    rendered_ += run;
  }
  newFrom_ = std::min(newFrom_, rendered_);
}

void SoundRenderer::render(const ToneStretch& stretch, std::uint64_t limit) {
  while (rendered_ < limit && !stopped_) {
    if (renderIndex_ == stretch.nextIndex()) {
      if (!tailOut_) makeTail();
      return;
    }
    const KnownTone& k = stretch.tone(renderIndex_);
    const std::uint64_t toneEnd = k.endSample();
    if (rendered_ >= toneEnd) {
      ++renderIndex_;
      continue;
    }
    if (tailOut_) {
      takeBackTail();
      continue;
    }
    const std::uint64_t to = std::min(toneEnd, limit);
    renderSamples(rendered_, to - rendered_, SpeakerState{true, k.divisor});
    rendered_ = to;
  }
}

std::optional<NewSamples> SoundRenderer::takeNew() {
  const std::uint64_t end = made();
  if (newFrom_ >= end) return std::nullopt;
  // After a stop nothing is made again: the whole of it is firm.
  const NewSamples fresh{newFrom_, end, stopped_ ? end : rendered_};
  newFrom_ = end;
  return fresh;
}

std::uint64_t SoundRenderer::fadeOutFrom(std::uint64_t from) {
  const std::uint64_t end = made();
  const auto fade = static_cast<std::uint64_t>(wave_->fadeSamples());
  for (std::uint64_t i = from; i < end; ++i) {
    const std::uint64_t d = i - from;
    const float gain =
        d < fade ? static_cast<float>(std::cos(std::numbers::pi / 2 * static_cast<double>(d) / fade)) : 0.0f;
    ring_[i & (kRingSamples - 1)] *= gain;
  }
  if (from < end) newFrom_ = std::min(newFrom_, from);
  stopped_ = true;
  return std::min(end, from + fade);
}

}  // namespace tessavox
