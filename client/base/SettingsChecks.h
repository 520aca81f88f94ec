#pragma once
// What the settings file holds for the fields of the Interfacing page,
// checked as the page checks what is typed: a text the page would refuse is
// not taken from the file either (it would otherwise be read as some other
// value, "0x10" as port 0), and a line on the report names the key, the text
// (bytes outside printable ASCII as \xHH), the page's reason and what is
// used instead. Also the report of the lines the file's reader dropped.

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zavclient {

class ClientSettings;

// Each getter: true with the stored value when the key is present and
// usable; false, leaving the caller's value (its default) alone, when the
// key is missing or refused.
bool GetCheckedDTrackPort(const ClientSettings& settings, unsigned index, int& port,
                          std::ostream& report);
bool GetCheckedDTrackMulticastPort(const ClientSettings& settings, int& port, std::ostream& report);
bool GetCheckedDTrackAddress(const ClientSettings& settings, unsigned index, std::string& address,
                             std::ostream& report);
bool GetCheckedDTrackMulticastAddress(const ClientSettings& settings, std::string& address,
                                      std::ostream& report);
bool GetCheckedFramesLog(const ClientSettings& settings, int& frames, std::ostream& report);

// A text as it can be shown on a terminal whatever its bytes.
std::string EscapedSettingText(const std::string& text);

// One line per dropped line of the file `path` (its number from 1 and its
// text), up to a limit, then one line for the rest.
void ReportDroppedSettingLines(const std::string& path,
                               const std::vector<std::pair<std::size_t, std::string>>& lines,
                               std::ostream& report);

}  // namespace zavclient
