/*
 * Converts field groups between native and Java form by walking one side and building the other as
 * the walk goes. Towards Java, JavaFieldGroupWalker passes group starts, fields and group ends to
 * a Java builder and then asks it for the result. On the way back, a Java walker gets the address
 * of a JavaFieldGroupBuilder and calls the registered natives, which run the same three kinds of
 * step on it. That builder is a local of the converting function, so its handle is valid only
 * during the walk.
 */
#include "javagateway/JavaFieldGroup.h"

#include <iostream>

#include "Handles.h"
#include "JavaNames.h"
#include "ResolvedJavaCalls.h"
#include "infra/InfraException.h"
#include "infra/Value.h"
#include "jvmkit/JavaConversions.h"

using namespace java_names;

namespace {

void report(const std::string& line) { std::cout << line << std::flush; }

// Runs one builder step for a native; nothing escapes into Java.
template <class Step>
void guardedStep(const char* native, Step step) noexcept {
    // The native returns normally to Java even when the step threw, because a C++ exception must
    // not unwind through JVM frames; the failure shows only in the output.
    try {
        step();
    } catch (const InfraException& e) {
        report(std::string("!!! EXCEPTION in ") + native + ": " + e.what() + "\n");
    } catch (const std::exception& e) {
        report(std::string("!!! STD EXCEPTION in ") + native + ": " + e.what() + "\n");
    } catch (...) {
        report(std::string("!!! UNKNOWN EXCEPTION in ") + native + "\n");
    }
}

void JNICALL nativeFieldGroupStartMet(JNIEnv*, jobject, jlong handle, jint tag) {
    guardedStep("nativeFieldGroupStartMet",
                [&] { fromHandle<JavaFieldGroupBuilder>(handle)->fieldGroupStartMet(tag); });
}

void JNICALL nativeNumFieldMet(JNIEnv*, jobject, jlong handle, jint type, jint tag, jdouble value,
                               jint last) {
    guardedStep("nativeNumFieldMet", [&] {
        fromHandle<JavaFieldGroupBuilder>(handle)->fieldMet(type, tag, value, last);
    });
}

void JNICALL nativeStrFieldMet(JNIEnv* env, jobject, jlong handle, jint type, jint tag,
                               jstring value, jint last) {
    guardedStep("nativeStrFieldMet", [&] {
        Java java(env);
        // The text stays Java's reference: the handle takes a new one of its own.
        std::string text = jToC(JavaString(java, static_cast<jstring>(java.allocate(value))));
        // Passing a std::string selects the text overload of fieldMet; the jdouble in
        // nativeNumFieldMet selects the numeric one.
        fromHandle<JavaFieldGroupBuilder>(handle)->fieldMet(type, tag, std::move(text), last);
    });
}

}  // namespace

extern "C" void JNICALL nativeFieldGroupEndMet(JNIEnv*, jobject, jlong handle, jint tag) {
    guardedStep("nativeFieldGroupEndMet",
                [&] { fromHandle<JavaFieldGroupBuilder>(handle)->fieldGroupEndMet(tag); });
}

// ---- native to Java

JavaFieldGroup::JavaFieldGroup(Java& java, const KOSFieldGroup& group)
    : fieldGroup_(JavaFieldGroupWalker(java).convert(group)) {}

namespace {

// A builder method: rebound from the resolved set when there is one, else looked up by name.
JavaObjectCallInfo builderCall(Java& java, const ResolvedJavaCalls* calls,
                               JavaObjectCallInfo ResolvedJavaCalls::*resolved, const char* method,
                               const char* signature) {
    // The call has no target yet; convert supplies it through setThis once the builder object
    // exists.
    if (calls != nullptr) return JavaObjectCallInfo(JavaObject(java, nullptr), calls->*resolved);
    return JavaObjectCallInfo(java, kBuilderClass, method, signature);
}

}  // namespace

// The current set is fetched once, so the walker's builder calls all come from the same set even
// if another is installed during the walk.
JavaFieldGroupWalker::JavaFieldGroupWalker(Java& java)
    : JavaFieldGroupWalker(java, ResolvedJavaCalls::current()) {}

// calls_ must be declared ahead of the four call members: initialisation follows declaration
// order, and builderCall reads calls_.get(). The parameter can't stand in for it, having been
// moved from.
JavaFieldGroupWalker::JavaFieldGroupWalker(Java& java,
                                           std::shared_ptr<const ResolvedJavaCalls> calls)
    : java_(&java),
      calls_(std::move(calls)),
      builder_(java, nullptr),
      startCall_(builderCall(java, calls_.get(), &ResolvedJavaCalls::builderStart,
                             "fieldGroupStartMet", "(I)V")),
      endCall_(builderCall(java, calls_.get(), &ResolvedJavaCalls::builderEnd, "fieldGroupEndMet",
                           "(I)V")),
      numberFieldCall_(builderCall(java, calls_.get(), &ResolvedJavaCalls::builderNumberField,
                                   "fieldMet", kNumberFieldSignature)),
      textFieldCall_(builderCall(java, calls_.get(), &ResolvedJavaCalls::builderTextField,
                                 "fieldMet", kTextFieldSignature)) {}

JavaFieldGroupWalker::~JavaFieldGroupWalker() = default;

JavaObject JavaFieldGroupWalker::convert(const KOSFieldGroup& group) {
    // A new Java builder for each conversion keeps earlier groups out of the result. The four
    // calls must point at it before walkThrough sets them off.
    builder_ = calls_ ? java_->newObject(&calls_->builderConstructor) : java_->newObject(kBuilderClass);
    startCall_.setThis(builder_);
    endCall_.setThis(builder_);
    numberFieldCall_.setThis(builder_);
    textFieldCall_.setThis(builder_);
    walkThrough(group);
    JavaObject result(*java_, nullptr);
    if (calls_) {
        JavaObjectCallInfo getResult(builder_, calls_->builderResult);
        JavaCall(&result, &getResult);
    } else {
        JavaCall(&result, builder_, kBuilderClass, "getResult", kFieldsGetter);
    }
    return result;
}

void JavaFieldGroupWalker::fieldGroupStartMet(const KOSFieldGroup& group) {
    JavaCall(&startCall_, static_cast<jint>(group.getGroupTag()));
}

// Numeric types travel as a double whatever their own type: a numeric field with tag 38 and value
// 100 reaches Java as (type, 38, 100.0). Other types go as text. The type code is sent in both
// cases, so widening to double does not lose it.
void JavaFieldGroupWalker::fieldMet(const KOSField& field, const KOSFieldGroup&) {
    const jint type = field.getType();
    const jint tag = field.getTag();
    if (Value::canHaveNumericRepresentation(type)) {
        JavaCall(&numberFieldCall_, type, tag, static_cast<jdouble>(field.getValue().getDoubleValue()));
    } else {
        // Kept in a local so that the raw reference from text() stays valid until the call
        // returns.
        JavaString text = cToJ(*java_, field.getValue().getStringValue());
        JavaCall(&textFieldCall_, type, tag, text());
    }
}

void JavaFieldGroupWalker::fieldGroupEndMet(const KOSFieldGroup& group) {
    JavaCall(&endCall_, static_cast<jint>(group.getGroupTag()));
}

// ---- Java to native

// With a resolved set the natives were registered when it was made; without one they are
// registered again on every conversion.
JavaFieldGroup::operator counted_ptr<KOSFieldGroup>() const {
    Java& java = fieldGroup_.allocator();
    JavaFieldGroupBuilder builder;
    if (const auto calls = ResolvedJavaCalls::current()) {
        // Java receives the address of the local builder as a long and must not use it once this
        // function has returned.
        JavaObject walker = java.newObject(&calls->cppWalkerConstructor, toHandle(&builder));
        JavaObjectCallInfo walk(walker, calls->cppWalkerWalk);
        JavaCall(&walk, fieldGroup_());
    } else {
        JavaFieldGroupBuilder::registerAtJava(java);
        JavaObject walker = java.newObject(kCppWalkerClass, "(J)V", toHandle(&builder));
        JavaCall(walker, kCppWalkerClass, "walkThrough", kWalkSignature, fieldGroup_());
    }
    return builder.getBuiltFieldGroup();
}

// For starts 0 and 5 followed by ends 5 and 0, group 0 becomes result_ and is pushed, group 5 is
// added to group 0 and pushed, and the ends pop 5, then 0. A group that starts while none is open
// becomes the result, replacing an earlier one.
void JavaFieldGroupBuilder::fieldGroupStartMet(int tag) {
    counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(tag));
    if (openGroups_.empty())
        result_ = group;
    else
        openGroups_.top()->addGroup(group);
    openGroups_.push(group);
}

// Calling top() on an empty stack is undefined, so steps that need an open group come through
// here; guardedStep reports the exception.
KOSFieldGroup& JavaFieldGroupBuilder::openGroup(const char* step) {
    if (openGroups_.empty() || openGroups_.top().isNull())
        throw InfraException(std::string(step) + " while no field group is open");
    return *openGroups_.top();
}

void JavaFieldGroupBuilder::fieldMet(int type, int tag, double value, int) {
    KOSFieldGroup& group = openGroup("field");
    // The type is set first, so the assignment meets a Value that already carries the field's
    // type. The text overload keeps the same order.
    Value v;
    v.setType(type);
    v = value;
    group.setFieldValue(tag, v);
}

void JavaFieldGroupBuilder::fieldMet(int type, int tag, std::string value, int) {
    KOSFieldGroup& group = openGroup("field");
    Value v;
    v.setType(type);
    v = value;
    group.setFieldValue(tag, v);
}

// The tag is not compared: whichever group is innermost gets closed. result_ still refers to the
// outermost group once the stack is empty.
void JavaFieldGroupBuilder::fieldGroupEndMet(int) {
    openGroup("group end");
    openGroups_.pop();
}

void JavaFieldGroupBuilder::registerAtJava(Java& java) {
    // Two entries share the Java name nativeFieldMet and are told apart by signature: (JIIDI)V
    // stands for handle, type, tag, double value and last, and the other has a String in place of
    // D. The count passed below must match the table.
    static JNINativeMethod natives[] = {
        {const_cast<char*>("nativeFieldGroupStartMet"), const_cast<char*>("(JI)V"),
         reinterpret_cast<void*>(&nativeFieldGroupStartMet)},
        {const_cast<char*>("nativeFieldMet"), const_cast<char*>("(JIIDI)V"),
         reinterpret_cast<void*>(&nativeNumFieldMet)},
        {const_cast<char*>("nativeFieldMet"), const_cast<char*>("(JIILjava/lang/String;I)V"),
         reinterpret_cast<void*>(&nativeStrFieldMet)},
        {const_cast<char*>("nativeFieldGroupEndMet"), const_cast<char*>("(JI)V"),
         reinterpret_cast<void*>(&nativeFieldGroupEndMet)},
    };
    java.registerNatives(java.findClass(kCppWalkerClass), natives, 4);
}

// ---- static converters

counted_ptr<JavaFieldGroup> JavaFieldGroupConverter::convert(Java& java, const KOSFieldGroup& group) {
    return counted_ptr<JavaFieldGroup>(new JavaFieldGroup(JavaFieldGroupWalker(java).convert(group)));
}

// Works with a local builder like the conversion operator above, but uses another walker class and
// looks it up by name without consulting the resolved set.
counted_ptr<KOSFieldGroup> JavaFieldGroupConverter::convert(const JavaFieldGroup& group) {
    Java& java = group.getFieldGroup().allocator();
    JavaFieldGroupBuilder builder;
    JavaObject walker = java.newObject(kStaticWalkerClass, "(J)V", toHandle(&builder));
    JavaCallInfo walk(java, kStaticWalkerClass, "walkThrough", kWalkSignature);
    JavaCall(&walk, group.getFieldGroup()());
    return builder.getBuiltFieldGroup();
}
