// Resolved methods and the JavaCall constructors: one body per result kind, shared by the five
// call forms.

#include "jvmkit/JavaCall.h"

#include <cstdarg>
#include <type_traits>

#include "jvmkit/JavaConversions.h"

// ---- resolved methods

JavaCallInfo::JavaCallInfo(Java& java, const char* className, const char* method,
                           const char* signature)
    : class_(java.findClass(className)) {
    // The lookup sits in the body because it needs class_, which the initialiser list has just
    // resolved. It searches static methods only; instance methods are resolved by
    // JavaObjectCallInfo.
    method_ = java.staticMethodID(class_, method, signature);
}

// Takes a class that is already resolved, so no lookup by name happens, and the Java to ask comes
// from the class handle itself.
JavaCallInfo::JavaCallInfo(const JavaClass& cls, const char* method, const char* signature)
    : class_(cls) {
    method_ = class_.allocator().staticMethodID(class_, method, signature);
}

// Resolves the class and leaves method_ to the derived constructor. JavaObjectCallInfo starts from
// here because JNI looks up instance methods through a separate function, and a static lookup
// would not find them.
JavaCallInfo::JavaCallInfo(Java& java, const char* className) : class_(java.findClass(className)) {}

JavaCallInfo::JavaCallInfo(const JavaClass& cls) : class_(cls) {}

JavaCallInfo::~JavaCallInfo() = default;

JavaObjectCallInfo::JavaObjectCallInfo(JavaObject target, const char* className,
                                       const char* method, const char* signature)
    : JavaCallInfo(target.allocator(), className), java_(&target.allocator()), target_(target) {
    // Replaces nothing: the base constructor used here sets only class_. The id is found with the
    // target's own Java, the same one that later makes the call.
    method_ = java_->methodID(class_, method, signature);
}

// Here the Java comes from the caller instead of from the target, and both the class lookup and
// the method lookup go through it.
JavaObjectCallInfo::JavaObjectCallInfo(Java& java, JavaGlobalObject target, const char* className,
                                       const char* method, const char* signature)
    : JavaCallInfo(java, className), java_(&java), target_(static_cast<JavaObject>(target)) {
    method_ = java_->methodID(class_, method, signature);
}

JavaObjectCallInfo::JavaObjectCallInfo(JavaObject target, const JavaClass& cls,
                                       const char* method, const char* signature)
    : JavaCallInfo(cls), java_(&target.allocator()), target_(target) {
    method_ = java_->methodID(class_, method, signature);
}

// Resolves an instance method with no object to call it on. Such an info needs a target before it
// is used: either setThis supplies one, or the call passes its own jobject beside the info, as the
// Java* form of JavaCall does. With neither, callInstance throws.
JavaObjectCallInfo::JavaObjectCallInfo(Java& java, const char* className, const char* method,
                                       const char* signature)
    : JavaCallInfo(java, className), java_(&java), target_(java, nullptr) {
    method_ = java_->methodID(class_, method, signature);
}

// Binds a method resolved earlier to another target without any lookup. The class handle is null,
// since an instance call needs only the object and the method id; such an info cannot serve a
// static call.
JavaObjectCallInfo::JavaObjectCallInfo(JavaObject target, const JavaObjectCallInfo& resolved)
    : JavaCallInfo(JavaClass(target.allocator(), nullptr)),
      java_(&target.allocator()),
      target_(target) {
    // A JNI method id stays valid only while its class is loaded, and the target must be an
    // instance of that class or of a subclass. Neither condition is checked here.
    method_ = resolved.getMethod();
}

JavaObjectCallInfo::~JavaObjectCallInfo() = default;

// ---- result kinds

namespace {

// Has no hold or store: finishCall picks its void branch from Result at compile time, so those
// members are never asked for.
struct NoResult {
    using Result = void;
    // The V variants of the JNI functions are used throughout because C++ cannot pass a "..." list
    // on to another function; only the va_list made from it can travel.
    static void callStatic(JNIEnv* env, jclass c, jmethodID m, va_list a) {
        env->CallStaticVoidMethodV(c, m, a);
    }
    static void callInstance(JNIEnv* env, jobject o, jmethodID m, va_list a) {
        env->CallVoidMethodV(o, m, a);
    }
};

// JNI has a separate function for each result type, and the one called must match the method's
// signature. The two member pointers make that pairing a compile-time choice, so one body serves
// every primitive. A new primitive kind needs only another alias with its static and its instance
// function.
template <class R, R (JNIEnv::*Static)(jclass, jmethodID, va_list),
          R (JNIEnv::*Instance)(jobject, jmethodID, va_list)>
struct PrimitiveResult {
    using Result = R;
    static R callStatic(JNIEnv* env, jclass c, jmethodID m, va_list a) {
        return (env->*Static)(c, m, a);
    }
    static R callInstance(JNIEnv* env, jobject o, jmethodID m, va_list a) {
        return (env->*Instance)(o, m, a);
    }
    // A primitive needs no owner, so this returns it unchanged. It exists so that finishCall can
    // treat primitives and references alike.
    static R hold(Java&, R raw) { return raw; }
    static void store(R* result, R held) { *result = held; }
};

using CharResult = PrimitiveResult<jchar, &JNIEnv::CallStaticCharMethodV, &JNIEnv::CallCharMethodV>;
using IntResult = PrimitiveResult<jint, &JNIEnv::CallStaticIntMethodV, &JNIEnv::CallIntMethodV>;
using LongResult = PrimitiveResult<jlong, &JNIEnv::CallStaticLongMethodV, &JNIEnv::CallLongMethodV>;
using BooleanResult =
    PrimitiveResult<jboolean, &JNIEnv::CallStaticBooleanMethodV, &JNIEnv::CallBooleanMethodV>;
using DoubleResult =
    PrimitiveResult<jdouble, &JNIEnv::CallStaticDoubleMethodV, &JNIEnv::CallDoubleMethodV>;

// A returned reference is adopted at once, so that it is released on every path.
struct ReferenceCall {
    static jobject callStatic(JNIEnv* env, jclass c, jmethodID m, va_list a) {
        return env->CallStaticObjectMethodV(c, m, a);
    }
    static jobject callInstance(JNIEnv* env, jobject o, jmethodID m, va_list a) {
        return env->CallObjectMethodV(o, m, a);
    }
    // A null result is wrapped as well, whether Java returned null or threw.
    static JavaObject hold(Java& java, jobject raw) { return JavaObject(java, raw); }
};

// Hands the reference itself to the caller, where StringResult hands over a native copy of its
// text.
struct ObjectResult : ReferenceCall {
    using Result = JavaObject;
    static void store(JavaObject* result, const JavaObject& held) { *result = held; }
};

struct StringResult : ReferenceCall {
    using Result = std::string;
    // The conversion makes further JNI calls, which are not allowed while a Java exception is
    // pending, so it has to run after the check in finishCall. A null Java string becomes an empty
    // std::string. The method must really return a java.lang.String, as the reference is not
    // tested for its type.
    static void store(std::string* result, const JavaObject& held) {
        *result = jToC(JavaString(held));
    }
};

// The result is written only after the exception check passed.
template <class Kind, class Invoke>
void finishCall(Java& java, typename Kind::Result* result, Invoke invoke) {
    JNIEnv* env = java.operator->();
    // A void method gives no value to keep, so only the call and the exception check remain.
    if constexpr (std::is_void_v<typename Kind::Result>) {
        invoke(env);
        java.checkException();
    } else {
        auto held = Kind::hold(java, invoke(env));
        java.checkException();
        // A null result pointer discards the value. The call has still been made and its exception
        // still checked, and a held reference is released by its handle.
        if (result != nullptr) Kind::store(result, held);
    }
}

// Works from the bare class and method id, so it needs no mutable JavaCallInfo. The form that
// takes a const resolved info together with its own Java comes here directly.
template <class Kind>
void callStatic(typename Kind::Result* result, Java& java, jclass cls, jmethodID method,
                va_list args) {
    finishCall<Kind>(java, result,
                     [&](JNIEnv* env) { return Kind::callStatic(env, cls, method, args); });
}

// Unpacks the info, with the second pair of parentheses taking the jclass out of the class handle.
template <class Kind>
void callStatic(typename Kind::Result* result, JavaCallInfo& info, va_list args) {
    callStatic<Kind>(result, info.getJava(), info.getClass()(), info.getMethod(), args);
}

// JNI has no answer for an instance call on null but a crash of the process: a missing target
// (an info whose setThis never came, a null object from Java) fails like a null array.
template <class Kind>
void callInstance(typename Kind::Result* result, JavaObjectCallInfo& info, jobject target,
                  va_list args) {
    // Thrown before JNI is touched. The va_list is already open at this point, and the catch block
    // of KOS_WITH_VARARGS closes it.
    if (target == nullptr) throw JNIException("Invalid parameter value\n");
    jmethodID method = info.getMethod();
    finishCall<Kind>(info.getJava(), result,
                     [&](JNIEnv* env) { return Kind::callInstance(env, target, method, args); });
}

}  // namespace

// ---- the constructors

// va_end runs in the constructor that ran va_start, on the throwing path too.
#define KOS_WITH_VARARGS(last, call)                                                             \
    va_list args;                                                                                \
    va_start(args, last);                                                                        \
    try {                                                                                        \
        call;                                                                                    \
    } catch (...) {                                                                              \
        va_end(args);                                                                            \
        throw;                                                                                   \
    }                                                                                            \
    va_end(args)

// Defines the constructors for one result kind. In each of them the name given to KOS_WITH_VARARGS
// must be the last parameter before the "...", as va_start requires. The infos are built before
// va_start, so a failed lookup throws with no va_list open. The jobject form resolves its method
// with a null target and passes the real object straight to callInstance. The caller's arguments
// must match the Java signature in number and type, because nothing compares them.
#define KOS_DEFINE_JAVACALL_FORMS(Kind, RESULT_PARAM, RESULT_ARG)                                \
    JavaCall::JavaCall(RESULT_PARAM Java& java, const char* className, const char* method,     \
                       const char* signature, ...) {                                            \
        JavaCallInfo info(java, className, method, signature);                                  \
        KOS_WITH_VARARGS(signature, callStatic<Kind>(RESULT_ARG, info, args));                  \
    }                                                                                           \
    JavaCall::JavaCall(RESULT_PARAM JavaCallInfo* info, ...) {                                  \
        KOS_WITH_VARARGS(info, callStatic<Kind>(RESULT_ARG, *info, args));                      \
    }                                                                                           \
    JavaCall::JavaCall(RESULT_PARAM JavaObjectCallInfo* info, ...) {                            \
        jobject target = info->getThis()();                                                     \
        KOS_WITH_VARARGS(info, callInstance<Kind>(RESULT_ARG, *info, target, args));            \
    }                                                                                           \
    JavaCall::JavaCall(RESULT_PARAM JavaObject target, const char* className,                  \
                       const char* method, const char* signature, ...) {                        \
        JavaObjectCallInfo info(target, className, method, signature);                          \
        KOS_WITH_VARARGS(signature, callInstance<Kind>(RESULT_ARG, info, target(), args));      \
    }                                                                                           \
    JavaCall::JavaCall(RESULT_PARAM Java* java, jobject target, const char* className,         \
                       const char* method, const char* signature, ...) {                        \
        JavaObjectCallInfo info(*java, className, method, signature);                           \
        KOS_WITH_VARARGS(signature, callInstance<Kind>(RESULT_ARG, info, target, args));        \
    }                                                                                           \
    JavaCall::JavaCall(RESULT_PARAM Java& java, const JavaCallInfo* resolved, ...) {            \
        KOS_WITH_VARARGS(resolved, callStatic<Kind>(RESULT_ARG, java,                           \
                                                    resolved->getClassReference(),              \
                                                    resolved->getMethod(), args));              \
    }

// A literal comma would split the macro argument in two. This one is replaced only after the
// arguments are separated, so "jint* result KOS_COMMA" arrives as one piece and becomes "jint*
// result,".
#define KOS_COMMA ,
#define KOS_NO_RESULT_PARAM
// For NoResult, Result* is void*, so this fills the result position of the shared calls; the void
// branch of finishCall never reads it.
#define KOS_NO_RESULT_ARG static_cast<void*>(nullptr)
// Both result macros vanish or go unused here, which gives constructors without a leading result
// pointer. The kinds below differ in that first parameter, and overload resolution selects the
// kind by its pointer type.
KOS_DEFINE_JAVACALL_FORMS(NoResult, KOS_NO_RESULT_PARAM, KOS_NO_RESULT_ARG)
KOS_DEFINE_JAVACALL_FORMS(CharResult, jchar* result KOS_COMMA, result)
KOS_DEFINE_JAVACALL_FORMS(IntResult, jint* result KOS_COMMA, result)
KOS_DEFINE_JAVACALL_FORMS(LongResult, jlong* result KOS_COMMA, result)
KOS_DEFINE_JAVACALL_FORMS(BooleanResult, jboolean* result KOS_COMMA, result)
KOS_DEFINE_JAVACALL_FORMS(DoubleResult, jdouble* result KOS_COMMA, result)
KOS_DEFINE_JAVACALL_FORMS(ObjectResult, JavaObject* result KOS_COMMA, result)
KOS_DEFINE_JAVACALL_FORMS(StringResult, std::string* result KOS_COMMA, result)

// ---- Java monitors

JavaLockPrimitive::JavaLockPrimitive(Java& java, jobject object) : java_(&java), object_(object) {
    // Construction blocks until the monitor is entered, and a null object makes the constructor
    // throw.
    lock();
}

// Does not leave the monitor; that takes an explicit unlock().
JavaLockPrimitive::~JavaLockPrimitive() = default;

// Java monitors are reentrant: calling this after the constructor enters a second time, and each
// entry needs an unlock() of its own.
void JavaLockPrimitive::lock() {
    if (object_ == nullptr) throw JNIException("Can't obtain lock for null java object");
    // JNI reports failure through a nonzero return, and checkException then deals with the Java
    // exception behind it.
    if (java_->monitorEnter(object_) != 0) java_->checkException();
}

// Must run on the thread that entered the monitor, because JNI refuses an exit from a thread that
// does not own it.
void JavaLockPrimitive::unlock() {
    if (object_ == nullptr) throw JNIException("Can't release lock for null java object");
    if (java_->monitorExit(object_) != 0) java_->checkException();
}
