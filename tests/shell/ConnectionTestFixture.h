#pragma once
// The fixture of the unit connection tests: a fake tracker interface behind
// GetZAVInterface, recording connection services, and the process-wide
// selection and connection flags reset around every test.

#include <gtest/gtest.h>

#include "base/UnitSelection.h"
#include "shell/UnitConnection.h"
#include "support/FakeZAVInterface.h"
#include "support/RecordingConnectionServices.h"

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest() {
        ResetConnectionFlags();
        ResetUnitSelection();
    }
    ~ConnectionTest() override {
        ResetConnectionFlags();
        ResetUnitSelection();
    }

    // A unit that joined and was started, selected as the client would.
    std::uint32_t StartedUnit(const zavtest::FakeUnitSpec& spec = {}) {
        const std::uint32_t id = fake.AddUnit(spec);
        fake.Start();
        SelectUnit(0);
        fake.ClearCalls();
        return id;
    }

    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installedFake{&fake};
    zavtest::RecordingConnectionServices ui;
    zavtest::ScopedConnectionServices installedUi{&ui};
};

// A fake tracker interface and recording services of their own, installed
// for one case of a table (or a test without the fixture), with the
// process-wide selection and connection flags reset.
struct IsolatedConnectionCase {
    IsolatedConnectionCase() {
        ResetConnectionFlags();
        ResetUnitSelection();
    }
    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installedFake{&fake};
    zavtest::RecordingConnectionServices ui;
    zavtest::ScopedConnectionServices installedUi{&ui};
};
