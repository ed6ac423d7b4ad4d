#pragma once

// The exception that ends the game in order. It carries nothing: whoever
// throws it has already reported why, and only AppMain catches it.
struct LExceptGame
{
};
