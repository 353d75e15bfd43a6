#pragma once
// Starting the system's web browser on an address, as a desktop's "open" does.
#include <string>

namespace ogt::platform {

// Asks the system to open `url` (an address this program made, never one it was given) in the
// user's browser: xdg-open on Linux and the BSDs, open on macOS, the shell on Windows; the
// browser is started without a shell and left running. False when it could not be started.
bool open_in_browser(const std::string& url);

} // namespace ogt::platform
