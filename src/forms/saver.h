#pragma once
// The screen saver: the idle procedure behind the keyboard's IdleHook and
// the gliding box with the time of day that it shows.

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "forms/settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/memory.h"

namespace adrfix::util {
class Dates;
}  // namespace adrfix::util

namespace adrfix::forms {

class ScreenSaver {
 public:
  // Reads SaverDelay and the dialog colours from `settings`.
  ScreenSaver(const Settings& settings, ScreenParts screen, const util::Dates& dates,
              platform::Console& console, platform::Clock& clock, platform::Memory& memory);
  // The idle hook installed by Install refers to this object.
  ScreenSaver(const ScreenSaver&) = delete;
  ScreenSaver& operator=(const ScreenSaver&) = delete;

  // Makes SaverIdle the keyboard's idle hook and ShowSaverBox what it shows
  // (the idle clock starts at the first idle call).
  void Install();

  // The idle procedure: after SaverDelay seconds without a key it puts the
  // screen aside, runs SaverShow until a key, swallows that key and puts
  // screen, cursor shape and position back.
  void SaverIdle();
  // The moving box with the time of day (what Install makes SaverShow).
  // Returns when a key is waiting, leaving it unread.
  void ShowSaverBox();
  // The next place of the moving box: column 2..ScreenCols-28, row
  // 2..ScreenRows-4 (random from the saver's generator).
  GridCell PickSaverTarget();
  // Glides the window step by step to the column and row.
  void GlideWindow(screen::Window* window, GridCell target);

  // The procedure that shows the saver's moving box; the saver does nothing
  // while it is empty.
  std::function<void()> SaverShow;
  // Seed of the saver's random generator. Empty: seeded from the clock each
  // time the box appears. Tests set it for repeatable glides.
  std::optional<std::uint32_t> SaverSeed;

 private:
  const Settings& settings_;
  ScreenParts screen_;
  const util::Dates& dates_;
  platform::Console& console_;
  platform::Clock& clock_;
  platform::Memory& memory_;
  // Time of day (seconds since midnight) at which the idle period began.
  double idle_start_ = 0.0;
  std::mt19937 saver_random_;
  // The saver's copy of the screen, allocated once.
  std::vector<platform::Cell> saved_screen_;
};

}  // namespace adrfix::forms
