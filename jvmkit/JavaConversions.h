#pragma once

// Values across the JNI boundary: cToJ goes from native to Java, jToC from Java to native,
// jArray makes object arrays. Native text is taken and given as JNI's modified UTF-8 bytes,
// without any code-page conversion, except that a character beyond U+FFFF is written in the four
// bytes of standard UTF-8 both ways, a zero byte inside a std::string goes as U+0000, and a byte
// that begins no character goes as the character of its number (U+0080 to U+00FF). Results are
// local handles of the Java passed in, or of the handle argument's Java.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "jvmkit/Java.h"

JavaString cToJ(Java& java, const char* text);
JavaString cToJ(Java& java, const std::string& text);
// The empty string for a null reference.
std::string jToC(JavaString s);
// out = the array's elements as texts (a null element gives ""); a null array clears out.
void jToC(std::vector<std::string>& out, JavaArray a);

JavaArray cToJ(Java& java, std::vector<std::string>& v);
// A java.util.HashMap, filled in ascending key order.
JavaObject cToJ(Java& java, const std::map<std::string, std::string>& m);
JavaObject cToJ(Java& java, const std::vector<bool>& v);
JavaObject cToJ(Java& java, const std::vector<int>& v);
JavaObject cToJ(Java& java, const std::vector<long long>& v);
JavaObject cToJ(Java& java, const std::vector<double>& v);

// n elements of the class, each set to init (a null init gives null elements).
JavaArray jArray(int n, const JavaClass& cls, JavaObject init);
// A String[] of n elements, each set to init.
JavaArray jArray(int n, JavaString init);

// out = the object read as a Java string (it must be one).
void objectToString(std::string& out, JavaObject o);

// Trace hooks for array copies; nothing in the system calls them.
void newJavaArrayPrologue(jint n);
void newJavaArrayEpilogue();
void copyFromJavaPrologue();
void copyFromJavaEpilogue(std::size_t n);
void copyToJavaPrologue(std::size_t n);
void copyToJavaEpilogue();
