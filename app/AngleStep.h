// Angles brought into range by whole turns exactly as a loop of
// single-precision steps brings them (subtract a turn while above the top,
// then add one while below the bottom), at a cost that does not grow with the
// angle. Integer arithmetic on the floats' bits: both float builds give the
// same result whatever the x87 precision.
#pragma once

// turn > 0 and bottom < top, all finite; the loop's result into *out. False,
// *out untouched, when the loop would not end: x infinite or NaN, or so far
// out that one step no longer changes it.
bool angleStepInto(float x, float turn, float bottom, float top, float* out);

// The same with a result for every angle: where the steps would not end, an
// infinite or NaN x gives `nonFinite`, a finite one what is left over whole
// turns (its exact remainder, then the steps).
float angleWrap(float x, float turn, float bottom, float top, float nonFinite);
