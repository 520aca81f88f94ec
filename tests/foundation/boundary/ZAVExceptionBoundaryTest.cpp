// An application linked only to a shared library of the core catches the
// core's exceptions by their base classes and reads their texts. Without the
// export macro this program does not link (the type information stays
// hidden inside the library).

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZAVException.h"
#include "foundation/boundary/ThrowingLibrary.h"

namespace {

using boundary::Thrown;

TEST(ZAVExceptionBoundary, CaughtByTrackerExceptionWithTexts) {
    try {
        boundary::Throw(Thrown::NotFound);
        FAIL() << "nothing thrown";
    } catch (const Norvek::TrackerException& e) {
        EXPECT_EQ(std::string(e.what()), "Model not found.");
        EXPECT_EQ(std::string(e.where()), "GetModel(42)");
        EXPECT_EQ(std::string(e.full_description()), "GetModel(42): Model not found.");
        // A copy made on this side of the boundary owns its own texts.
        Norvek::TrackerException copy(e);
        EXPECT_EQ(std::string(copy.what()), "Model not found.");
    }
}

TEST(ZAVExceptionBoundary, EachLevelOfTheFamilyCatches) {
    EXPECT_THROW(boundary::Throw(Thrown::NotFound), Norvek::NotFoundException);
    EXPECT_THROW(boundary::Throw(Thrown::ClassNotFound), Norvek::ClassNotFoundException);
    EXPECT_THROW(boundary::Throw(Thrown::ClassNotFound), Norvek::CameraPluginLoaderException);
    EXPECT_THROW(boundary::Throw(Thrown::IO), Norvek::IOException);
    EXPECT_THROW(boundary::Throw(Thrown::MessageOnly), Norvek::ZAVException);
    // The wrong branch of the family does not catch.
    try {
        boundary::Throw(Thrown::IO);
    } catch (const Norvek::NotFoundException&) {
        FAIL() << "an IOException was caught as NotFoundException";
    } catch (const Norvek::TrackerException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write.");
    }
}

TEST(ZAVExceptionBoundary, MessageOnlyExceptionHasNoLocation) {
    try {
        boundary::Throw(Thrown::MessageOnly);
    } catch (const Norvek::ZAVException& e) {
        EXPECT_EQ(e.where(), nullptr);
        EXPECT_EQ(std::string(e.full_description()), "Plain message.");
    }
}

}  // namespace
