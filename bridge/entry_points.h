// The module's entry points the layer drives: the linked ones, or another
// build's for measuring one against the other.
#ifndef INGRRLE_BRIDGE_ENTRY_POINTS_H
#define INGRRLE_BRIDGE_ENTRY_POINTS_H

#include "bridge/ingrrle_host.h"
#include "module/interface/ingrrle.h"

struct ModuleEntryPoints {
    int32_t(FLT_CALL *info)(InfoRequest *);
    int32_t(FLT_CALL *load)(LoadRequest *);
    int32_t(FLT_CALL *save)(SaveRequest *);
};

inline ModuleEntryPoints resolveEntryPoints(const IhlEntryPoints *given) {
    ModuleEntryPoints module = {fltInfo, fltLoad, fltSave};
    if (given == nullptr) return module;
    if (given->info != nullptr) module.info = reinterpret_cast<int32_t(FLT_CALL *)(InfoRequest *)>(given->info);
    if (given->load != nullptr) module.load = reinterpret_cast<int32_t(FLT_CALL *)(LoadRequest *)>(given->load);
    if (given->save != nullptr) module.save = reinterpret_cast<int32_t(FLT_CALL *)(SaveRequest *)>(given->save);
    return module;
}

#endif
