#pragma once
// The reference system of a tracking unit: the pose R of the reference frame
// in the unit's own coordinates (a point p of the unit is reported as R^-1 p).
// It survives restarts in the text file "derovazo.ref" in the configuration
// folder, holding R in the four-line text form of TMatrix.
//
// These functions hold the file handling and the acceptance rule; the point
// detector owns R and R^-1 and hands them to its camera pairs.

#include <string>

#include "foundation/TMatrix.h"

// Name of the reference-system file inside the configuration folder.
extern const char* const kReferenceFileName;

// The configuration folder joined with the reference-system file name.
std::string ReferenceFilePath(const std::string& configFolder);

// True when the last row of m is exactly 0, 0, 0, 1 (a NaN fails).
bool MatrixIsHomogenized(const TMatrix<float>& m);

// Why a matrix cannot serve as the reference, in the order of the checks.
enum class ReferenceCheck {
    Usable,
    NotOrthonormal,  // the rotation columns are not of unit length and mutually
                     // orthogonal within 0.001 (squared lengths and dot
                     // products; also a rotation component that is not finite)
    NotHomogeneous,  // the last row is not exactly 0, 0, 0, 1
    NotFinite,       // a translation component is NaN or infinite
    Reflection,      // the rotation part mirrors (its determinant is near -1)
    OutOfRange,      // the translation is kMaxReferenceDistance or longer
};

// The longest translation of a reference, in metres.
extern const double kMaxReferenceDistance;

// The one acceptance rule for the reference, whether it is set or loaded: a
// rigid transformation within the unit's working range. The rotation part
// must be a rotation (orthonormal columns within the tolerance, determinant
// near +1), the last row exactly 0, 0, 0, 1, and the translation finite and
// shorter than kMaxReferenceDistance. Anything else makes the reported points
// useless: pose estimation fits rotations only, so no target is found among
// points that a mirror, a shear or a squashed rotation has passed through,
// and points moved far out lose the float precision they are kept in.
ReferenceCheck CheckReference(const TMatrix<float>& m);

// A short description of a refusal for log lines ("" for Usable).
const char* ReferenceCheckText(ReferenceCheck check);

// R in the file's text form: "[", the rows separated by "\r\n " with ", "
// between components, "]", each component with six significant digits.
std::string ReferenceText(const TMatrix<float>& reference);

// Replaces the reference-system file with R in one step (through a uniquely
// named temporary file). On failure the old file stays as it was, the failure
// is logged, `error` (when given) receives the reason and the result is false.
bool SaveReferenceFile(const std::string& configFolder, const TMatrix<float>& reference,
                       std::string* error = nullptr);

enum class ReferenceFileStatus {
    Loaded,      // the file held a usable reference
    Missing,     // there is no file
    Unreadable,  // the file exists but cannot be opened, or its text is not a
                 // matrix (a "nan" component, too short)
    Refused,     // the file's matrix fails CheckReference
};

// Reads the reference-system file. Only with Loaded does `reference` receive
// the file's matrix; otherwise it is left unchanged. With Refused, `check`
// (when given) receives the reason.
ReferenceFileStatus ReadReferenceFile(const std::string& configFolder, TMatrix<float>& reference,
                                      ReferenceCheck* check = nullptr);

// Loads the reference on behalf of its owner and sets both matrices:
// - Loaded: R is the file's matrix.
// - Missing: R becomes the identity, which is written to the file (the
//   unit's first start).
// - Unreadable while the owner already holds a reference (`haveReference`):
//   R stays as it was.
// - Refused, or Unreadable without a previous reference: R becomes the
//   identity in memory only.
// A file that exists is never written here: a stored reference that cannot
// be used is logged and kept for the user to inspect or replace; only an
// explicit setting of the reference rewrites it.
// R^-1 is the inverse of the resulting R. Returns what the file held.
ReferenceFileStatus LoadReferenceFile(const std::string& configFolder, bool haveReference,
                                      TMatrix<float>& reference, TMatrix<float>& inverse);
