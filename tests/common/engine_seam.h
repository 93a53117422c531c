#pragma once
// The engine's inner steps that tests reach directly: the page cache and its
// order, the retry check and its budget, the error log, the work buffer, the
// result of a file step and the step to the next key. Everything else goes
// through the public operations.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace adrfix::engine {

class EngineTestSeam {
 public:
  explicit EngineTestSeam(Engine& engine) : engine_(engine) {}

  CacheSlot* GetPage(IndexFile& index, std::int32_t n) { return engine_.GetPage(index, n); }
  CacheSlot* NewPage(IndexFile& index, std::int32_t& n) { return engine_.NewPage(index, n); }
  void PageChanged(CacheSlot& slot) { engine_.PageChanged(slot); }
  const std::vector<CacheSlot>& PageCache() const { return engine_.PageCache; }
  const LruOrder& LruList() const { return engine_.LruList; }
  static void PackPage(std::uint8_t* page, int key_length) { Engine::PackPage(page, key_length); }
  static void UnpackPage(std::uint8_t* page, int key_length) {
    Engine::UnpackPage(page, key_length);
  }

  void NextKey(IndexFile& index, RecordNumber& n, std::string& key) {
    engine_.NextKey(index, n, key);
  }
  bool CheckRetry(std::int16_t& counter) { return engine_.CheckRetry(counter); }
  std::int16_t RetryCounter() const { return engine_.RetryCounter; }
  bool WriteErrorLog(std::string_view name, RecordNumber record) {
    return engine_.WriteErrorLog(name, record);
  }
  std::uint8_t* WorkBuffer() { return engine_.WorkBuffer.data(); }
  // The result of a file step, as the step itself would store it.
  void SetEngineError(std::uint16_t code) { engine_.status_.EngineError = code; }

 private:
  Engine& engine_;
};

}  // namespace adrfix::engine
