#pragma once
// Draws a run of values from the C library's rand() in one go. The model
// search takes hundreds of rand() values per frame to shuffle its points,
// and each call of rand() takes and releases the library's lock, which costs
// far more than the generator's arithmetic. With the GNU C library, whose
// default generator is a documented additive feedback generator over a
// state that initstate()/setstate() hand out, the run is computed here on
// that state directly, with the library's lock taken twice per run instead
// of twice per value. Everywhere else the values come from rand() itself.

namespace LibraryRandom {

// Writes the next `count` values of rand() to `values`: the same values, and
// the same state of rand() afterwards, as `count` calls of rand(). Nothing
// happens for count <= 0.
//
// Another thread that calls rand() while a run is computed draws from a
// separate generator for that moment and leaves this run's sequence alone;
// a run started while another thread computes one calls rand() itself.
// Nothing may switch the generator's state with initstate() or setstate()
// meanwhile.
void Draw(int* values, int count);

// Whether runs are computed on the library's state (true after the first
// run when the library's generator is the one expected and checked to give
// the values of rand()); false means runs call rand(). For tests.
bool ComputesRuns();

}  // namespace LibraryRandom
