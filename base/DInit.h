#pragma once
// Process preparation and the tables every subsystem may read once WinMain
// has run it.

// One turn of 4096 steps plus a quarter turn: entry i is sin(i x 2 pi / 4096),
// so the cosine of step i is entry i + 1024.
constexpr int DsinTableSize = 5120;
extern float DsinTable[DsinTableSize];

// Fills DsinTable; DInit calls it. Test programs that read the table without
// WinMain call it themselves.
void DsinTableInit();

// Locale, out-of-memory behaviour and the shared tables, then the Susie image
// plug-ins. Always true.
bool DInit();

// Susie image plug-ins beside the executable: loaded by DInit, unloaded last
// by WinMain.
bool _DSusieInit();
void _DSusieTerm();
