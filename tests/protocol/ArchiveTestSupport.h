#pragma once
// Helpers for the archive tests: decoding a message into a value and
// describing the outcome as text, so tables of inputs can list either the
// value they give or the archive error they raise.

#include <functional>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>

#include <boost/archive/archive_exception.hpp>

#include "protocol/Serialization.h"

namespace zavtest {

// The outcome of decoding: the value as text, or "error: " and the archive
// error's message. Any other exception escapes and fails the test.
inline std::string Outcome(const std::function<std::string()>& decode) {
    try {
        return decode();
    } catch (const boost::archive::archive_exception& e) {
        return std::string("error: ") + e.what();
    }
}

template <typename T>
std::string Describe(const T& value) {
    std::ostringstream text;
    text << value;
    return text.str();
}
inline std::string Describe(bool value) {
    return value ? "true" : "false";
}
inline std::string Describe(unsigned char value) {
    return std::to_string(value);
}
inline std::string Describe(const std::string& value) {
    return "\"" + value + "\"";
}
template <typename T>
std::string Describe(const std::vector<T>& values) {
    return "size " + std::to_string(values.size());
}
inline std::string Describe(const TrackerStatus& s) {
    return "mode " + std::to_string(s.mode) + " status " + std::to_string(s.status);
}
inline std::string Describe(const DataPoint& p) {
    return "id " + std::to_string(p.id) + " residual " + Describe(p.residual);
}
inline std::string Describe(const DoroCommandData& c) {
    return "id " + std::to_string(c.id) + " payload " + Describe(c.payload);
}

// A decoder for one value type: reads the message with the given archive
// kind (client side, peer version "5.0") and describes the result.
template <typename T>
std::function<std::string(const std::string&)> Decoder(int kind) {
    return [kind](const std::string& message) {
        return Outcome([&] {
            T value{};
            DeserializeData(value, message, kind, "5.0", 1);
            return Describe(value);
        });
    };
}

// A read-only stream buffer over a text that cannot seek, like a pipe: the
// archives cannot tell how much input is left.
class UnseekableBuffer : public std::streambuf {
public:
    explicit UnseekableBuffer(std::string data) : m_data(std::move(data)) {
        char* begin = &m_data[0];
        setg(begin, begin, begin + m_data.size());
    }

private:
    std::string m_data;
};

// An output buffer that accepts nothing.
class FullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace zavtest
