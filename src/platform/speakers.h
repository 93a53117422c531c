#pragma once
// The speakers: the terminal one rings the console bell for error beeps and
// keeps tones silent; the recording one keeps every call for tests.

#include <vector>

#include "platform/console.h"
#include "platform/speaker.h"

namespace adrfix::platform {

class ConsoleSpeaker final : public Speaker {
 public:
  explicit ConsoleSpeaker(Console& console) : console_(console) {}
  void Tone(unsigned, unsigned) override {}
  void Bell() override { console_.Bell(); }

 private:
  Console& console_;
};

class RecordingSpeaker final : public Speaker {
 public:
  // One call: a tone, or a bell (frequency and ms 0).
  struct Sound {
    bool bell = false;
    unsigned frequency = 0;
    unsigned ms = 0;
    friend bool operator==(const Sound&, const Sound&) = default;
  };

  void Tone(unsigned frequency, unsigned ms) override { sounds_.push_back({false, frequency, ms}); }
  void Bell() override { sounds_.push_back({true, 0, 0}); }

  const std::vector<Sound>& Sounds() const { return sounds_; }
  int BellCount() const {
    int n = 0;
    for (const Sound& s : sounds_) n += s.bell ? 1 : 0;
    return n;
  }
  void Clear() { sounds_.clear(); }

 private:
  std::vector<Sound> sounds_;
};

}  // namespace adrfix::platform
