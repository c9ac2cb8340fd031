#pragma once

// Field groups across the JNI boundary.
//
// Native to Java: JavaFieldGroupWalker walks a KOSFieldGroup (group start, nested groups, the
// group's fields by ascending tag, group end) into a Java KOSFieldGroupBuilder. Java to
// native: a Java KOSCppFieldGroupWalker walks the Java group and calls four natives with the
// address of a JavaFieldGroupBuilder, which rebuilds the KOSFieldGroup. Both directions run on
// the calling thread with that thread's Java.
//
// A field whose type has a numeric representation (ValuePresentation) travels as a double,
// every other one as its text; the type number and the tag travel with it.

#include <jni.h>

#include <memory>
#include <stack>
#include <string>

#include "fixapi/KOSFieldGroup.h"
#include "fixapi/counted_ptr.h"
#include "jvmkit/Java.h"
#include "jvmkit/JavaCall.h"

struct ResolvedJavaCalls;

// A Java field group (a local reference; copies share it).
class JavaFieldGroup {
public:
    explicit JavaFieldGroup(JavaObject fieldGroup) : fieldGroup_(fieldGroup) {}
    // A null group.
    explicit JavaFieldGroup(Java& java) : fieldGroup_(java, nullptr) {}
    // Converts the group to Java; JNIException on any failure on the way.
    JavaFieldGroup(Java& java, const KOSFieldGroup& group);

    JavaObject getFieldGroup() const { return fieldGroup_; }
    // Converts the Java group back, on the thread of the Java that made the reference.
    operator counted_ptr<KOSFieldGroup>() const;

private:
    JavaObject fieldGroup_;
};

// Feeds one KOSFieldGroup to a new Java builder. Belongs to the thread of its Java. Calls the
// builder through the methods the gateway resolved once, when it has connected; by name before.
class JavaFieldGroupWalker : public IKOSFieldGroupWalker {
public:
    explicit JavaFieldGroupWalker(Java& java);
    // calls: the resolved methods to use; empty looks the builder's methods up by name.
    JavaFieldGroupWalker(Java& java, std::shared_ptr<const ResolvedJavaCalls> calls);
    JavaFieldGroupWalker(const JavaFieldGroupWalker& other) = default;
    virtual ~JavaFieldGroupWalker();

    // The Java group built from the walk.
    JavaObject convert(const KOSFieldGroup& group);

protected:
    void fieldGroupStartMet(const KOSFieldGroup& group) override;
    void fieldMet(const KOSField& field, const KOSFieldGroup& group) override;
    void fieldGroupEndMet(const KOSFieldGroup& group) override;

private:
    Java* java_;
    std::shared_ptr<const ResolvedJavaCalls> calls_;
    JavaObject builder_;
    JavaObjectCallInfo startCall_;
    JavaObjectCallInfo endCall_;
    JavaObjectCallInfo numberFieldCall_;
    JavaObjectCallInfo textFieldCall_;
};

// Rebuilds a KOSFieldGroup from the steps of a Java walk. A step that needs an open group
// while none is open (a field or an end before any start) is refused with an InfraException;
// the natives report it and the walk goes on.
class JavaFieldGroupBuilder {
public:
    JavaFieldGroupBuilder() = default;
    JavaFieldGroupBuilder(const JavaFieldGroupBuilder& other) = default;

    void fieldGroupStartMet(int tag);
    void fieldMet(int type, int tag, double value, int last);
    void fieldMet(int type, int tag, std::string value, int last);
    void fieldGroupEndMet(int tag);
    // The outermost group; a second outermost group replaces the first.
    counted_ptr<KOSFieldGroup> getBuiltFieldGroup() const { return result_; }

    // Registers the four walker natives on KOSCppFieldGroupWalker (again on every call).
    static void registerAtJava(Java& java);

private:
    KOSFieldGroup& openGroup(const char* step);

    std::stack<counted_ptr<KOSFieldGroup>> openGroups_;
    counted_ptr<KOSFieldGroup> result_;
};

// Both directions as static calls; the way back uses the static walk of KOSFieldGroupWalker
// and registers no natives.
class JavaFieldGroupConverter {
public:
    static counted_ptr<JavaFieldGroup> convert(Java& java, const KOSFieldGroup& group);
    static counted_ptr<KOSFieldGroup> convert(const JavaFieldGroup& group);
};

// The group-end native, exported under its own name.
extern "C" void nativeFieldGroupEndMet(JNIEnv* env, jobject walker, jlong handle, jint tag);
