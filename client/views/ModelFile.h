#pragma once
// Single target models in files: the compact big-endian binary format
// (".nrm") and the JSON format (".json"). The model editor exports and
// imports through them, and the connection logic loads the built-in wand
// models from ".nrm" files.
//
// Every function reports success as a boolean and never throws or shows a
// message for a file or format problem; the callers word the messages.
// Readers fill the caller's record; after a failed read it may hold the
// fields read so far and is meant to be discarded. A failed write may leave
// a partly written file behind.

#include <string>

#include "protocol/ModelData.h"

// Binary layout, all words 32-bit big-endian: "ZAVM", name length L, the
// name's L bytes, id, point count P, P times x y z (IEEE single precision),
// edge-matrix size N, then the N x N edge values row by row. `uuid`, `status`
// and the points' w are not stored.
//
// False when the model holds a coordinate or an edge length that is nan or
// infinite (HasFiniteValues; the reader refuses such a file) or an edge
// matrix that is not square (every row must hold one value per row), in
// both cases before the file is touched; false also when the file cannot be
// created or a write or the close fails (a full disk, for example).
bool WriteModelBinary(const std::string& path, const ModelData& model);

// Reads a binary model file. On success the record holds the file's name
// (cut at the first zero byte), id, points (x, y, z; w as the record had it,
// 1 for new points) and edges, `status` is 0 and `uuid` is left alone. False
// for a file that cannot be opened or is not a regular file, a wrong magic,
// a point coordinate or an edge length that is nan or infinite, and any
// length or count that
// does not fit in the rest of the file (checked before anything is reserved
// for it). Bytes after the edge matrix are ignored.
// When the read fails for a nan or infinite value and `problem` is given, it
// gets kNonFiniteProblem (and is left alone for every other failure).
bool ReadModelBinary(const std::string& path, ModelData& model, std::string* problem = nullptr);

// The words for a model whose coordinates or edge lengths are not all finite
// numbers, for the callers' messages.
constexpr const char* kNonFiniteProblem =
    "a point coordinate or an edge length is not a finite number";

// Writes {"ModelData": {...}} with the members in ascending key order,
// pretty-printed with an indentation of 4. False, before the file is
// touched, when the name or the uuid is not valid UTF-8 (JSON text is
// UTF-8, and the reader refuses such a file) or a coordinate or an edge
// length is nan or infinite (JSON has no such numbers); false also when the
// file cannot be created or a write or the close fails.
bool WriteModelJson(const std::string& path, const ModelData& model);

// Reads a JSON model file: the root must be an object with the member
// "ModelData" (see zavclient::JSONDeserialization::JsonToModelData for the
// members and their defaults). False for a file that cannot be opened, text
// that does not parse, a root that is not an object, or a model that does
// not convert.
// A model with a coordinate or an edge length that is nan or infinite (a
// number too large for a float) is refused as well, with `problem` as for
// ReadModelBinary.
bool ReadModelJson(const std::string& path, ModelData& model, std::string* problem = nullptr);

// The JSON functions when `extension` is exactly "json" (no dot, compared
// case-sensitively: callers pass the extension lower-cased), the binary ones
// for every other extension, none included.
bool WriteModelFile(const std::string& extension, const std::string& path, const ModelData& model);
bool ReadModelFile(const std::string& extension, const std::string& path, ModelData& model,
                   std::string* problem = nullptr);
