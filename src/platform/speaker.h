#pragma once
// Speaker: the PC speaker. The caller keeps a tone's duration as a wait on
// the Clock; the speaker only makes (or records) the sound.

namespace adrfix::platform {

class Speaker {
 public:
  virtual ~Speaker() = default;
  // A tone of `frequency` Hz for `ms` milliseconds (silent on a terminal).
  virtual void Tone(unsigned frequency, unsigned ms) = 0;
  // An error beep: the terminal bell.
  virtual void Bell() = 0;
};

}  // namespace adrfix::platform
