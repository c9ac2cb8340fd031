#pragma once

// The one exception every jvmkit operation throws: a JNI failure, or a Java exception that was
// pending after a call into Java ("Java exception occured: " + its message). The message is the
// whole of its information; several messages end in a line break that belongs to them.

#include "infra/InfraException.h"

KOS_DECLARE_EXCEPTION(JNIException, InfraException);
