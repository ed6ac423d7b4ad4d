#include "app/AppMain.h"

int AppMain()
{
    return 0;
}
