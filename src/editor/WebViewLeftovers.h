#pragma once

// Housekeeping for the web view on Linux. A plug-in's web view runs WebKit through a
// helper program that JUCE writes to a temporary file named "temp_<hex>_juce_linux_subprocess";
// WebKit names its cache and data folders after that program, in the user's cache and
// data folders, so every opening of the editor would leave two new folders behind.

namespace webview
{
// Removes those folders whose helper program no longer exists (its web view has closed);
// folders of web views that are still open are left alone. Does nothing elsewhere.
void removeLeftovers();
} // namespace webview
