/*
 * Pins down the exception classes' inheritance, their texts and above all who owns the text
 * buffers. The static assertions fix the class tree at compile time, and the catch tests show the
 * same tree at run time. An exception built from a message alone keeps one buffer that serves as
 * message and description, while one built with a function and line has separate texts for
 * message, location and description. Copying, moving and destroying must respect that difference,
 * so many checks compare addresses rather than characters.
 */
#include "foundation/ZAVException.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

using namespace Norvek;

namespace {

// The class tree: every class derives from the one named beside it, and the
// root stays outside the standard exception hierarchy.
static_assert(!std::is_base_of<std::exception, ZAVException>::value, "root is not std::exception");
static_assert(std::is_base_of<ZAVException, TrackerException>::value, "");
static_assert(std::is_base_of<TrackerException, AlreadyExistsException>::value, "");
static_assert(std::is_base_of<TrackerException, InvalidDataException>::value, "");
static_assert(std::is_base_of<TrackerException, NotFoundException>::value, "");
static_assert(std::is_base_of<TrackerException, NotInitializedException>::value, "");
static_assert(std::is_base_of<TrackerException, NotSupportedException>::value, "");
static_assert(std::is_base_of<TrackerException, OutOfRangeException>::value, "");
static_assert(std::is_base_of<TrackerException, IOException>::value, "");
static_assert(std::is_base_of<TrackerException, HttpException>::value, "");
static_assert(std::is_base_of<TrackerException, JSONException>::value, "");
static_assert(std::is_base_of<TrackerException, CameraPluginLoaderException>::value, "");
static_assert(std::is_base_of<CameraPluginLoaderException, ClassNotFoundException>::value, "");
static_assert(std::is_base_of<CameraPluginLoaderException, InvalidXMLException>::value, "");
static_assert(std::is_base_of<CameraPluginLoaderException, LibraryLoadException>::value, "");
static_assert(!std::is_base_of<NotFoundException, IOException>::value, "siblings stay apart");
// No subclass adds a member.
static_assert(sizeof(LibraryLoadException) == sizeof(ZAVException), "");
// Deleting a derived exception through a pointer to the root is defined only with a virtual
// destructor.
static_assert(std::has_virtual_destructor<ZAVException>::value, "");

// EXPECT_EQ on two char pointers compares addresses, so this demands one shared buffer and not
// merely equal text. The destructor therefore has to release that buffer once, not twice.
TEST(ExceptionTexts, MessageOnlyHasNoLocationAndSharesItsBuffer) {
    ZAVException e("Index out of range");
    EXPECT_STREQ(e.what(), "Index out of range");
    EXPECT_EQ(e.where(), nullptr);
    EXPECT_EQ(e.full_description(), e.what());
}

TEST(ExceptionTexts, LocationAndDescription) {
    struct Case {
        const char* function;
        int line;
        const char* message;
        const char* where;
        const char* description;
    };
    // The location is the function name with the line in parentheses, and the description adds ":
    // " and the message. Zero and negative lines are printed as they are, an empty message still
    // leaves the ": " behind, and a trailing newline is kept.
    const Case cases[] = {
        {"StartGrabber", 916, "x", "StartGrabber(916)", "StartGrabber(916): x"},
        {"f", 0, "zero", "f(0)", "f(0): zero"},
        {"f", -3, "negative", "f(-3)", "f(-3): negative"},
        {"g", 12, "", "g(12)", "g(12): "},
        {"StartGrabber", 925,
         "Could not retrieve settings from grabber configuration matching the camera model.\n",
         "StartGrabber(925)",
         "StartGrabber(925): Could not retrieve settings from grabber configuration matching "
         "the camera model.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        TrackerException e(c.function, c.line, c.message);
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_STREQ(e.where(), c.where);
        EXPECT_STREQ(e.full_description(), c.description);
        EXPECT_NE(e.full_description(), e.what());
    }
}

// Changing and freeing the callers' buffers after construction shows up in the texts if the
// constructor kept a pointer instead of copying.
TEST(ExceptionTexts, TextsAreCopiesOfTheCallersBuffers) {
    std::string function = "Load";
    std::string message = "Could not open";
    char* buffer = new char[16];
    std::strcpy(buffer, "temporary");
    ZAVException located(function.c_str(), 7, message.c_str());
    ZAVException plain(buffer);
    function[0] = 'X';
    message[0] = 'X';
    std::strcpy(buffer, "changed");
    delete[] buffer;
    EXPECT_STREQ(located.where(), "Load(7)");
    EXPECT_STREQ(located.what(), "Could not open");
    EXPECT_STREQ(located.full_description(), "Load(7): Could not open");
    EXPECT_STREQ(plain.what(), "temporary");
}

// A null function or message is treated as "", so that a location without a function reads "(5)".
// A null message still gives an empty string from what(), unlike a moved-from object, whose texts
// are null.
TEST(ExceptionTexts, NullTextsCountAsEmpty) {
    ZAVException plain(nullptr);
    EXPECT_STREQ(plain.what(), "");
    TrackerException located(nullptr, 5, nullptr);
    EXPECT_STREQ(located.where(), "(5)");
    EXPECT_STREQ(located.full_description(), "(5): ");
}

// The copy has to repeat the sharing inside itself: its description is its own message buffer,
// neither a second copy nor the source's buffer.
TEST(ExceptionCopy, MessageOnlyCopyOwnsItsOwnSingleBuffer) {
    auto source = std::make_unique<NotFoundException>("Camera not found.\n");
    NotFoundException copy(*source);
    EXPECT_NE(copy.what(), source->what());
    EXPECT_EQ(copy.full_description(), copy.what());
    EXPECT_EQ(copy.where(), nullptr);
    source.reset();  // the copy must not depend on the source's buffers
    EXPECT_STREQ(copy.what(), "Camera not found.\n");
}

// With a location the three texts are checked one by one, since a single pointer copied as is
// would dangle once the source is gone.
TEST(ExceptionCopy, LocatedCopyHasSeparateBuffers) {
    auto source = std::make_unique<IOException>("Save", 42, "Could not write file.\n");
    IOException copy(*source);
    EXPECT_NE(copy.what(), source->what());
    EXPECT_NE(copy.where(), source->where());
    EXPECT_NE(copy.full_description(), source->full_description());
    source.reset();
    EXPECT_STREQ(copy.what(), "Could not write file.\n");
    EXPECT_STREQ(copy.where(), "Save(42)");
    EXPECT_STREQ(copy.full_description(), "Save(42): Could not write file.\n");
}

TEST(ExceptionMove, TakesTheBuffersAndEmptiesTheSource) {
    // Both layouts are moved, because the message-only one holds the same address twice and no
    // location.
    for (bool located : {true, false}) {
        SCOPED_TRACE(located ? "located" : "message only");
        InvalidDataException source =
            located ? InvalidDataException("Parse", 3, "bad") : InvalidDataException("bad");
        // The addresses are taken before the move; finding them again in the target proves that
        // the buffers were handed over and not copied.
        const char* message = source.what();
        const char* where = source.where();
        const char* description = source.full_description();
        InvalidDataException target(std::move(source));
        EXPECT_EQ(target.what(), message);
        EXPECT_EQ(target.where(), where);
        EXPECT_EQ(target.full_description(), description);
        // The source must give up its pointers, or both destructors would free the same buffers.
        // After a move its texts are null, not empty strings, so they must not be read as text.
        EXPECT_EQ(source.what(), nullptr);
        EXPECT_EQ(source.where(), nullptr);
        EXPECT_EQ(source.full_description(), nullptr);
        // A copy of the moved-from object is just as empty.
        InvalidDataException copyOfEmpty(source);
        EXPECT_EQ(copyOfEmpty.what(), nullptr);
        EXPECT_EQ(copyOfEmpty.full_description(), nullptr);
    }  // all four objects destroyed here: the sanitizer sees any double free
}

// Handlers are tried in order, so derived classes stand before their bases; with TrackerException
// first, the more specific handlers below it would not be reached. InvalidXMLException and
// HttpException have no handler of their own here and land at their nearest listed base. The
// std::exception handler comes first to show that none of the thrown classes matches it.
TEST(ExceptionCatching, HandlersAtEveryLevelOfTheTree) {
    auto caughtBy = [](auto throwIt) -> std::string {
        try {
            throwIt();
        } catch (const std::exception&) {
            return "std::exception";
        } catch (const LibraryLoadException&) {
            return "LibraryLoadException";
        } catch (const CameraPluginLoaderException&) {
            return "CameraPluginLoaderException";
        } catch (const NotFoundException&) {
            return "NotFoundException";
        } catch (const TrackerException&) {
            return "TrackerException";
        } catch (const ZAVException&) {
            return "ZAVException";
        }
        return "nothing";
    };
    EXPECT_EQ(caughtBy([] { throw NotFoundException(__func__, __LINE__, "m"); }),
              "NotFoundException");
    EXPECT_EQ(caughtBy([] { throw LibraryLoadException(__func__, __LINE__, "m"); }),
              "LibraryLoadException");
    EXPECT_EQ(caughtBy([] { throw InvalidXMLException(__func__, __LINE__, "m"); }),
              "CameraPluginLoaderException");
    EXPECT_EQ(caughtBy([] { throw HttpException(__func__, __LINE__, "m"); }), "TrackerException");
    EXPECT_EQ(caughtBy([] { throw ZAVException("m"); }), "ZAVException");
}

// The object is caught by reference to the root, so nothing is sliced and the texts outlive the
// throw expression.
TEST(ExceptionCatching, ThrownByValueKeepsItsTexts) {
    try {
        throw OutOfRangeException("SetShutter", 88, "Shutter value out of range.\n");
    } catch (const ZAVException& e) {
        EXPECT_STREQ(e.where(), "SetShutter(88)");
        EXPECT_STREQ(e.full_description(), "SetShutter(88): Shutter value out of range.\n");
    }
}

// The result is a new array that belongs to the caller, who frees it with delete[].
TEST(ExceptionCopyString, CopiesTextAndTerminatingZero) {
    const char* text = "abc";
    char* copy = CopyString(text);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, "abc");
    delete[] copy;

    // A standard string is copied up to its size, embedded zeros included.
    const std::string withZero("ab\0cd", 5);
    char* fromString = CopyString(withZero);
    // Six bytes are compared, the five of the string and the added terminator. A C string
    // comparison would stop at the zero after "ab" and miss a lost "cd".
    EXPECT_EQ(std::memcmp(fromString, "ab\0cd\0", 6), 0);
    delete[] fromString;

    // An empty string still yields an allocated buffer holding just the terminator, so the caller
    // can read and delete it as usual.
    char* empty = CopyString(std::string());
    EXPECT_STREQ(empty, "");
    delete[] empty;
}

}  // namespace
