#pragma once
// The shared sine table, which every subsystem may read once the entry point
// (appEntry of app/AppEntry.h) has filled it.

// One turn of 4096 steps plus a quarter turn: entry i is sin(i x 2 pi / 4096),
// so the cosine of step i is entry i + 1024.
constexpr int DsinTableSize = 5120;
extern float DsinTable[DsinTableSize];

// Fills DsinTable; DInit calls it. Test programs that read the table without
// the entry point call it themselves.
void DsinTableInit();
