#pragma once

// The ordered option texts with which the process's JVM is created. Each option owns a copy of
// its text; initVMArgs hands JNI an array that shares those texts, so the list must outlive
// JNI_CreateJavaVM. Not copyable: shared through counted_ptr where it is shared at all.

#include <jni.h>

#include <cstddef>
#include <list>
#include <ostream>
#include <string>

class JVMOptions {
public:
    JVMOptions();
    explicit JVMOptions(const std::string& option);
    JVMOptions(const JVMOptions&) = delete;
    JVMOptions& operator=(const JVMOptions&) = delete;
    virtual ~JVMOptions();

    void add(const std::string& option);
    JVMOptions& operator+=(const std::string& option);

    // Fills args.options and args.nOptions; the caller sets the version and the rest.
    void initVMArgs(JavaVMInitArgs& args);

    friend std::ostream& operator<<(std::ostream& os, JVMOptions& options);

private:
    static JavaVMOption* allocOpt(const std::string& option);
    static void freeOpt(JavaVMOption* option);
    void allocArray(std::size_t n);
    void freeArray();

    std::size_t count_ = 0;
    std::list<JavaVMOption*> options_;
    JavaVMOption* array_ = nullptr;
    std::size_t arrayCapacity_ = 0;
};

// Writes " '" + text + "'" for every option, in order, and nothing else.
std::ostream& operator<<(std::ostream& os, JVMOptions& options);
