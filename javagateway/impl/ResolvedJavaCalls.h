#pragma once

// The Java methods that the gateway's operations, event delivery and field-group conversion
// call on every operation, event and field, resolved once when the gateway has connected and
// kept global until it disconnects, instead of being looked up by name each time. The walker
// natives are registered once with them.
//
// Several threads (the caller's, the engine's event threads) read one set at once. Nothing in
// a set is copied or changed after construction, since handles are not thread-safe: a call
// goes through an info rebound to the calling thread's Java, JavaObjectCallInfo(target,
// resolved), through JavaCall(java, &staticMethod, ...) with the calling thread's Java, or
// through Java::newObject(&constructor, ...). Without an installed set (no gateway, as in the
// conversion tests) the callers look the methods up by name.

#include <memory>
#include <vector>

#include "JavaNames.h"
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
    // Connection states, of state events and of getConnectionState.
    JavaObjectCallInfo stateEventState;
    JavaObjectCallInfo stateEventName;
    JavaObjectCallInfo connectionNameText;
    JavaObjectCallInfo stateLocalAddress;
    JavaObjectCallInfo stateRemoteAddress;
    JavaObjectCallInfo stateLastError;
    JavaObjectCallInfo stateState;
    JavaObjectCallInfo stateHeartbeats;
    JavaObjectCallInfo stateTime;

    // Native to Java: the builder that a native group is walked into.
    JavaObjectCallInfo builderConstructor;
    JavaObjectCallInfo builderStart;
    JavaObjectCallInfo builderEnd;
    JavaObjectCallInfo builderNumberField;
    JavaObjectCallInfo builderTextField;
    JavaObjectCallInfo builderResult;

    // The gateway's operations: the bridge's static methods, and the class of the arrays of
    // field groups that multiple sends hand over.
    JavaClass fieldGroupClass;
    const JavaCallInfo& bridge(java_names::BridgeMethod method) const {
        return bridgeMethods_[static_cast<std::size_t>(method)];
    }
    // The guaranteed listeners' Java adapters (rebound to an adapter to be called).
    const JavaObjectCallInfo& gmlAdapter(java_names::GmlAdapterMethod method) const {
        return gmlAdapterMethods_[static_cast<std::size_t>(method)];
    }

    // The set installed now; empty when none is.
    static std::shared_ptr<const ResolvedJavaCalls> current();
    // Replaces the installed set (empty: none). A set still in use on another thread lives on
    // until that use ends.
    static void install(std::shared_ptr<const ResolvedJavaCalls> calls);

private:
    // In the order of java_names::BridgeMethod and GmlAdapterMethod; each vector's infos share
    // one global class reference.
    std::vector<JavaCallInfo> bridgeMethods_;
    std::vector<JavaObjectCallInfo> gmlAdapterMethods_;
};
