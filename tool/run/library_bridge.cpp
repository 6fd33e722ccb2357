#include "library_bridge.h"

#include "console/interrupt.h"

namespace {

bool StillWanted(void*, uint32_t) {
    return !Interrupted();
}

}  // namespace

vqrzip::ZIP_Progress StopOnInterrupt() {
    return vqrzip::ZIP_Progress{&StillWanted, nullptr};
}
