#pragma once
// How the two records that exist only in the client travel in the archives,
// and the serialization entry points for them. Every other record the client
// exchanges uses the protocol library's serializers, so both sides write and
// read the same members with the same widths.
//
// DoroSerialInfo: the class preamble, then its 160 characters one by one. In
// the portable archive each character is a portable integer (00; 01 and the
// byte; FF and the byte for the bytes 80 to FF), so a body is 162 to 322
// bytes long. In the text archive each character is a signed decimal number,
// and the reader keeps the low 8 bits of whatever number it finds there.
//
// PanelVersion: the class preamble, then its four texts in order.

#include <string>
#include <type_traits>

#include "connection/DoroSerialInfo.h"
#include "connection/PanelVersion.h"
#include "protocol/RecordTraits.h"
#include "protocol/Serialization.h"
#include "protocol/TextIArchive.h"

namespace Norvek {
namespace Client {

// One character of a DoroSerialInfo. The text archive reads it as a number
// of 16 bits and keeps the low 8 bits, as the text writer widens each
// character to 16 bits.
template <class Archive>
void SerialInfoCharacter(Archive& ar, char& character) {
    if constexpr (std::is_same<Archive, boost::archive::TextIArchive>::value) {
        short wide = 0;
        ar >> wide;
        character = static_cast<char>(static_cast<unsigned short>(wide) & 0xFFu);
    } else {
        ar& character;
    }
}

}  // namespace Client
}  // namespace Norvek

template <class Archive>
void serialize(Archive& ar, DoroSerialInfo& info, const unsigned int /*version*/) {
    // Character by character: a C array would otherwise travel with a count.
    for (auto& entry : info.entries) {
        for (char& character : entry) Norvek::Client::SerialInfoCharacter(ar, character);
    }
}

template <class Archive>
void serialize(Archive& ar, PanelVersion& panel, const unsigned int /*version*/) {
    ar& panel.text1;
    ar& panel.text2;
    ar& panel.text3;
    ar& panel.text4;
}

ZAV_PROTOCOL_RECORD(DoroSerialInfo)
ZAV_PROTOCOL_RECORD(PanelVersion)

// The entry points are built once, in the client connection library.
#define ZAV_CLIENT_RECORD_EXTERN extern
ZAV_PROTOCOL_ENTRY_POINTS(ZAV_CLIENT_RECORD_EXTERN, DoroSerialInfo)
ZAV_PROTOCOL_ENTRY_POINTS(ZAV_CLIENT_RECORD_EXTERN, PanelVersion)
#undef ZAV_CLIENT_RECORD_EXTERN
