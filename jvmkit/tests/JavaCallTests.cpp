// Calls into Java through every form and result kind, with the real JVM and the test control
// classes of the engine jar.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "JvmTestSupport.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConversions.h"

namespace {

// Calls Java methods in a real JVM through six forms of JavaCall and checks results, arguments,
// exceptions and failed lookups. callIn maps a Form to one overload, and tests loop over kForms so
// that one expectation covers static and instance calls; this relies on the control class and the
// probe class offering the same methods. callCount reads a counter kept in Java, which shows
// whether a call really took place. Failures arrive as C++ exceptions, whose text thrownMessage
// returns, and ExceptionCheck then shows that nothing is left pending. Later tests cover reusable
// infos, use from a second thread, native registration and monitors.
enum class Form {
    StaticByNames,
    StaticResolved,
    StaticResolvedWithAJava,
    InstanceResolved,
    InstanceByNames,
    InstanceRaw
};
// Kept by hand beside the enum: a new Form that is missing here is skipped by the loops without a
// failure. It also needs a case in formName and in callIn.
constexpr Form kForms[] = {Form::StaticByNames, Form::StaticResolved,
                           Form::StaticResolvedWithAJava, Form::InstanceResolved,
                           Form::InstanceByNames, Form::InstanceRaw};

// Supplies the trace text that tells which form failed. The switch has no default, so compilers
// can warn about a Form without a case.
const char* formName(Form form) {
    switch (form) {
        case Form::StaticByNames: return "static by names";
        case Form::StaticResolved: return "static resolved";
        case Form::StaticResolvedWithAJava: return "static resolved, called with a Java";
        case Form::InstanceResolved: return "instance resolved";
        case Form::InstanceByNames: return "instance by names";
        case Form::InstanceRaw: return "instance on a raw reference";
    }
    return "?";
}

// One call of TestControl's static method, or of the same method of a Probe, in the given form.
template <class R, class... Args>
void callIn(Form form, Java& java, R* result, const char* method, const char* signature,
            Args... args) {
    // The static forms do not use the probe. For InstanceRaw it has to outlive the call, because
    // probe() hands over just the reference that this object holds. References in args are equally
    // bare: a caller's temporary such as cToJ(java, "x") stays alive until the whole callIn
    // expression ends.
    JavaObject probe = java.newObject(kProbe);
    switch (form) {
        case Form::StaticByNames:
            JavaCall(result, java, kTestControl, method, signature, args...);
            break;
        case Form::StaticResolved: {
            JavaCallInfo info(java, kTestControl, method, signature);
            JavaCall(result, &info, args...);
            break;
        }
        case Form::StaticResolvedWithAJava: {
            // Here the info is const and the Java comes separately, which is what lets a thread
            // use an info that was resolved on another one.
            const JavaCallInfo info(java, kTestControl, method, signature);
            JavaCall(result, java, &info, args...);
            break;
        }
        case Form::InstanceResolved: {
            // This info carries the target object as well as the method, so the call below names
            // neither again.
            JavaObjectCallInfo info(probe, kProbe, method, signature);
            JavaCall(result, &info, args...);
            break;
        }
        case Form::InstanceByNames:
            JavaCall(result, probe, kProbe, method, signature, args...);
            break;
        case Form::InstanceRaw:
            // A raw jobject knows nothing of its environment, so the Java is passed along by
            // pointer.
            JavaCall(result, &java, probe(), kProbe, method, signature, args...);
            break;
    }
}

// Reading the counter does not raise it: tests compare two readings and expect the difference to
// be exactly the calls made in between.
jint callCount(Java& java) {
    jint count = 0;
    JavaCall(&count, java, kTestControl, "callCount", "()I");
    return count;
}

// Each result starts as 7, a number that none of the value lists contains, so a result that was
// never written cannot pass for a returned one.
TEST(JavaCallTest, ResultsKeepEveryBitOfTheirTypeInEveryForm) {
    Java java;
    for (Form form : kForms) {
        SCOPED_TRACE(formName(form));
        for (jint value : {std::numeric_limits<jint>::min(), std::numeric_limits<jint>::max(), -1, 0}) {
            jint result = 7;
            callIn(form, java, &result, "echoInt", "(I)I", value);
            EXPECT_EQ(result, value);
        }
        // The low 32 bits of 0x100000000 are zero, so a result cut to 32 bits would come back as 0
        // instead of 4294967296.
        for (jlong value : {std::numeric_limits<jlong>::min(), std::numeric_limits<jlong>::max(),
                            jlong{0x100000000}, jlong{-1}}) {
            jlong result = 7;
            callIn(form, java, &result, "echoLong", "(J)J", value);
            EXPECT_EQ(result, value);
        }
        for (jboolean value : {JNI_TRUE, JNI_FALSE}) {
            jboolean result = 7;
            // Cast to jint, the width that a jboolean has after the default promotions of a
            // variadic call. The jchar below is widened for the same reason.
            callIn(form, java, &result, "echoBoolean", "(Z)Z", static_cast<jint>(value));
            EXPECT_EQ(result, value);
        }
        for (jdouble value : {DBL_MAX, -DBL_TRUE_MIN, -0.0, std::numeric_limits<double>::infinity()}) {
            jdouble result = 7;
            callIn(form, java, &result, "echoDouble", "(D)D", value);
            // Compares bytes because -0.0 == 0.0 is true, so an ordinary comparison would miss a
            // lost sign.
            EXPECT_EQ(std::memcmp(&result, &value, sizeof value), 0) << value;
        }
        for (jchar value : {jchar{0}, jchar{0xFFFF}, jchar{0x20AC}}) {
            jchar result = 7;
            callIn(form, java, &result, "echoChar", "(C)C", static_cast<jint>(value));
            EXPECT_EQ(result, value);
        }
    }
}

// Narrow and wide arguments alternate, so reading one with the wrong width would shift those after
// it. The extreme values stand first, second and last, where a truncated or displaced argument
// shows up in the description.
TEST(JavaCallTest, ArgumentsOfMixedWidthsArriveIntact) {
    Java java;
    JavaString text = cToJ(java, "text");
    for (Form form : kForms) {
        SCOPED_TRACE(formName(form));
        std::string described;
        callIn(form, java, &described, "describeArgs", "(IJDZCLjava/lang/String;J)Ljava/lang/String;",
               std::numeric_limits<jint>::min(), std::numeric_limits<jlong>::max(), -2.5,
               static_cast<jint>(JNI_TRUE), static_cast<jint>(0xFFFF), text(),
               std::numeric_limits<jlong>::min());
        EXPECT_EQ(described,
                  "i=-2147483648 j=9223372036854775807 d=-2.5 z=true c=65535 s=text "
                  "k=-9223372036854775808");
    }
}

// A null string from Java overwrites the earlier "before" with an empty text; it does not leave
// the variable as it was.
TEST(JavaCallTest, StringAndObjectResults) {
    Java java;
    for (Form form : kForms) {
        SCOPED_TRACE(formName(form));
        std::string result = "before";
        callIn(form, java, &result, "echoString", "(Ljava/lang/String;)Ljava/lang/String;",
               static_cast<jobject>(nullptr));
        EXPECT_EQ(result, "");
        // The literal is split before the e because a hex escape takes as many hex digits as
        // follow, and \x9Fe would be read as a single escape.
        const std::string utf8 = "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
        callIn(form, java, &result, "echoString", "(Ljava/lang/String;)Ljava/lang/String;",
               cToJ(java, utf8)());
        EXPECT_EQ(result, utf8);

        JavaObject object = java.newObject("java/lang/Object");
        JavaObject echoed(java, nullptr);
        callIn(form, java, &echoed, "echoObject", "(Ljava/lang/Object;)Ljava/lang/Object;", object());
        // Two JNI references to one object can have different values, so identity has to be asked
        // of the JVM and not tested with ==.
        EXPECT_TRUE(java->IsSameObject(echoed(), object()));
    }
}

// The casts give the null pointer a type, from which the template deduces the result kind; a plain
// nullptr would not compile.
TEST(JavaCallTest, ANullResultPointerStillCallsAndChecks) {
    Java java;
    for (Form form : kForms) {
        SCOPED_TRACE(formName(form));
        jint before = callCount(java);
        callIn(form, java, static_cast<jint*>(nullptr), "echoInt", "(I)I", 1);
        callIn(form, java, static_cast<std::string*>(nullptr), "echoString",
               "(Ljava/lang/String;)Ljava/lang/String;", cToJ(java, "x")());
        // One echoInt and one echoString were made since the first reading, so a count of 5 before
        // must be 7 now. A call skipped for want of a result variable would show here.
        EXPECT_EQ(callCount(java), before + 2);
        EXPECT_EQ(thrownMessage([&] {
                      callIn(form, java, static_cast<jint*>(nullptr), "failInt",
                             "(Ljava/lang/String;)I", cToJ(java, "dropped")());
                  }),
                  "Java exception occured: dropped");
        EXPECT_FALSE(java->ExceptionCheck());
    }
}

// A throwing method surfaces as JNIException with the Java message, whatever the result kind;
// the result variable keeps its value and nothing is left pending.
TEST(JavaCallTest, AJavaExceptionBecomesJNIExceptionAndNothingStaysPending) {
    // The seven result kinds each get a variable with a known value, and after the failing calls
    // each must still hold it. One boom string serves as argument for all of them.
    Java java;
    JavaString boom = cToJ(java, "boom");
    const char* text = "Java exception occured: boom";
    for (Form form : kForms) {
        SCOPED_TRACE(formName(form));
        jint i = 7;
        jlong j = 7;
        jboolean z = 7;
        jdouble d = 7;
        jchar c = 7;
        std::string s = "kept";
        JavaObject o = java.newObject("java/lang/Object");
        // Keeps the raw reference so that the check below can use ==: the wrapper must still hold
        // this very reference, not merely one to the same object.
        jobject original = o();
        EXPECT_EQ(thrownMessage([&] { callIn(form, java, &i, "failInt", "(Ljava/lang/String;)I", boom()); }), text);
        EXPECT_EQ(thrownMessage([&] { callIn(form, java, &j, "failLong", "(Ljava/lang/String;)J", boom()); }), text);
        EXPECT_EQ(thrownMessage([&] { callIn(form, java, &z, "failBoolean", "(Ljava/lang/String;)Z", boom()); }), text);
        EXPECT_EQ(thrownMessage([&] { callIn(form, java, &d, "failDouble", "(Ljava/lang/String;)D", boom()); }), text);
        EXPECT_EQ(thrownMessage([&] { callIn(form, java, &c, "failChar", "(Ljava/lang/String;)C", boom()); }), text);
        EXPECT_EQ(thrownMessage([&] {
                      callIn(form, java, &s, "failString", "(Ljava/lang/String;)Ljava/lang/String;", boom());
                  }),
                  text);
        EXPECT_EQ(thrownMessage([&] {
                      callIn(form, java, &o, "failObject", "(Ljava/lang/String;)Ljava/lang/Object;", boom());
                  }),
                  text);
        EXPECT_EQ(i, 7);
        EXPECT_EQ(j, 7);
        EXPECT_EQ(z, 7);
        EXPECT_EQ(d, 7);
        EXPECT_EQ(c, 7);
        EXPECT_EQ(s, "kept");
        EXPECT_EQ(o(), original);
        EXPECT_FALSE(java->ExceptionCheck());
    }
    // The void form as well.
    EXPECT_EQ(thrownMessage([&] { JavaCall(java, kTestControl, "failVoid", "(Ljava/lang/String;)V", boom()); }),
              text);
    EXPECT_FALSE(java->ExceptionCheck());
}

// The fixed prefix remains even when there is nothing to put after it, so the expected text ends
// in a space. The last call shows that an ordinary message is read again after the one that
// failed.
TEST(JavaCallTest, MessagesThatCannotBeReadGiveAnEmptyText) {
    Java java;
    EXPECT_EQ(thrownMessage([&] { JavaCall(java, kTestControl, "failWithoutMessage", "()V"); }),
              "Java exception occured: ");
    EXPECT_FALSE(java->ExceptionCheck());
    // getMessage itself throws: the message stays empty, and the check is ready for the next.
    EXPECT_EQ(thrownMessage([&] { JavaCall(java, kTestControl, "failUnreadably", "()V"); }),
              "Java exception occured: ");
    EXPECT_FALSE(java->ExceptionCheck());
    EXPECT_EQ(thrownMessage([&] {
                  JavaCall(java, kTestControl, "failVoid", "(Ljava/lang/String;)V", cToJ(java, "next")());
              }),
              "Java exception occured: next");
}

// Lookups report with their own texts and leave nothing pending for the next call.
TEST(JavaCallTest, FailedLookupsKeepTheirTextsAndLeaveNothingPending) {
    // Each lookup is wrapped in a function so that classes, methods and constructors share one
    // loop. The lambdas capture by reference, so java and probe must be declared before the cases
    // and outlive them.
    Java java;
    JavaObject probe = java.newObject(kProbe);
    struct Case {
        const char* what;
        std::function<void()> lookup;
        const char* message;
    };
    // The method texts end in a newline and the class text does not. echoInt does exist, as (I)I,
    // which shows that the signature is part of the match. Constructors are looked up as methods
    // under the JNI name <init>.
    const Case cases[] = {
        {"missing class", [&] { JavaCall(java, "com/tavmoor/testing/Missing", "foo", "()V"); },
         "Can't find class 'com/tavmoor/testing/Missing'"},
        {"missing static method", [&] { JavaCall(java, kTestControl, "foo", "()V"); },
         "Can't find static method 'foo' ()V\n"},
        {"static method with the wrong signature", [&] { JavaCallInfo(java, kTestControl, "echoInt", "(J)J"); },
         "Can't find static method 'echoInt' (J)J\n"},
        {"missing instance method", [&] { JavaCall(probe, kProbe, "foo", "()V"); },
         "Can't find method 'foo' ()V\n"},
        {"missing constructor", [&] { java.newObject(kProbe, "(I)V", 1); },
         "Can't find method '<init>' (I)V\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thrownMessage(c.lookup), c.message);
        EXPECT_FALSE(java->ExceptionCheck());
        // JNI permits few functions while an exception is pending, so a successful call is further
        // proof that the failed lookup was cleaned up.
        jint answer = 0;
        JavaCall(&answer, java, kTestControl, "echoInt", "(I)I", 42);
        EXPECT_EQ(answer, 42);
    }
}

// An instance call on null would end the process inside the JVM; it fails as a bad parameter,
// before anything is called, in each instance form.
TEST(JavaCallTest, InstanceCallsWithoutATargetFailCleanly) {
    Java java;
    const char* text = "Invalid parameter value\n";
    jint result = 7;
    jint before = callCount(java);
    // Resolved from a class without a target object. The info is complete except for its this,
    // which setThis would supply.
    JavaObjectCallInfo unset(java, kProbe, "echoInt", "(I)I");
    EXPECT_EQ(thrownMessage([&] { JavaCall(&result, &unset, 1); }), text);
    EXPECT_EQ(thrownMessage([&] { JavaCall(&result, JavaObject(java, nullptr), kProbe, "echoInt", "(I)I", 1); }),
              text);
    EXPECT_EQ(thrownMessage([&] { JavaCall(&result, &java, static_cast<jobject>(nullptr), kProbe, "echoInt", "(I)I", 1); }),
              text);
    EXPECT_EQ(thrownMessage([&] { JavaCall(&unset, 1); }), text);  // the void form
    // The untouched result and the unchanged counter together show that the failure came before
    // the method was entered.
    EXPECT_EQ(result, 7);
    EXPECT_EQ(callCount(java), before);
    EXPECT_FALSE(java->ExceptionCheck());
}

TEST(JavaCallTest, ResolvedInfosAreReusableAndGlobalizable) {
    Java java;
    JavaCallInfo echo(java, kTestControl, "echoLong", "(J)J");
    // The class reference made by a lookup is local, valid on its own thread and for a limited
    // time. A global one lasts until it is deleted, which suits an info that is kept. The copy
    // below is taken after the conversion and serves two calls.
    echo.convertToGlobal();
    EXPECT_EQ(java->GetObjectRefType(echo.getClass()()), JNIGlobalRefType);
    JavaCallInfo copy = echo;
    for (jlong value : {jlong{1}, jlong{-2}}) {
        jlong result = 0;
        JavaCall(&result, &copy, value);
        EXPECT_EQ(result, value);
    }
    JavaObjectCallInfo name(java, kProbe, "getName", "()Ljava/lang/String;");
    std::string result;
    // The target must be set before the call, or it fails as a bad parameter. The object passed
    // here is a temporary that is gone by the time of the call, so the info has to hold the target
    // itself.
    name.setThis(java.newObject(kProbe, "(Ljava/lang/String;)V", cToJ(java, "named")()));
    JavaCall(&result, &name);
    EXPECT_EQ(result, "named");

    // Infos from a class handle found once; a lookup through it that fails keeps its text.
    JavaClass probeClass = java.findClass(kProbe);
    JavaObjectCallInfo byClass(java.newObject(kProbe), probeClass, "getName", "()Ljava/lang/String;");
    JavaCall(&result, &byClass);
    EXPECT_EQ(result, "probe");
    JavaCallInfo staticByClass(java.findClass(kTestControl), "echoLong", "(J)J");
    jlong echoed = 0;
    JavaCall(&echoed, &staticByClass, jlong{-3});
    EXPECT_EQ(echoed, -3);
    // getName exists in this class with this signature, but as an instance method, so the static
    // lookup does not find it.
    EXPECT_EQ(thrownMessage([&] { JavaCallInfo(probeClass, "getName", "()Ljava/lang/String;"); }),
              "Can't find static method 'getName' ()Ljava/lang/String;\n");
    EXPECT_FALSE(java->ExceptionCheck());
}

// Infos resolved once and made global on this thread, used on another thread without any
// lookup: a constructor through Java::newObject, a method through an info rebound to that
// thread's Java and target, a static method through JavaCall with that thread's Java. A
// failing call through a rebound info reports as any call.
TEST(JavaCallTest, GlobalInfosServeOtherThreadsWithoutALookup) {
    // The infos are declared before the thread and outlive it, because join comes before the end
    // of the test. Converting them must happen before the thread starts, since a local class
    // reference made here is not valid there.
    Java java;
    JavaObjectCallInfo construct(java, kProbe, "<init>", "(Ljava/lang/String;)V");
    JavaObjectCallInfo name(java, kProbe, "getName", "()Ljava/lang/String;");
    JavaObjectCallInfo fail(java, kProbe, "failInt", "(Ljava/lang/String;)I");
    for (JavaObjectCallInfo* info : {&construct, &name, &fail}) info->convertToGlobal();
    JavaCallInfo echo(java, kTestControl, "echoString", "(Ljava/lang/String;)Ljava/lang/String;");
    JavaCallInfo failStatic(java, kTestControl, "failVoid", "(Ljava/lang/String;)V");
    echo.convertToGlobal();
    failStatic.convertToGlobal();

    // Written by the other thread and read after join, which orders the accesses, so no lock is
    // needed.
    std::string result;
    std::string failure;
    std::string echoed;
    std::string staticFailure;
    bool rebound = false;
    std::thread other([&] {
        // A JNIEnv belongs to one thread, so this thread makes its own Java, and the strings and
        // the probe below are created through it.
        Java here;
        JavaCall(&echoed, here, &echo, cToJ(here, "static elsewhere")());
        staticFailure = thrownMessage([&] { JavaCall(here, &failStatic, cToJ(here, "static")()); });
        EXPECT_FALSE(here->ExceptionCheck());
        JavaObject probe = here.newObject(&construct, cToJ(here, "made elsewhere")());
        JavaObjectCallInfo getName(probe, name);
        // Compares addresses: the rebound info must use this thread's Java, not the one that
        // resolved name. It also holds no class reference of its own.
        rebound = &getName.getJava() == &here && getName.getClassReference() == nullptr;
        JavaCall(&result, &getName);
        JavaObjectCallInfo failing(probe, fail);
        failure = thrownMessage([&] { JavaCall(static_cast<jint*>(nullptr), &failing,
                                               cToJ(here, "rebound")()); });
        EXPECT_FALSE(here->ExceptionCheck());
    });
    other.join();
    EXPECT_TRUE(rebound);
    EXPECT_EQ(result, "made elsewhere");
    EXPECT_EQ(failure, "Java exception occured: rebound");
    EXPECT_EQ(echoed, "static elsewhere");
    EXPECT_EQ(staticFailure, "Java exception occured: static");
}

// Unlike the failing calls above, throwException returns normally and leaves the Java exception
// pending, as a native method needs when its Java caller is to receive it. checkException then
// turns it into a C++ exception and clears it.
TEST(JavaTest, ThrowExceptionLeavesItPendingForJava) {
    Java java;
    java.throwException("java/lang/IllegalArgumentException", "raised here");
    EXPECT_TRUE(java->ExceptionCheck());
    EXPECT_EQ(thrownMessage([&] { java.checkException(); }), "Java exception occured: raised here");
    EXPECT_FALSE(java->ExceptionCheck());
}

// Has the shape JNI expects of a static native method, environment and class first. The fixed
// number shows that this function answered.
jint JNICALL fakeProcessId(JNIEnv*, jclass) { return 4242; }

TEST(JavaTest, RegisterNativesBindsAndReportsJavaErrors) {
    Java java;
    // The casts are needed because JNINativeMethod declares its name and signature as plain char
    // pointers, while string literals are const.
    JNINativeMethod pid{const_cast<char*>("nativeGetPID"), const_cast<char*>("()I"),
                        reinterpret_cast<void*>(&fakeProcessId)};
    JavaClass utilities = java.findClass("com/tavmoor/util/SystemUtilities");
    EXPECT_EQ(java.registerNatives(utilities, &pid, 1), 0);
    jint answer = 0;
    // The call goes through Java and comes back into fakeProcessId. The binding stays in place
    // after the test, for as long as the class remains loaded.
    JavaCall(&answer, java, "com/tavmoor/util/SystemUtilities", "nativeGetPID", "()I");
    EXPECT_EQ(answer, 4242);

    // echoInt exists with this signature but is not declared native, so the JVM refuses the
    // binding with a Java exception.
    JNINativeMethod notNative{const_cast<char*>("echoInt"), const_cast<char*>("(I)I"),
                              reinterpret_cast<void*>(&fakeProcessId)};
    JavaClass control = java.findClass(kTestControl);
    std::string message = thrownMessage([&] { java.registerNatives(control, &notNative, 1); });
    // The wording after the prefix is the JVM's own, so the test asks only that the text begins
    // with the prefix and that something follows it.
    EXPECT_EQ(message.rfind("Java exception occured: ", 0), 0u) << message;
    EXPECT_NE(message, "Java exception occured: ");
    EXPECT_FALSE(java->ExceptionCheck());
}

// Gives unlock public access through the using declaration, so a test can release the monitor at a
// chosen moment instead of waiting for the end of the scope.
class HeldMonitor : public JavaLockPrimitive {
public:
    HeldMonitor(Java& java, jobject object) : JavaLockPrimitive(java, object) {}
    using JavaLockPrimitive::unlock;
};

TEST(JavaTest, LockPrimitiveHoldsTheMonitorUntilUnlocked) {
    Java java;
    JavaObject object = java.newObject("java/lang/Object");
    // Asks Java about the current thread. Monitors belong to threads, so the question has to be
    // put from the thread that took the lock, as it is here.
    auto holds = [&] {
        jboolean held = JNI_FALSE;
        JavaCall(&held, java, kTestControl, "holdsLock", "(Ljava/lang/Object;)Z", object());
        return held == JNI_TRUE;
    };
    {
        HeldMonitor monitor(java, object());
        EXPECT_TRUE(holds());
        monitor.unlock();
        EXPECT_FALSE(holds());
    }
    // A null object is refused in the constructor with a text of its own, so no monitor is
    // entered.
    EXPECT_EQ(thrownMessage([&] { HeldMonitor(java, nullptr); }), "Can't obtain lock for null java object");
}

}  // namespace
