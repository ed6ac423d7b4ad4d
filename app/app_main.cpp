/*
 * AppMain does nothing and returns 0.
 */
#include "app/app_main.h"

int AppMain()
{
    return 0;
}
