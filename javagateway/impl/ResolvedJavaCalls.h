#pragma once

// The Java methods that event delivery and field-group conversion call on every event and
// every field, resolved once when the gateway has connected and kept global until it
// disconnects, instead of being looked up by name each time. The walker natives are
// registered once with them.
//
// Several threads (the caller's, the engine's event threads) read one set at once. Nothing in
// a set is copied or changed after construction, since handles are not thread-safe: a call
// goes through an info rebound to the calling thread's Java, JavaObjectCallInfo(target,
// resolved), or through Java::newObject(&constructor, ...). Without an installed set (no
// gateway, as in the conversion tests) the callers look the methods up by name.

#include <memory>

#include "jvmkit/Java.h"
#include "jvmkit/JavaCall.h"

struct ResolvedJavaCalls {
    // java must belong to the calling thread, which is attached and stays so for the call.
    explicit ResolvedJavaCalls(const Java& java);
    ResolvedJavaCalls(const ResolvedJavaCalls&) = delete;
    ResolvedJavaCalls& operator=(const ResolvedJavaCalls&) = delete;

    // Makes the infos' global class references and deletes them (with the environment of the
    // thread that lets go of the set last); never detaches, as it attached nothing.
    Java java;

    // Java to native: events, messages, the walk of a Java group into a native builder.
    JavaObjectCallInfo appEventMessage;
    JavaObjectCallInfo adminEventMessage;
    JavaObjectCallInfo appMessageConnectionName;
    JavaObjectCallInfo adminMessageConnectionName;
    JavaObjectCallInfo messageFields;
    JavaObjectCallInfo cppWalkerConstructor;
    JavaObjectCallInfo cppWalkerWalk;

    // Native to Java: the builder that a native group is walked into.
    JavaObjectCallInfo builderConstructor;
    JavaObjectCallInfo builderStart;
    JavaObjectCallInfo builderEnd;
    JavaObjectCallInfo builderNumberField;
    JavaObjectCallInfo builderTextField;
    JavaObjectCallInfo builderResult;

    // The set installed now; empty when none is.
    static std::shared_ptr<const ResolvedJavaCalls> current();
    // Replaces the installed set (empty: none). A set still in use on another thread lives on
    // until that use ends.
    static void install(std::shared_ptr<const ResolvedJavaCalls> calls);
};
