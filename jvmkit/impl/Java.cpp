// The process's JVM holder and the per-thread Java object: joining or creating the JVM,
// attaching and detaching threads, destroying the JVM, pending Java exceptions, references,
// lookups and the other JNI wrappers.

#include "jvmkit/Java.h"

#include <cstdarg>
#include <iostream>
#include <string>

#include "jvmkit/JVMOptions.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"
#include "Diagnostics.h"

// Joins the JVM already running in the process, or creates one, and gives each Java object the JNI
// environment of its thread. A Java constructor goes through getStorage, which builds the single
// JavaVMStorage on first use, and then attaches the thread if it is not attached yet. The object
// remembers whether it did the attaching, and only then detaches. Lookups and calls use the stored
// environment and turn Java failures into JNIException, with no Java exception left pending.
// Java::destroy ends the cycle for the whole process: after it deletes the storage, getStorage
// throws.
KOS_DEFINE_EXCEPTION(JNIException, InfraException);

namespace {

constexpr jint kJniVersion = JNI_VERSION_1_2;
constexpr const char* kSystemUtilities = "com/tavmoor/util/SystemUtilities";

// The storage singleton. Not guarded: the JVM is started on one thread before others use the
// toolkit, and destroyed when no other toolkit use runs (see Java::destroy).
JavaVMStorage* storage = nullptr;
// Set once the storage was deleted by Java::destroy; the JVM cannot come back after that.
bool storageDeleted = false;

JavaVMStorage* getStorage(JVMOptions& options) {
    if (storageDeleted)
        throw JNIException("Java VM was destroyed; it cannot be used again in this process\n");
    // The options count only here, on the call that creates the storage; later calls ignore
    // theirs. If the constructor throws, storage stays null and the next call tries again.
    if (storage == nullptr) storage = new JavaVMStorage(options);
    return storage;
}

JavaVMStorage* getStorage() {
    // An empty option list. If a plain Java object is the first user, a newly created JVM gets no
    // options, so code that needs some must construct Java(JVMOptions&) first.
    static JVMOptions defaultOptions;
    return getStorage(defaultOptions);
}

// The calling thread's environment, or null when there is no JVM (any more) or the thread is
// not attached. Never throws: reference releases run in destructors.
JNIEnv* currentThreadEnv() noexcept {
    if (storage == nullptr) return nullptr;
    return storage->getEnv();
}

void writeLine(const std::string& text) { std::cout << text << std::flush; }

}  // namespace

// ---- JavaVMStorage

JavaVMStorage::JavaVMStorage(JVMOptions& options)
    : createdHere_(false), vm_(nullptr), destroying_(false) {
    writeLine("Checking for already existing Java VMs...\n");
    // JNI does not support a second JVM in one process, so a running one, for example that of a
    // Java program which loaded this library, must be joined. The options are then unused and
    // createdHere_ stays false, which later keeps destroy from shutting that JVM down.
    vm_ = getExistingJavaVM();
    if (vm_ != nullptr) {
        writeLine("Found. Using existing Java VM\n");
        return;
    }
    writeLine("No existing Java VMs present. Trying to create new Java VM...\n");
    JavaVMInitArgs args{};
    args.version = kJniVersion;
    // Points args at the array owned by options, so options must live until JNI_CreateJavaVM
    // returns.
    options.initVMArgs(args);
    // Unknown options that begin with -X or an underscore are skipped instead of making the
    // creation fail.
    args.ignoreUnrecognized = JNI_TRUE;

    // The creating thread stays attached, as JNI leaves it; its environment is not kept.
    JNIEnv* creatorEnv = nullptr;
    // JNI reports errors as negative codes, and JNI_OK is 0.
    jint result = JNI_CreateJavaVM(&vm_, reinterpret_cast<void**>(&creatorEnv), &args);
    if (result < 0) {
        vm_ = nullptr;
        writeLine("failed\n");
        throw JNIException("Can't create Java VM. ErrorCode: " + std::to_string(result) + "\n");
    }
    createdHere_ = true;
    writeLine("successful\n");
}

JavaVMStorage& JavaVMStorage::operator=(const JavaVMStorage& other) = default;

JavaVMStorage::~JavaVMStorage() {
    try {
        destroy();
    } catch (const std::exception& e) {
        reportSuppressed("~JavaVMStorage", e);
    }
}

bool JavaVMStorage::isVMCreated() { return getExistingJavaVM() != nullptr; }

// The buffer has room for one JVM. With none running the call still succeeds and count is 0, so
// count, not the result code, tells whether vm was filled in.
JavaVM* JavaVMStorage::getExistingJavaVM() {
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK) throw JNIException("Serious JNI error");
    return count != 0 ? vm : nullptr;
}

// Only asks and does not attach: a thread unknown to the JVM gets null.
JNIEnv* JavaVMStorage::getEnv() {
    if (vm_ == nullptr) return nullptr;
    JNIEnv* env = nullptr;
    if (vm_->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK) return nullptr;
    return env;
}

// Reports through attachedHere whether this call did the attaching. A thread that was attached
// before, such as one started by Java or the one that created the JVM, gives false and so is not
// detached by its Java object.
JNIEnv* JavaVMStorage::attach(bool* attachedHere) {
    if (vm_ == nullptr)
        throw JNIException(
            "Attaching Java VM to this thread is impossible because Java VM does not exist\n");
    JNIEnv* env = nullptr;
    jint result = vm_->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
    if (result == JNI_OK && env != nullptr) {
        if (attachedHere != nullptr) *attachedHere = false;
        return env;
    }
    // JNI_EDETACHED is the one result that attaching can cure; others, such as JNI_EVERSION, end
    // here.
    if (result != JNI_EDETACHED)
        throw JNIException("Can't attach Java VM to this thread: JNI version unsupported\n");
    env = nullptr;
    result = vm_->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    if (result < 0 || env == nullptr)
        throw JNIException("Attaching Java VM to this thread failed\n");
    if (attachedHere != nullptr) *attachedHere = true;
    return env;
}

void JavaVMStorage::detach() {
    if (vm_ == nullptr) return;
    if (vm_->DetachCurrentThread() < 0)
        throw JNIException("Can't detach Java VM from the current thread\n");
}

void JavaVMStorage::destroy() {
    if (vm_ == nullptr) return;
    // A JVM that was only joined belongs to someone else, so just the pointer is dropped.
    if (!createdHere_) {
        vm_ = nullptr;
        writeLine("Not destroing Java VM since we not created it\n");
        return;
    }
    if (destroying_) {
        writeLine("Attempt to destroy Java VM ignored - Java VM is already in destruction state.\n");
        return;
    }
    writeLine("Trying to destroy Java VM\n");
    destroying_ = true;
    if (vm_->DestroyJavaVM() < 0) {
        writeLine("failed\n");
        throw JNIException("Can't destroy Java VM\n");
    }
    vm_ = nullptr;
    writeLine("succesful\n");
}

// ---- Java: life cycle

Java::Java() : env_(nullptr), exceptionCheckRunning_(0), attachedHere_(false) { env_ = attach(); }

// Copies nothing from the source: the new object gets the environment of the thread that makes the
// copy. On a thread already attached it has no duty to detach.
Java::Java(const Java&) : Java() {}

// Attaches through the storage directly, so the Java attach hook does not run here, unlike in the
// other constructors.
Java::Java(JVMOptions& options) : env_(nullptr), exceptionCheckRunning_(0), attachedHere_(false) {
    env_ = getStorage(options)->attach(&attachedHere_);
}

Java::Java(JNIEnv* env) : env_(nullptr), exceptionCheckRunning_(0), attachedHere_(false) {
    JNIEnv* current = attach();
    env_ = current;
    if (current != env) {
        writeLine("\n\n\n!!! WARNING !!!\nJava(JNIEnv*): current environment is different from "
                  "native context!\n\n\n");
        // attach() found the thread attached, or attached it here: give back what it took.
        detach();
        throw JNIException("Broken Java VM environment");
    }
}

Java::~Java() {
    try {
        detach();
    } catch (const std::exception& e) {
        reportSuppressed("~Java", e);
    }
}

// attachedHere_ is left alone, so each object detaches only for an attach of its own. The copied
// environment is valid only on the thread it came from.
Java& Java::operator=(const Java& other) {
    env_ = other.env_;
    exceptionCheckRunning_ = other.exceptionCheckRunning_;
    return *this;
}

JNIEnv* Java::operator->() const { return env(); }

JNIEnv* Java::env() const {
    if (env_ == nullptr) throw JNIException("Java VM environment is not available\n");
    return env_;
}

JNIEnv* Java::attach() {
    bool attachedNow = false;
    JNIEnv* current = getStorage()->attach(&attachedNow);
    // A second attach() of an object that attached the thread keeps its duty to detach.
    if (attachedNow) {
        attachedHere_ = true;
        try {
            callJavaAttachHook(current);
        } catch (...) {
            // The constructor fails, so no object is left to detach the thread later.
            detach();
            throw;
        }
    }
    return current;
}

void Java::detach() {
    if (attachedHere_) {
        // Cleared before the call, so a second detach() does nothing, even when the first one
        // threw.
        attachedHere_ = false;
        getStorage()->detach();
    }
}

bool Java::isVMCreated() { return JavaVMStorage::isVMCreated(); }

// Asks JNI directly instead of getStorage(), so the question neither creates a JVM nor throws
// after destroy.
bool Java::isThreadAttached() {
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK || count == 0) return false;
    JNIEnv* env = nullptr;
    return vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) == JNI_OK;
}

// Goes through getStorage(), so it may create the JVM; the result is null on a thread that is not
// attached.
JNIEnv* Java::getEnv() { return getStorage()->getEnv(); }

void Java::callJavaAttachHook(JNIEnv* env) {
    // During construction env_ is still null, yet JavaCall works through this object. The new
    // environment is therefore lent for the call and the old value put back on both ways out.
    JNIEnv* kept = env_;
    env_ = env;
    try {
        JavaCall(*this, kSystemUtilities, "onNativeThreadAttached", "()V", 0);
    } catch (...) {
        env_ = kept;
        throw;
    }
    env_ = kept;
}

void Java::destroy() {
    if (storageDeleted) {
        // Destroyed already: nothing in Java is left to ask.
        env_ = nullptr;
        return;
    }
    jint alive = 0;
    JavaCall(&alive, *this, kSystemUtilities, "getNotDaemonThreadCount", "()I", 0);
    // One live non-daemon thread is tolerated: a count of 1 goes on to destroy, 2 skips it. Either
    // way env_ ends null, so later calls through env() on this object throw.
    if (alive > 1) {
        writeLine("Warning: skipping destroying Java VM because " + std::to_string(alive) +
                  " non-daemon java threads still remains alive.\n");
    } else {
        JavaVMStorage* current = getStorage();
        // A failure here reaches the caller with the storage kept, so that it can be retried.
        current->destroy();
        // After a successful destroy vm_ is null, so the storage's destructor has nothing more to
        // shut down.
        delete current;
        storage = nullptr;
        storageDeleted = true;
    }
    env_ = nullptr;
}

// ---- Java: pending exceptions

void Java::checkException() {
    if (env_ == nullptr) return;
    if (exceptionCheckRunning_) {
        // A call made while the check reads a message: a failure of it only leaves the message
        // unread. The check itself keeps JNI's rule that a call is followed by a check.
        if (env_->ExceptionCheck()) throw JNIException();
        return;
    }
    if (!env_->ExceptionCheck()) return;

    // Resets the flag on every way out, including the throw of an exception that is not caught
    // below.
    struct RunningFlag {
        std::int32_t& flag;
        explicit RunningFlag(std::int32_t& f) : flag(f) { flag = 1; }
        ~RunningFlag() { flag = 0; }
    } running(exceptionCheckRunning_);

    std::string message;
    {
        // The inner block releases the local reference to the throwable before the JNIException
        // leaves. The reference is taken first because ExceptionDescribe clears the exception, and
        // getMessage may only be called once nothing is pending.
        JavaException thrown(*this, env_->ExceptionOccurred());
        env_->ExceptionDescribe();  // prints the stack trace and clears the exception
        try {
            JavaCall(&message, static_cast<JavaObject>(thrown), "java/lang/Throwable", "getMessage",
                     "()Ljava/lang/String;");
        } catch (const JNIException&) {
            message.clear();
        }
        env_->ExceptionClear();
    }
    throw JNIException("Java exception occured: " + message);
}

// Works on env_ rather than env(), so it does not throw when there is no environment.
void Java::clearPendingException() {
    if (env_ != nullptr && env_->ExceptionCheck()) env_->ExceptionClear();
}

// ---- Java: references

jobject Java::allocate(jobject o) {
    if (o == nullptr) return nullptr;
    jobject local = env()->NewLocalRef(o);
    if (local == nullptr) {
        clearPendingException();
        throw JNIException("Can't obtain new local reference for java resource");
    }
    return local;
}

jobject Java::allocateGlobal(jobject o) {
    if (o == nullptr) return nullptr;
    jobject global = env()->NewGlobalRef(o);
    if (global == nullptr) {
        clearPendingException();
        throw JNIException("Can't obtain global reference for java resource");
    }
    return global;
}

void Java::release(jobject o) noexcept {
    if (o == nullptr) return;
    JNIEnv* current = currentThreadEnv();
    if (env_ != current) {
        std::cout << " !!!!! WARNING !!!!! attempt to release local ref from different thread: "
                     "existing env="
                  << static_cast<void*>(env_) << ", this thread env=" << static_cast<void*>(current)
                  << "\n"
                  << std::flush;
        env_ = current;
    }
    if (env_ == nullptr) return;
    env_->DeleteLocalRef(o);
}

// A global reference may be deleted from any attached thread, so the calling thread's environment
// is used rather than env_, which may belong to another.
void Java::releaseGlobal(jobject o) noexcept {
    if (o == nullptr) return;
    JNIEnv* current = currentThreadEnv();
    if (current != nullptr) current->DeleteGlobalRef(o);
}

JavaObject Java::getArrayElement(JavaArray array, jint index) {
    if (!array) throw JNIException("Invalid parameter value\n");
    // The handle takes the reference before the check. A bad index gives null with a Java
    // exception pending, which checkException turns into JNIException.
    JavaObject element(*this, env()->GetObjectArrayElement(array(), index));
    checkException();
    return element;
}

void Java::setArrayElement(JavaArray array, jint index, JavaObject value) {
    if (!array) throw JNIException("Invalid parameter value\n");
    env()->SetObjectArrayElement(array(), index, value());
    checkException();
}

// ---- Java: lookups and wrappers

JavaClass Java::findClass(const char* className) {
    JavaClass cls(*this, env()->FindClass(className));
    if (!cls) {
        // A failed FindClass leaves a Java exception pending, and most JNI calls are forbidden
        // until it is cleared. The method lookups below do the same.
        clearPendingException();
        throw JNIException(std::string("Can't find class '") + className + "'");
    }
    return cls;
}

jmethodID Java::staticMethodID(const JavaClass& cls, const char* name, const char* signature) {
    jmethodID method = env()->GetStaticMethodID(cls(), name, signature);
    if (method == nullptr) {
        clearPendingException();
        throw JNIException(std::string("Can't find static method '") + name + "' " + signature +
                           "\n");
    }
    return method;
}

jmethodID Java::staticMethodID(const char* className, const char* name, const char* signature) {
    // The temporary class handle is released on return; the method ID stays valid as long as the
    // class is not unloaded.
    return staticMethodID(findClass(className), name, signature);
}

jmethodID Java::methodID(const JavaClass& cls, const char* name, const char* signature) {
    jmethodID method = env()->GetMethodID(cls(), name, signature);
    if (method == nullptr) {
        clearPendingException();
        throw JNIException(std::string("Can't find method '") + name + "' " + signature + "\n");
    }
    return method;
}

// The arguments after signature must match it in number and type, since neither the compiler nor
// JNI's varargs call checks them.
JavaObject Java::newObject(const char* className, const char* signature, ...) {
    JavaClass cls = findClass(className);
    jmethodID constructor = methodID(cls, "<init>", signature);
    va_list args;
    va_start(args, signature);
    jobject created = env()->NewObjectV(cls(), constructor, args);
    va_end(args);
    JavaObject object(*this, created);
    checkException();
    return object;
}

JavaObject Java::newObject(const char* className) { return newObject(className, "()V"); }

// Skips the lookups by taking class and constructor ID from the call info; the varargs must fit
// that constructor.
JavaObject Java::newObject(const JavaCallInfo* constructor, ...) {
    va_list args;
    va_start(args, constructor);
    jobject created =
        env()->NewObjectV(constructor->getClassReference(), constructor->getMethod(), args);
    va_end(args);
    JavaObject object(*this, created);
    checkException();
    return object;
}

void Java::throwException(const char* className, const char* message) {
    JavaClass cls = findClass(className);
    // On success the exception is left pending, for Java to see when the native method returns,
    // and no C++ exception is thrown. Only a failed ThrowNew goes to checkException.
    if (env()->ThrowNew(cls(), message) != 0) checkException();
}

jint Java::registerNatives(const JavaClass& cls, JNINativeMethod* methods, jint count) {
    jint result = env()->RegisterNatives(cls(), methods, count);
    checkException();
    // Catches a negative result that came without a pending Java exception, which checkException
    // would let pass.
    if (result < 0) throw JNIException("Can't register native function\n");
    return result;
}

jint Java::monitorEnter(jobject o) { return getEnv()->MonitorEnter(o); }

jint Java::monitorExit(jobject o) { return getEnv()->MonitorExit(o); }
