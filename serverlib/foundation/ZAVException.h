#pragma once
// The exception family of the tracking core. Every failure inside the core is
// thrown as one of these classes; front ends catch them by reference and turn
// them into status codes, HTTP error bodies or console lines.
//
// The root is deliberately not derived from std::exception: it is part of the
// shared library's exported interface and applications catch these classes
// explicitly. Every exception carries three texts: the message, the location
// of the throw ("Function(line)", or null for a message-only exception) and a
// full description ("location: message", or the message buffer itself when
// there is no location).

#include <string>

#include "foundation/ZavExport.h"

namespace Norvek {

// Returns a new array (free with delete[]) holding a copy of `text` and its
// terminating zero; a null text gives an empty string.
ZAV_EXPORT char* CopyString(const char* text);
// The same for a standard string: the copy holds text.size() characters and a
// terminating zero.
ZAV_EXPORT char* CopyString(const std::string& text);

class ZAV_EXPORT ZAVException {
public:
    // Message-only form: no location, and the description is the message
    // buffer itself.
    explicit ZAVException(const char* message);
    // Located form: the location reads function + "(" + line + ")". Null
    // texts are taken as empty rather than crashing the thrower.
    ZAVException(const char* function, int line, const char* message);
    ZAVException(const ZAVException& other);
    // Takes over the three buffers; the source then answers null everywhere
    // and frees nothing.
    ZAVException(ZAVException&& other) noexcept;
    virtual ~ZAVException();

    virtual const char* what() const;
    virtual const char* where() const;
    virtual const char* full_description() const;

    // Assignment is not part of the family's contract; keeping it deleted
    // rules out double frees of the shared description buffer.
    ZAVException& operator=(const ZAVException&) = delete;
    ZAVException& operator=(ZAVException&&) = delete;

private:
    char* m_message;
    char* m_location;
    char* m_description;  // owned only when m_location is not null
};

// Declares a subclass that adds nothing but its type: the same two text
// constructors, forwarding to the base. Exported like the root, so that an
// application linked to a shared library of the core can catch each class.
#define NORVEK_DECLARE_EXCEPTION(Name, Base)                      \
    class ZAV_EXPORT Name : public Base {                         \
    public:                                                       \
        explicit Name(const char* message) : Base(message) {}     \
        Name(const char* function, int line, const char* message) \
            : Base(function, line, message) {}                    \
        Name(const Name& other) = default;                        \
        Name(Name&& other) noexcept = default;                    \
        ~Name() override;                                         \
    }

NORVEK_DECLARE_EXCEPTION(TrackerException, ZAVException);
NORVEK_DECLARE_EXCEPTION(AlreadyExistsException, TrackerException);
NORVEK_DECLARE_EXCEPTION(InvalidDataException, TrackerException);
NORVEK_DECLARE_EXCEPTION(NotFoundException, TrackerException);
NORVEK_DECLARE_EXCEPTION(NotInitializedException, TrackerException);
NORVEK_DECLARE_EXCEPTION(NotSupportedException, TrackerException);
NORVEK_DECLARE_EXCEPTION(OutOfRangeException, TrackerException);
NORVEK_DECLARE_EXCEPTION(IOException, TrackerException);
NORVEK_DECLARE_EXCEPTION(HttpException, TrackerException);
NORVEK_DECLARE_EXCEPTION(JSONException, TrackerException);
NORVEK_DECLARE_EXCEPTION(CameraPluginLoaderException, TrackerException);
NORVEK_DECLARE_EXCEPTION(ClassNotFoundException, CameraPluginLoaderException);
NORVEK_DECLARE_EXCEPTION(InvalidXMLException, CameraPluginLoaderException);
NORVEK_DECLARE_EXCEPTION(LibraryLoadException, CameraPluginLoaderException);

#undef NORVEK_DECLARE_EXCEPTION

}  // namespace Norvek
