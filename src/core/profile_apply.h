// Turning the selected profile into what the engine and the interface use: sensitivities folded into
// the mouse-look values, the Xbox conversion, and the profile's rows, settings and name in the document.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/hub.h"
#include "core/profile_info.h"
#include "core/profile_store.h"

namespace marvane {

// True while the platform setting is "xbox".
std::atomic<bool>& xboxPlatform();

// The mouse DPI reported to the engine for a settings record.
int engineDpi(const Settings& s);
// The part of the requested sensitivity that the capped engine DPI cannot carry (1 when none).
double profileSensFactor(const Settings& s);
// The document with the aiming sensitivity and the factor folded into its look values.
std::string withSens(const std::string& document, int aim, double factor);
std::string xboxProfileId(std::string_view id);
// The document converted for Xbox: platform, ID, controller names in labels, engine-only keys removed.
std::string xboxProfile(const std::string& document);
// The record to show: the Xbox conversion's when the Xbox flag is set and it parses.
ProfileInfo shownProfile(const std::string& effective, const ProfileInfo& parsed);
// The selected profile's sensitivities copied into a settings record.
void profileSensInto(ProfileStore& store, Settings& s);
// Parses the selected profile and shows it in the document; returns the parsed record.
Result<ProfileInfo> publishProfile(Hub& hub, ProfileStore& store);

}  // namespace marvane
