// Stand-in for the Susie image plug-in loader until the image-file readers
// bring the real one: those readers replace this file. Without it the program
// simply finds no plug-ins.
#include "base/dinit.h"

bool _DSusieInit()
{
    return true;
}

void _DSusieTerm()
{
}
