#pragma once
// Errors of the portable binary archive. They derive from the serialization
// library's archive exception, so a caller that catches that type catches
// every archive failure, whichever archive kind raised it.

#include <string>

#include <boost/archive/archive_exception.hpp>

namespace eos {

class portable_archive_exception : public boost::archive::archive_exception {
public:
    // A negative size byte met while reading into an unsigned type.
    portable_archive_exception();
    // A size byte larger than the width of the type being read.
    explicit portable_archive_exception(signed char invalidSize);
    // A NaN or an infinity under the archive's no-infnan flag.
    explicit portable_archive_exception(float abnormal);
    explicit portable_archive_exception(double abnormal);

    ~portable_archive_exception() noexcept override;

    const char* what() const noexcept override;

private:
    std::string m_message;
};

}  // namespace eos
