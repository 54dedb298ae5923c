#include "module/interface/ingrrle.h"

// The module holds no global state, so there is nothing to set up or tear
// down for any notification.
int32_t FLT_WINAPI DllMain(void *module, uint32_t reason, void *reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
