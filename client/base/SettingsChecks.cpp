/*
 * Puts range and address checks between the stored settings and the code that uses them. Each
 * getter passes the stored text to CheckedNumber or CheckedAddress, which write the caller's
 * variable only on success. That variable must therefore hold its default before the call, since a
 * refusal reports its content as the value used. Texts from the file pass through
 * EscapedSettingText on their way to the report, so control bytes in them cannot act on a
 * terminal.
 */
#include "base/SettingsChecks.h"

#include <cstdio>

#include "base/ClientSettings.h"
#include "base/DottedQuad.h"
#include "base/FieldNumbers.h"

namespace zavclient {

namespace {

// Inclusive, and within the range of int, which the cast in CheckedNumber relies on.
constexpr int kMostFramesToLog = 10000000;
// Dropped lines named one by one; the rest are counted.
constexpr std::size_t kMostLinesNamed = 10;
// Bytes of a dropped line that are shown.
constexpr std::size_t kMostBytesShown = 80;

const char* const kClientAddressReason =
    "Please enter a valid client address before enabling DTrack output or leave the field empty";
const char* const kMulticastAddressReason =
    "Please enter a valid multicast address before enabling DTrack or leave the field empty";

// Gives the key of a numbered field: "DTrackPort" and 2 give "DTrackPort2".
std::string Indexed(const char* family, unsigned index) {
    return family + std::to_string(index);
}

// Only `text` is escaped here; `instead` is written as it comes, so a caller that passes file text
// or an address has to quote and escape it first.
void ReportRefused(const std::string& key, const std::string& text, const std::string& reason,
                   const std::string& instead, std::ostream& report) {
    report << "Settings: " << key << " \"" << EscapedSettingText(text) << "\" is not used ("
           << reason << "); " << instead << " is used instead." << std::endl;
}

// A whole decimal number from `low` to `high`, as the page's numeric fields
// take it (never octal or hexadecimal, no fraction, nothing after it).
bool CheckedNumber(const ClientSettings& settings, const std::string& key, const char* section,
                   int low, int high, const std::string& reason, int& value, std::ostream& report) {
    std::string text;
    // A missing key is no error: the default stays and nothing is reported.
    if (!settings.GetRaw(text, key, section)) return false;
    const DecimalText typed = ReadDecimal(text.c_str(), true);
    // Both bounds are ints, so a value that passes the range test fits the cast; testing after the
    // cast could let a wrapped number through.
    if (typed.complete && typed.value >= low && typed.value <= high) {
        value = static_cast<int>(typed.value);
        return true;
    }
    // `value` still holds the caller's default at this point, so the report names what really
    // stays in force.
    ReportRefused(key, text, reason, std::to_string(value), report);
    return false;
}

bool CheckedPort(const ClientSettings& settings, const std::string& key, int& port,
                 std::ostream& report) {
    return CheckedNumber(settings, key, ClientSettings::kSettings, kLowestPort, kHighestPort,
                         "please enter a port from " + std::to_string(kLowestPort) + " to " +
                             std::to_string(kHighestPort),
                         port, report);
}

// An address the page would store: empty, or one that `usable` accepts.
bool CheckedAddress(const std::string& key, const std::string& text,
                    bool (*usable)(const std::string&), const char* reason, std::string& address,
                    std::ostream& report) {
    if (usable(text)) {
        address = text;
        return true;
    }
    // The kept address may be empty, which the added quotes make visible in the report as "".
    ReportRefused(key, text, reason, "\"" + EscapedSettingText(address) + "\"", report);
    return false;
}

}  // namespace

bool GetCheckedDTrackPort(const ClientSettings& settings, unsigned index, int& port,
                          std::ostream& report) {
    return CheckedPort(settings, Indexed("DTrackPort", index), port, report);
}

bool GetCheckedDTrackMulticastPort(const ClientSettings& settings, int& port,
                                   std::ostream& report) {
    return CheckedPort(settings, "DTrackMulticastPort", port, report);
}

bool GetCheckedDTrackAddress(const ClientSettings& settings, unsigned index, std::string& address,
                             std::ostream& report) {
    // Read into a local first, so that a refused text never reaches the caller's `address`.
    std::string text;
    if (!settings.GetDTrackAddress(index, text)) return false;
    // The value was already fetched by its index; the key built here serves only the report.
    return CheckedAddress(Indexed("DTrackAddress", index), text, IsIPv4Address,
                          kClientAddressReason, address, report);
}

bool GetCheckedDTrackMulticastAddress(const ClientSettings& settings, std::string& address,
                                      std::ostream& report) {
    std::string text;
    if (!settings.GetDTrackMulticastAddress(text)) return false;
    return CheckedAddress("DTrackMulticastAddress", text, IsIPv4MulticastAddress,
                          kMulticastAddressReason, address, report);
}

bool GetCheckedFramesLog(const ClientSettings& settings, int& frames, std::ostream& report) {
    return CheckedNumber(
        settings, "FramesLog", ClientSettings::kLogging, 0, kMostFramesToLog,
        "please enter a whole number of frames from 0 to " + std::to_string(kMostFramesToLog),
        frames, report);
}

std::string EscapedSettingText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, a byte such as 0xE9 is negative and would be widened to FFFFFFE9
        // when printed; the cast keeps it at two digits.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so that the four characters \x41 in the file show as
        // \x5Cx41 and cannot be mistaken for an escaped byte.
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
            out += c;
        } else {
            // Room for a backslash, an x, two digits and the terminating zero.
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

void ReportDroppedSettingLines(const std::string& path,
                               const std::vector<std::pair<std::size_t, std::string>>& lines,
                               std::ostream& report) {
    for (std::size_t i = 0; i < lines.size() && i < kMostLinesNamed; ++i) {
        const std::string& text = lines[i].second;
        // The text is cut before it is escaped, so the limit counts bytes of the file: 80 control
        // bytes show as 320 characters. The dots after the closing quote appear only when
        // something was cut.
        report << "Settings: line " << lines[i].first << " of " << path
               << " is not a key = value pair and is dropped: \""
               << EscapedSettingText(text.substr(0, kMostBytesShown))
               << (text.size() > kMostBytesShown ? "\"..." : "\"") << std::endl;
    }
    // With 13 dropped lines, ten are named above and this line tells of 3 more. The test also
    // keeps the unsigned subtraction from wrapping.
    if (lines.size() > kMostLinesNamed) {
        report << "Settings: " << lines.size() - kMostLinesNamed << " more lines of " << path
               << " are dropped." << std::endl;
    }
}

}  // namespace zavclient
