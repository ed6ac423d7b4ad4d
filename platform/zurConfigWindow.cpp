// The setup window. Until its pages exist the automatic start is the only
// way through: the stored settings are taken as they are.
#include "platform/zurConfig.h"

ZurResult zurMswConfigRun(const ZurMswConfigInfo* info, int show)
{
    if (!info)
        return ZUR_E_ARGUMENT;
    return show ? ZUR_E_IO : ZUR_OK;
}
