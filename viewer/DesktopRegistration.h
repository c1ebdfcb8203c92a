#pragma once
// Registration with the desktop, the freedesktop way, only when asked for (quillon --register):
// a desktop entry for the document types and the two URL schemes, a shared-mime-info package
// (".vrix" also by its magic), the desktop's databases brought up to date, and Quillon made the
// default program for each type and scheme that has no default yet. Unregistering removes all of
// it, and only Quillon's own defaults.
#include <string>
#include <vector>

namespace quillon {

extern const char kDesktopFileName[];   // "quillon.desktop"
// The document types, then the two scheme handlers.
std::vector<std::string> const &HandledTypes();

std::string DataHome();     // $XDG_DATA_HOME, else ~/.local/share
std::string ConfigHome();   // $XDG_CONFIG_HOME, else ~/.config
std::string DesktopFilePath();
std::string MimePackagePath();

// The Exec line's program as the desktop entry format quotes it.
std::string DesktopExecQuoted(std::string const &program);
std::string DesktopEntryText(std::string const &program);
std::string MimePackageText();

// The desktop entry named as default for the type in the mimeapps.list files (the user's
// config, the config dirs, the user's and system data's applications folders); empty for none.
std::string DefaultApplication(std::string const &type);

// false with a message when a file cannot be written.
bool RegisterDesktop(std::string const &program, std::string *error);
bool UnregisterDesktop(std::string *error);

}  // namespace quillon
