#pragma once

// The top of the game: runs it and returns the process exit code.
int AppMain();
