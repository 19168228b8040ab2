// A settings change sent by the interface, decoded over the current record: one pure function shared
// by both backends, so that the checks and the per-key rules live in one place.
#pragma once

#include "base/error.h"
#include "core/backend.h"
#include "core/settings.h"

namespace marvane {

struct SettingsChange {
  Settings next;
  bool clearBitrateFallback = false;  // "bitrate" was sent: the automatic bit-rate fallback ends
  bool clearEnhancedFailed = false;   // "enhanced_engine" was sent: its failure mark is forgotten
};

enum class SettingsRules {
  kFull,  // the session controller's: every interface key with its extra rules
  kDemo,  // the demonstration backend's: plain decoding, no marks, and "pad_hidden" ignored
};

// Decodes each known key of changes into a copy of old (unknown keys are ignored), applies the key's
// rules, then checks the whole record. A value of the wrong JSON type or out of its key's bounds is
// 400 "BAD_REQUEST" "Valor inválido em <key>."; a record that fails the checks returns their error.
Result<SettingsChange> applySettingsChanges(const Settings& old, const RawFields& changes,
                                            SettingsRules rules = SettingsRules::kFull);

}  // namespace marvane
