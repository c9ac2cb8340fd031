#pragma once

// Calls into Java: a resolved static method (JavaCallInfo), a resolved instance method with its
// target (JavaObjectCallInfo), and JavaCall, whose constructors each make one call.
//
// Every JavaCall constructor resolves the method (for the forms by names), calls the JNI
// function of its result kind with the variable arguments, adopts a returned reference into a
// handle at once, and checks for a pending Java exception before it writes the result: a
// failed call throws JNIException("Java exception occured: " + message) and leaves the
// caller's result untouched. A null result pointer still makes the call and the check.
//
// The variable arguments follow the method's JNI signature after default promotion: jint for
// int, boolean, char and short parameters, jlong for long, jdouble for float and double, raw
// jobject references for objects. Passing a narrower or wider value corrupts the call.

#include <string>

#include "jvmkit/Java.h"

class JavaCallInfo {
public:
    // Resolves a static method.
    JavaCallInfo(Java& java, const char* className, const char* method, const char* signature);
    JavaCallInfo(const JavaClass& cls, const char* method, const char* signature);
    JavaCallInfo(const JavaCallInfo& other) = default;
    JavaCallInfo& operator=(const JavaCallInfo& other) = default;
    virtual ~JavaCallInfo();

    JavaClass getClass() const { return class_; }
    jmethodID getMethod() const { return method_; }
    // The class's reference, leaving the handle's use count alone: an info kept global may be
    // read by several threads at once this way, never copied by them.
    jclass getClassReference() const { return class_(); }
    // The Java through which the class was found; calls through this info use it.
    Java& getJava() const { return class_.allocator(); }
    // Lets the info outlive the native call in which it was made.
    void convertToGlobal() { class_.convertToGlobal(); }

protected:
    JavaCallInfo(Java& java, const char* className);
    explicit JavaCallInfo(const JavaClass& cls);

    JavaClass class_;
    jmethodID method_ = nullptr;
};

class JavaObjectCallInfo : public JavaCallInfo {
public:
    // Resolves an instance method of className, called on target through target's Java.
    JavaObjectCallInfo(JavaObject target, const char* className, const char* method,
                       const char* signature);
    // The target stays a global reference.
    JavaObjectCallInfo(Java& java, JavaGlobalObject target, const char* className,
                       const char* method, const char* signature);
    JavaObjectCallInfo(JavaObject target, const JavaClass& cls, const char* method,
                       const char* signature);
    // No target yet: setThis gives it.
    JavaObjectCallInfo(Java& java, const char* className, const char* method,
                       const char* signature);
    // The method that resolved holds, on target through target's Java: no lookup. The class
    // is not shared with resolved (handles are not thread-safe), so this info's class is null;
    // resolved may belong to another thread when it was made global.
    JavaObjectCallInfo(JavaObject target, const JavaObjectCallInfo& resolved);
    JavaObjectCallInfo(const JavaObjectCallInfo& other) = default;
    JavaObjectCallInfo& operator=(const JavaObjectCallInfo& other) = default;
    ~JavaObjectCallInfo() override;

    JavaObject getThis() const { return target_; }
    void setThis(JavaObject target) { target_ = target; }
    Java& getJava() const { return *java_; }
    // Converts the class only; the target is not converted.
    void convertToGlobal() { JavaCallInfo::convertToGlobal(); }

private:
    Java* java_;
    JavaObject target_;
};

class JavaCall {
public:
    // No result.
    JavaCall(Java& java, const char* className, const char* method, const char* signature, ...);
    JavaCall(JavaCallInfo* info, ...);
    JavaCall(JavaObjectCallInfo* info, ...);
    JavaCall(JavaObject target, const char* className, const char* method, const char* signature, ...);
    JavaCall(Java* java, jobject target, const char* className, const char* method,
             const char* signature, ...);
    // A static method resolved before, called with java's environment: the info may be a
    // global one made on another thread (it is only read, never copied).
    JavaCall(Java& java, const JavaCallInfo* resolved, ...);

#define KOS_JAVACALL_FORMS(Result)                                                              \
    JavaCall(Result* result, Java& java, const char* className, const char* method,            \
             const char* signature, ...);                                                       \
    JavaCall(Result* result, JavaCallInfo* info, ...);                                          \
    JavaCall(Result* result, JavaObjectCallInfo* info, ...);                                    \
    JavaCall(Result* result, JavaObject target, const char* className, const char* method,     \
             const char* signature, ...);                                                       \
    JavaCall(Result* result, Java* java, jobject target, const char* className,                \
             const char* method, const char* signature, ...);                                   \
    JavaCall(Result* result, Java& java, const JavaCallInfo* resolved, ...);

    KOS_JAVACALL_FORMS(jchar)
    KOS_JAVACALL_FORMS(jint)
    KOS_JAVACALL_FORMS(jlong)
    KOS_JAVACALL_FORMS(jboolean)
    KOS_JAVACALL_FORMS(jdouble)
    // A returned reference, adopted as a local handle.
    KOS_JAVACALL_FORMS(JavaObject)
    // A returned Java string as modified UTF-8 bytes; null gives the empty string.
    KOS_JAVACALL_FORMS(std::string)
#undef KOS_JAVACALL_FORMS

    JavaCall(const JavaCall&) = default;
    JavaCall& operator=(const JavaCall&) { return *this; }
};

// A Java monitor held by a native object: the constructor enters it; a derived class leaves it
// with unlock() (the destructor does not).
class JavaLockPrimitive {
public:
    JavaLockPrimitive(const JavaLockPrimitive& other) = default;

protected:
    JavaLockPrimitive(Java& java, jobject object);
    virtual ~JavaLockPrimitive();

    void lock();
    void unlock();

private:
    Java* java_;
    jobject object_;
};
