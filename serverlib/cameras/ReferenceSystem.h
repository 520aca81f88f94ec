#pragma once
// The reference system of a tracking unit: the pose R of the reference frame
// in the unit's own coordinates (a point p of the unit is reported as R^-1 p).
// It survives restarts in the text file "derovazo.ref" in the configuration
// folder, holding R in the four-line text form of TMatrix.
//
// These functions hold the file handling and the validity check; the point
// detector owns R and R^-1 and hands them to its camera pairs.

#include <string>

#include "foundation/TMatrix.h"

// Name of the reference-system file inside the configuration folder.
extern const char* const kReferenceFileName;

// The configuration folder joined with the reference-system file name.
std::string ReferenceFilePath(const std::string& configFolder);

// True when the rotation part (rows and columns 0 to 2) is a proper rotation:
// its columns are orthonormal and its determinant is +1, within 0.001 on the
// columns' dot products. Mirror images, scalings, shears and matrices with
// components that are not finite are refused. The last row is not looked at.
bool IsRigidRotation(const TMatrix<float>& m);

// R in the file's text form: "[", the rows separated by "\r\n " with ", "
// between components, "]", each component with six significant digits.
std::string ReferenceText(const TMatrix<float>& reference);

// Replaces the reference-system file with R in one step (through a uniquely
// named temporary file). On failure the old file stays as it was, the failure
// is logged, `error` (when given) receives the reason and the result is false.
bool SaveReferenceFile(const std::string& configFolder, const TMatrix<float>& reference,
                       std::string* error = nullptr);

enum class ReferenceFileStatus {
    Loaded,      // the file held a valid reference
    Missing,     // the file does not exist or cannot be opened
    Unreadable,  // the file's text is not a matrix (a "nan" component, too short)
    NotRigid,    // the file's matrix has no proper rotation
};

// Reads the reference-system file. Only with Loaded does `reference` receive
// the file's matrix; otherwise it is left unchanged.
ReferenceFileStatus ReadReferenceFile(const std::string& configFolder, TMatrix<float>& reference);

// Loads the reference on behalf of its owner and sets both matrices:
// - Loaded: R is the file's matrix.
// - Unreadable while the owner already holds a valid reference
//   (`haveReference`): R stays as it was.
// - Missing, NotRigid, or Unreadable without a previous reference: R becomes
//   the identity, which is written back to the file. A rejected file is
//   logged; a missing one is the normal first start and is not.
// R^-1 is the inverse of the resulting R. Returns what the file held.
ReferenceFileStatus LoadReferenceFile(const std::string& configFolder, bool haveReference,
                                      TMatrix<float>& reference, TMatrix<float>& inverse);
