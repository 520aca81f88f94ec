/*
 * Builds the text of each archive error in its constructor, under the library's general code
 * other_exception, so that what() only hands out a stored string.
 */
#include "protocol/PortableArchiveException.h"

#include <locale>
#include <sstream>

namespace eos {

namespace {

template <typename Float>
std::string IllegalFloatMessage(Float value) {
    std::ostringstream text;
    // The classic locale keeps the number's format independent of the process's global locale.
    text.imbue(std::locale::classic());
    text << "serialization of illegal floating point value: " << value;
    return text.str();
}

}  // namespace

portable_archive_exception::portable_archive_exception()
    : boost::archive::archive_exception(other_exception),
      m_message("cannot read a negative number into an unsigned type") {}

// The size byte keeps its sign in the text: 9 ends the message with "9", and -5, a negative number
// of five bytes, with "-5".
portable_archive_exception::portable_archive_exception(signed char invalidSize)
    : boost::archive::archive_exception(other_exception),
      m_message("requested integer size exceeds type size: " +
                std::to_string(static_cast<int>(invalidSize))) {}

portable_archive_exception::portable_archive_exception(float abnormal)
    : boost::archive::archive_exception(other_exception),
      m_message(IllegalFloatMessage(abnormal)) {}

portable_archive_exception::portable_archive_exception(double abnormal)
    : boost::archive::archive_exception(other_exception),
      m_message(IllegalFloatMessage(abnormal)) {}

portable_archive_exception::~portable_archive_exception() noexcept = default;

// The pointer is valid only as long as this exception object lives.
const char* portable_archive_exception::what() const noexcept {
    return m_message.c_str();
}

}  // namespace eos
