// The interface window: a browser app window showing the local page.
#pragma once

#include <string>

namespace marvane::platform {

// Finds a top-level window titled exactly "MARVANE", restores or shows it and brings it to the front.
bool focusUi();
// Opens the interface URL in an app window of the first browser found, else in the default browser.
void openUi(const std::string& url);

}  // namespace marvane::platform
