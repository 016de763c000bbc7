/*
 * Maps event kinds and modify details to fixed names; the returned strings are literals, so
 * callers never free them.
 */
#include "platform/fs_notify.h"

namespace quorvex::platform {

const char* kind_name(FsEventKind kind) {
    switch (kind) {
        case FsEventKind::create: return "create";
        case FsEventKind::modify: return "modify";
        case FsEventKind::remove: return "remove";
        case FsEventKind::access: return "access";
        case FsEventKind::other: return "other";
    }
    // Reached only by a value outside the enumerators, which then reads as the catch-all.
    return "other";
}

const char* sub_name(FsModifySub sub) {
    switch (sub) {
        case FsModifySub::data: return "data";
        case FsModifySub::metadata: return "metadata";
        case FsModifySub::name: return "name";
        case FsModifySub::any: return "any";
    }
    // The same fallback for an out-of-range detail.
    return "any";
}

}  // namespace quorvex::platform
