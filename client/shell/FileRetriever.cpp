/*
 * Fetches a named file from a base location and hands it to a stream, choosing the source by the
 * URL's scheme. RetrieveFile gathers the whole content in memory first, through HttpGet or
 * RetrieveLocalFile, and writes it out only once that has succeeded. Each failure leaves its
 * reason in m_lastError, which is cleared at the start of the next call.
 */
#include "shell/FileRetriever.h"

#include "shell/BoundedFileRead.h"
#include "shell/CalibrationLocation.h"

namespace zavclient {

namespace {

const char* const kFileScheme = "file://";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes %XX escapes; false for a broken escape or an escaped NUL byte.
bool PercentDecode(const std::string& text, std::string& decoded) {
    // "%41" gives 4 * 16 + 1 = 65, the letter A. "%4" at the end of the text is refused, since
    // both digits must be present.
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace

UrlFileRetriever::UrlFileRetriever(const std::string& baseUrl, const TransferLimits& limits,
                                   const std::atomic<bool>* cancel)
    : m_baseUrl(baseUrl), m_limits(limits), m_cancel(cancel) {}

bool UrlFileRetriever::RetrieveFile(const std::string& name, std::ostream& out) {
    m_lastError.clear();
    const std::string url = JoinLocation(m_baseUrl, name);
    std::string content;
    if (url.compare(0, std::char_traits<char>::length(kFileScheme), kFileScheme) == 0) {
        if (!RetrieveLocalFile(url, content)) return false;
    } else {
        HttpGetResult answer = HttpGet(url, m_limits, m_cancel);
        if (!answer.error.empty()) {
            m_lastError = url + ": " + answer.error;
            return false;
        }
        if (answer.status != 200) {
            m_lastError = url + ": the server answered " + std::to_string(answer.status);
            return false;
        }
        content.swap(answer.body);
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing brings out a write error still hidden in the stream's buffer before the state is
    // tested.
    out.flush();
    if (!out) {
        m_lastError = url + ": the file could not be written";
        return false;
    }
    return true;
}

bool UrlFileRetriever::RetrieveLocalFile(const std::string& url, std::string& content) {
    std::string path;
    if (!PercentDecode(url.substr(std::char_traits<char>::length(kFileScheme)), path) ||
        path.empty() || path[0] != '/') {
        m_lastError = url + ": not a local absolute path";
        return false;
    }
    // The flag is looked at once, before the read starts; the read itself is not given it.
    if (m_cancel != nullptr && m_cancel->load()) {
        m_lastError = url + ": cancelled";
        return false;
    }
    std::string why;
    if (!ReadRegularFile(path, m_limits.maxBodyBytes, content, why)) {
        m_lastError = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace zavclient
