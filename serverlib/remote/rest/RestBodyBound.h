#pragma once
// The bound on what a request body may cost to parse. A body within the
// byte limit can still expand many times when parsed: every value becomes an
// object of the JSON library (an empty object `{}`, three bytes of text,
// takes close to a kilobyte), so 64 KiB of `[{},{},...]` took 19 MB and
// 33 ms of processor time, on every one of hundreds of workers at once. The
// text is counted before the parser sees it, which takes no memory and a
// pass over the bytes.
//
// Every body an endpoint reads is small (the largest, a matrix, is 19
// values), so the bound leaves room for members an endpoint does not read.

#include <cstddef>
#include <string>

namespace Norvek {

// Values (objects, arrays, texts, numbers, true, false, null) a body may
// hold, an object's keys counted as values, and how deep it may nest.
constexpr std::size_t kMaxBodyValues = 256;
constexpr std::size_t kMaxBodyDepth = 16;

// True when `text`, parsed as JSON, makes no more than kMaxBodyValues values
// nested no deeper than kMaxBodyDepth. Counts from the raw text without
// checking that it is JSON (a text that is not fails in the parser, within
// the same bound): a text counts whole, a run of other characters (a number,
// a word) counts once.
bool WithinParseBound(const std::string& text);

}  // namespace Norvek
