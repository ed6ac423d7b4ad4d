// Windows entry point: prepares the process, runs the game, returns its code.
#include <windows.h>
#include <clocale>
#include <cmath>

#include "app/app_main.h"

float DsinTable[5120];

static void DInitSinTable()
{
    for (int i = 0; i < 5120; ++i)
        DsinTable[i] = static_cast<float>(std::sin(i * (2.0 * 3.14159265358979323846 / 4096.0)));
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    std::setlocale(LC_ALL, "");
    DInitSinTable();
    return AppMain();
}
