#pragma once
// Reader of the text archive (see TextOArchive.h). It reads no header and
// takes the framework's own library version. Strings are checked against
// the rest of the message: a length that cannot fit, or a string cut short,
// is an input stream error rather than an allocation of the claimed size or
// a silently shortened value.

#include <istream>
#include <string>

#include <boost/archive/text_iarchive.hpp>

#include "protocol/InputBudget.h"

namespace boost {
namespace archive {

class TextIArchive : public text_iarchive_impl<TextIArchive> {
    friend class detail::interface_iarchive<TextIArchive>;
    friend class basic_text_iarchive<TextIArchive>;
    friend class load_access;

public:
    TextIArchive(std::istream& is, unsigned flags, const std::string& peerVersion, int peerFlag);
    ~TextIArchive() override;

    std::string peerVersion;
    int peerFlag;

    // Characters left in the message, or -1 when the input cannot tell.
    std::streamsize BytesLeft() const { return m_budget.Remaining(); }

    using text_iarchive_impl<TextIArchive>::load;
    void load(std::string& s);
    // 8-bit fields are written as decimal numbers from 0 to 255; a larger
    // number (or a negative one) is an error, not a value cut to 8 bits.
    void load(unsigned char& t);
    void load(signed char& t);
    void load(char& t);

private:
    Norvek::Protocol::InputBudget m_budget;
};

}  // namespace archive
}  // namespace boost
