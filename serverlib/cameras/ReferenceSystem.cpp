#include "cameras/ReferenceSystem.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "foundation/AtomicFile.h"
#include "foundation/Logger.h"

const char* const kReferenceFileName = "derovazo.ref";

namespace {

// Allowed deviation of the rotation columns' dot products from 0 or 1.
constexpr double kRotationTolerance = 0.001;

}  // namespace

std::string ReferenceFilePath(const std::string& configFolder) {
    return configFolder + "/" + kReferenceFileName;
}

bool IsRigidRotation(const TMatrix<float>& m) {
    for (int a = 0; a < 3; ++a) {
        for (int b = a; b < 3; ++b) {
            double dot = 0.0;
            for (int r = 0; r < 3; ++r) {
                dot += static_cast<double>(m(r, a)) * static_cast<double>(m(r, b));
            }
            const double expected = a == b ? 1.0 : 0.0;
            // Negated so that a NaN fails the check.
            if (!(std::fabs(dot - expected) < kRotationTolerance)) {
                return false;
            }
        }
    }
    // Orthonormal columns leave a determinant of +1 or -1; -1 is a mirror image.
    const double det =
        static_cast<double>(m(0, 0)) *
            (static_cast<double>(m(1, 1)) * m(2, 2) - static_cast<double>(m(1, 2)) * m(2, 1)) -
        static_cast<double>(m(0, 1)) *
            (static_cast<double>(m(1, 0)) * m(2, 2) - static_cast<double>(m(1, 2)) * m(2, 0)) +
        static_cast<double>(m(0, 2)) *
            (static_cast<double>(m(1, 0)) * m(2, 1) - static_cast<double>(m(1, 1)) * m(2, 0));
    return det > 0.0;
}

std::string ReferenceText(const TMatrix<float>& reference) {
    std::ostringstream text;  // default formatting: six significant digits
    text << reference;
    return text.str();
}

bool SaveReferenceFile(const std::string& configFolder, const TMatrix<float>& reference,
                       std::string* error) {
    const std::string path = ReferenceFilePath(configFolder);
    std::string reason;
    if (KOA::WriteFileAtomically(path, ReferenceText(reference), &reason)) {
        return true;
    }
    LOG << "Saving the reference system to " << path << " failed: " << reason << std::endl;
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

ReferenceFileStatus ReadReferenceFile(const std::string& configFolder, TMatrix<float>& reference) {
    std::ifstream in(ReferenceFilePath(configFolder), std::ios::binary);
    if (!in.is_open()) {
        return ReferenceFileStatus::Missing;
    }
    TMatrix<float> read;
    if (!TMatrix<float>::robust_read(in, read)) {
        return ReferenceFileStatus::Unreadable;
    }
    if (!IsRigidRotation(read)) {
        return ReferenceFileStatus::NotRigid;
    }
    reference = read;
    return ReferenceFileStatus::Loaded;
}

ReferenceFileStatus LoadReferenceFile(const std::string& configFolder, bool haveReference,
                                      TMatrix<float>& reference, TMatrix<float>& inverse) {
    const ReferenceFileStatus status = ReadReferenceFile(configFolder, reference);
    bool useIdentity = false;
    switch (status) {
        case ReferenceFileStatus::Loaded:
            break;
        case ReferenceFileStatus::Missing:
            useIdentity = true;
            break;
        case ReferenceFileStatus::Unreadable:
            useIdentity = !haveReference || !IsRigidRotation(reference);
            LOG << "Reference system file " << ReferenceFilePath(configFolder)
                << " cannot be read; "
                << (useIdentity ? "using the identity" : "keeping the current reference")
                << std::endl;
            break;
        case ReferenceFileStatus::NotRigid:
            useIdentity = true;
            LOG << "Reference system file " << ReferenceFilePath(configFolder)
                << " holds no proper rotation; using the identity" << std::endl;
            break;
    }
    if (useIdentity) {
        reference.SetIdentity();
        SaveReferenceFile(configFolder, reference);
    }
    inverse = reference;
    inverse.Inverse();
    return status;
}
