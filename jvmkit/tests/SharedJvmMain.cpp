// The tests of this program share one JVM, created through jvmkit on the main thread.
#include "JvmTestSupport.h"

namespace {
const bool sharedJvmRegistered = (useSharedTestJvm(), true);
}
