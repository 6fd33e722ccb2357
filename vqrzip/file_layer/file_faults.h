// What the backends ask before each operation a test may make fail.
#pragma once

#include "file_layer.h"

namespace vqrzip {

bool FaultInjected(FileFault kind);

}  // namespace vqrzip
