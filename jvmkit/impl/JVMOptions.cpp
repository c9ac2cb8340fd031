// The JVM option list: owned copies of the option texts, and the contiguous array that JNI
// reads while it creates the JVM.

#include "jvmkit/JVMOptions.h"

#include <cstdlib>
#include <cstring>
#include <new>

JVMOptions::JVMOptions() = default;

JVMOptions::JVMOptions(const std::string& option) { add(option); }

JVMOptions::~JVMOptions() {
    freeArray();
    for (JavaVMOption* option : options_) freeOpt(option);
}

void JVMOptions::add(const std::string& option) {
    JavaVMOption* record = allocOpt(option);
    try {
        options_.push_back(record);
    } catch (...) {
        freeOpt(record);
        throw;
    }
    ++count_;
}

JVMOptions& JVMOptions::operator+=(const std::string& option) {
    add(option);
    return *this;
}

void JVMOptions::initVMArgs(JavaVMInitArgs& args) {
    // Options added after an earlier call get an array with room for all of them.
    if (array_ == nullptr || arrayCapacity_ < count_) allocArray(count_);
    std::size_t i = 0;
    for (JavaVMOption* option : options_) array_[i++] = *option;
    args.options = array_;
    args.nOptions = static_cast<jint>(count_);
}

JavaVMOption* JVMOptions::allocOpt(const std::string& option) {
    auto* record = new JavaVMOption{};
    record->optionString = strdup(option.c_str());
    if (record->optionString == nullptr) {
        delete record;
        throw std::bad_alloc();
    }
    record->extraInfo = nullptr;
    return record;
}

void JVMOptions::freeOpt(JavaVMOption* option) {
    std::free(option->optionString);
    delete option;
}

void JVMOptions::allocArray(std::size_t n) {
    freeArray();
    // calloc refuses a byte count that would overflow; one record at least, so that an empty
    // list still has an array to point at.
    void* memory = std::calloc(n == 0 ? 1 : n, sizeof(JavaVMOption));
    if (memory == nullptr) throw std::bad_alloc();
    array_ = static_cast<JavaVMOption*>(memory);
    arrayCapacity_ = n;
}

void JVMOptions::freeArray() {
    std::free(array_);
    array_ = nullptr;
    arrayCapacity_ = 0;
}

std::ostream& operator<<(std::ostream& os, JVMOptions& options) {
    for (JavaVMOption* option : options.options_) os << " '" << option->optionString << "'";
    return os;
}
