#pragma once

// The process's JVM and a thread's way into it.
//
// JavaVMStorage joins the JVM that already lives in the process, or creates one, exactly once
// per process (JNI allows no second JVM, not even after a destroy). Java is a small per-thread
// object that holds the calling thread's JNIEnv*: the first one on a native thread that is not
// attached attaches it (and tells the Java side through SystemUtilities.onNativeThreadAttached),
// and that same object detaches it again when it ends. Every handle, call and conversion of
// the toolkit is made through a Java object and is used on that object's thread only.

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "jvmkit/JNIException.h"
#include "jvmkit/JavaResourcePtr.h"

class JVMOptions;
class Java;
class JavaCallInfo;
class JavaObject;
class JavaArray;

// A Java class reference (local until converted to global).
using JavaClass = JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jclass, jobject>;

class JavaVMStorage {
public:
    // Joins the process's JVM, or creates one with these options; reports each step on
    // standard output.
    explicit JavaVMStorage(JVMOptions& options);
    JavaVMStorage& operator=(const JavaVMStorage& other);
    // Destroys the JVM when this process created it; never throws.
    ~JavaVMStorage();

    static bool isVMCreated();

    // The calling thread's environment; null when the thread is not attached.
    JNIEnv* getEnv();
    // The calling thread's environment, attaching the thread when needed; *attachedHere tells
    // whether this call attached it.
    JNIEnv* attach(bool* attachedHere);
    void detach();
    // Destroys the JVM when this process created it, else only forgets it.
    void destroy();

private:
    static JavaVM* getExistingJavaVM();

    bool createdHere_;
    JavaVM* vm_;
    bool destroying_;
};

class Java {
public:
    // Attaches the calling thread when needed (joining, or creating with no options, the JVM).
    Java();
    // The same as Java() for the calling thread; nothing is taken from the other object.
    Java(const Java& other);
    // Start-up: joins or creates the JVM with these options. The attach hook is not run.
    explicit Java(JVMOptions& options);
    // Inside a native method: the thread is a Java thread, so nothing is attached or detached;
    // env must be the calling thread's environment.
    explicit Java(JNIEnv* env);
    // Detaches the thread when this object attached it; never throws.
    virtual ~Java();

    // Takes the environment and the check state; the attached-here flag stays this object's,
    // so that no two objects detach one thread.
    Java& operator=(const Java& other);

    // The object's environment; JNIException when it has none (after destroy()).
    JNIEnv* operator->() const;

    JNIEnv* attach();
    void detach();

    static bool isVMCreated();
    // Whether the calling thread is attached to the process's JVM now (false without a JVM).
    static bool isThreadAttached();
    // The calling thread's environment as the JVM reports it now (not this object's).
    JNIEnv* getEnv();
    // Destroys the JVM when this process created it and no other non-daemon Java thread lives.
    // After a destroy the toolkit is finished for the process: no Java can be made again.
    void destroy();
    // Turns a pending Java exception into JNIException("Java exception occured: " + message),
    // leaving nothing pending.
    void checkException();

    // References (each new one is made with this object's environment; deleting uses the
    // calling thread's environment).
    jobject allocate(jobject o);
    void release(jobject o) noexcept;
    jobject allocateGlobal(jobject o);
    void releaseGlobal(jobject o) noexcept;
    JavaObject getArrayElement(JavaArray array, jint index);
    void setArrayElement(JavaArray array, jint index, JavaObject value);

    // Lookups and wrappers. A failed lookup leaves no Java exception pending.
    JavaClass findClass(const char* className);
    jmethodID staticMethodID(const JavaClass& cls, const char* name, const char* signature);
    jmethodID staticMethodID(const char* className, const char* name, const char* signature);
    jmethodID methodID(const JavaClass& cls, const char* name, const char* signature);
    JavaObject newObject(const char* className, const char* signature, ...);
    JavaObject newObject(const char* className);
    // A new object through a constructor ("<init>") resolved before, made with this object's
    // environment; the info may be a global one of another thread.
    JavaObject newObject(const JavaCallInfo* constructor, ...);
    // Leaves the new exception pending for Java to see when the native method returns.
    void throwException(const char* className, const char* message);
    jint registerNatives(const JavaClass& cls, JNINativeMethod* methods, jint count);
    jint monitorEnter(jobject o);
    jint monitorExit(jobject o);

private:
    JNIEnv* env() const;
    void callJavaAttachHook(JNIEnv* env);
    // Drops a Java exception that a failed JNI function left pending, so that the toolkit's
    // own message reports the failure and the next call starts clean.
    void clearPendingException();

    JNIEnv* env_;
    std::int32_t exceptionCheckRunning_;
    bool attachedHere_;
};

// ---- typed handles

// Any Java object (a local reference); any handle can be viewed as one.
class JavaObject : public JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jobject, jobject> {
    using Base = JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jobject, jobject>;

public:
    // Adopts the local reference (null allowed).
    JavaObject(Java& java, jobject reference) : Base(java, reference) {}
    JavaObject(const JavaObject& other) = default;
    JavaObject& operator=(const JavaObject& other) = default;
    ~JavaObject() override;

protected:
    friend class JavaString;
    friend class JavaArray;
    friend class JavaException;
    friend class JavaGlobalObject;
    template <class E> friend class JavaPlainArray;
    // Shares the holder of any handle.
    explicit JavaObject(Holder* holder) : Base(holder) {}
    using Base::getHolder;
};

class JavaString : public JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jstring, jobject> {
    using Base = JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jstring, jobject>;

public:
    JavaString(Java& java, jstring reference) : Base(java, reference) {}
    // Views the object as a string (no check that it is one).
    explicit JavaString(const JavaObject& object) : Base(object.getHolder()) {}
    JavaString(const JavaString& other) = default;
    JavaString& operator=(const JavaString& other) = default;
    ~JavaString() override;

    operator JavaObject() const { return JavaObject(getHolder()); }
};

// An object array; its length is cached by size().
class JavaArray : public JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jobjectArray, jobject> {
    using Base = JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jobjectArray, jobject>;

public:
    JavaArray(Java& java, jobjectArray reference) : Base(java, reference) {}
    explicit JavaArray(const JavaObject& object) : Base(object.getHolder()) {}
    JavaArray(const JavaArray& other) = default;
    JavaArray& operator=(const JavaArray& other) = default;
    ~JavaArray() override;

    // 0 for a null array.
    std::int32_t size();
    std::int32_t length() { return size(); }
    JavaObject operator[](std::size_t index);
    void set(std::size_t index, JavaObject value);
    operator JavaObject() const { return JavaObject(getHolder()); }

private:
    std::int32_t length_ = 0;
};

class JavaException : public JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jthrowable, jobject> {
    using Base = JavaResourcePtr<Java, GenericLocalResourcePolicy<Java, jobject>, jthrowable, jobject>;

public:
    JavaException(Java& java, jthrowable reference) : Base(java, reference) {}
    JavaException(const JavaException& other) = default;
    JavaException& operator=(const JavaException& other) = default;
    ~JavaException() override;

    operator JavaObject() const { return JavaObject(getHolder()); }
};

// A global reference of its own, usable on any thread; the reference it was made from stays
// the caller's.
class JavaGlobalObject : public JavaResourcePtr<Java, GenericGlobalResourcePolicy<Java, jobject>, jobject, jobject> {
    using Base = JavaResourcePtr<Java, GenericGlobalResourcePolicy<Java, jobject>, jobject, jobject>;

public:
    JavaGlobalObject(Java& java, jobject reference) : Base(java, reference) {}
    JavaGlobalObject(const JavaGlobalObject& other) = default;
    JavaGlobalObject& operator=(const JavaGlobalObject& other) = default;
    ~JavaGlobalObject() override;

    // A JavaObject sharing this global reference.
    operator JavaObject() const { return JavaObject(getHolder()); }
};
