#include "foundation/ZAVException.h"

#include <cstring>

namespace Norvek {

char* CopyString(const char* text) {
    // A null text is copied as the empty text rather than read through.
    if (text == nullptr) {
        text = "";
    }
    const size_t size = std::strlen(text);
    char* copy = new char[size + 1];
    std::memcpy(copy, text, size + 1);
    return copy;
}

char* CopyString(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

ZAVException::ZAVException(const char* message)
    : m_message(CopyString(message)), m_location(nullptr), m_description(m_message) {}

ZAVException::ZAVException(const char* function, int line, const char* message)
    : m_message(nullptr), m_location(nullptr), m_description(nullptr) {
    // Build all three buffers before taking ownership so that an allocation
    // failure part-way leaks nothing.
    // Null texts would be undefined behaviour below; they count as empty.
    std::string location = std::string(function ? function : "") + "(" + std::to_string(line) + ")";
    std::string description = location + ": " + (message ? message : "");
    char* messageCopy = CopyString(message);
    char* locationCopy = nullptr;
    try {
        locationCopy = CopyString(location);
        m_description = CopyString(description);
    } catch (...) {
        delete[] locationCopy;
        delete[] messageCopy;
        throw;
    }
    m_message = messageCopy;
    m_location = locationCopy;
}

ZAVException::ZAVException(const ZAVException& other)
    : m_message(nullptr), m_location(nullptr), m_description(nullptr) {
    if (other.m_message == nullptr) {
        return;  // a copy of a moved-from exception is empty as well
    }
    char* messageCopy = CopyString(other.m_message);
    if (other.m_location == nullptr) {
        // A message-only copy shares its own message buffer as description.
        m_message = messageCopy;
        m_description = messageCopy;
        return;
    }
    char* locationCopy = nullptr;
    try {
        locationCopy = CopyString(other.m_location);
        m_description = CopyString(other.m_description);
    } catch (...) {
        delete[] locationCopy;
        delete[] messageCopy;
        throw;
    }
    m_message = messageCopy;
    m_location = locationCopy;
}

ZAVException::ZAVException(ZAVException&& other) noexcept
    : m_message(other.m_message), m_location(other.m_location), m_description(other.m_description) {
    other.m_message = nullptr;
    other.m_location = nullptr;
    other.m_description = nullptr;
}

ZAVException::~ZAVException() {
    delete[] m_message;
    if (m_location != nullptr) {
        delete[] m_location;
        delete[] m_description;
    }
}

const char* ZAVException::what() const {
    return m_message;
}

const char* ZAVException::where() const {
    return m_location;
}

const char* ZAVException::full_description() const {
    return m_description;
}

// Out-of-line destructors give every class of the family one home for its
// virtual table, so all translation units and the shared library's users see
// the same type information.
TrackerException::~TrackerException() = default;
AlreadyExistsException::~AlreadyExistsException() = default;
InvalidDataException::~InvalidDataException() = default;
NotFoundException::~NotFoundException() = default;
NotInitializedException::~NotInitializedException() = default;
NotSupportedException::~NotSupportedException() = default;
OutOfRangeException::~OutOfRangeException() = default;
IOException::~IOException() = default;
HttpException::~HttpException() = default;
JSONException::~JSONException() = default;
CameraPluginLoaderException::~CameraPluginLoaderException() = default;
ClassNotFoundException::~ClassNotFoundException() = default;
InvalidXMLException::~InvalidXMLException() = default;
LibraryLoadException::~LibraryLoadException() = default;

}  // namespace Norvek
