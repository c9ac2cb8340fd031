#pragma once

// Counted handles that own one JNI reference each.
//
// Every copy of a handle shares one heap holder; the last copy to go deletes the reference,
// local or global by the holder's own flag, through the Java object that obtained it (the
// allocator). The policy, fixed at compile time, says whether a new handle adopts a local
// reference as it is or makes its own global reference.
//
// Handles are not thread-safe: the use count is a plain integer. A local handle is used on the
// thread that made it only; a global one may be used anywhere, but still calls back into its
// allocator, which must outlive it.

#include <cstdint>

template <class Allocator, class Base>
class JavaResourceAbstractHolder {
public:
    JavaResourceAbstractHolder(Allocator& allocator, Base resource)
        : allocator_(&allocator), resource_(resource) {}
    JavaResourceAbstractHolder(const JavaResourceAbstractHolder&) = delete;
    JavaResourceAbstractHolder& operator=(const JavaResourceAbstractHolder&) = delete;
    virtual ~JavaResourceAbstractHolder() = default;

    // A new reference to the resource, owned by the caller.
    virtual Base newReference() = 0;
    virtual void convertToGlobal() = 0;
    // Deletes the reference, then the holder itself.
    virtual void destroy() = 0;

    Allocator* allocator() const { return allocator_; }
    Base resource() const { return resource_; }

    void addUse() { ++useCount_; }
    // Gives up one use; the last one destroys the holder.
    void dropUse() {
        if (--useCount_ == 0) destroy();
    }

protected:
    Allocator* allocator_;
    Base resource_;

private:
    std::uint32_t useCount_ = 1;
};

// The handle owns the local reference it is given.
template <class Allocator, class Base>
struct GenericLocalResourcePolicy {
    static constexpr bool global = false;
    static Base adopt(Allocator&, Base reference) { return reference; }
    static Base newReference(Allocator& allocator, Base resource) {
        return allocator.allocate(resource);
    }
    static Base convertToGlobal(Allocator& allocator, Base resource) {
        if (resource == nullptr) return nullptr;
        Base global = allocator.allocateGlobal(resource);
        allocator.release(resource);
        return global;
    }
    static void releaseLocal(Allocator& allocator, Base resource) { allocator.release(resource); }
    static void releaseGlobal(Allocator& allocator, Base resource) {
        if (resource != nullptr) allocator.releaseGlobal(resource);
    }
};

// The handle makes a global reference of its own; the given reference stays the caller's.
template <class Allocator, class Base>
struct GenericGlobalResourcePolicy {
    static constexpr bool global = true;
    static Base adopt(Allocator& allocator, Base reference) {
        return allocator.allocateGlobal(reference);
    }
    static Base newReference(Allocator&, Base resource) { return resource; }
    static Base convertToGlobal(Allocator&, Base resource) { return resource; }
    static void releaseLocal(Allocator& allocator, Base resource) {
        releaseGlobal(allocator, resource);
    }
    static void releaseGlobal(Allocator& allocator, Base resource) {
        if (resource != nullptr) allocator.releaseGlobal(resource);
    }
};

template <class Allocator, class Policy, class Base>
class JavaResourceHolderBase : public JavaResourceAbstractHolder<Allocator, Base> {
    using Root = JavaResourceAbstractHolder<Allocator, Base>;

public:
    JavaResourceHolderBase(Allocator& allocator, Base reference)
        : Root(allocator, Policy::adopt(allocator, reference)), global_(Policy::global) {}

    Base newReference() override {
        return Policy::newReference(*this->allocator_, this->resource_);
    }

    void convertToGlobal() override {
        if (global_) return;
        this->resource_ = Policy::convertToGlobal(*this->allocator_, this->resource_);
        global_ = true;
    }

    void destroy() override {
        if (global_)
            Policy::releaseGlobal(*this->allocator_, this->resource_);
        else
            Policy::releaseLocal(*this->allocator_, this->resource_);
        delete this;
    }

    bool isGlobal() const { return global_; }

private:
    bool global_;
};

template <class Allocator, class Policy, class T, class Base>
class JavaResourcePtr {
public:
    using Holder = JavaResourceAbstractHolder<Allocator, Base>;

    class JavaResourceHolder : public JavaResourceHolderBase<Allocator, Policy, Base> {
    public:
        JavaResourceHolder(Allocator& allocator, T reference)
            : JavaResourceHolderBase<Allocator, Policy, Base>(allocator, reference) {}
        ~JavaResourceHolder() override = default;
    };

    JavaResourcePtr(Allocator& allocator, T reference)
        : holder_(new JavaResourceHolder(allocator, reference)) {}

    JavaResourcePtr(const JavaResourcePtr& other) : holder_(other.holder_) { holder_->addUse(); }

    JavaResourcePtr& operator=(const JavaResourcePtr& other) {
        if (&other != this) connectToHolder(other.holder_);
        return *this;
    }

    virtual ~JavaResourcePtr() { holder_->dropUse(); }

    // The raw reference; the handle keeps owning it.
    T operator()() const { return static_cast<T>(holder_->resource()); }
    operator void*() const { return holder_->resource(); }
    bool operator!() const { return holder_->resource() == nullptr; }

    // Compares the references as values: two references to one Java object are unequal.
    bool operator==(const JavaResourcePtr& other) const {
        return holder_->resource() == other.holder_->resource();
    }

    // A new reference that the caller owns: a new local reference for a local handle, the
    // handle's own reference for a global one.
    T newReference() { return static_cast<T>(holder_->newReference()); }

    // Turns the reference into a global one in place, for every handle sharing it.
    void convertToGlobal() { holder_->convertToGlobal(); }

    Allocator& allocator() const { return *holder_->allocator(); }

protected:
    explicit JavaResourcePtr(Holder* holder) : holder_(holder) { holder_->addUse(); }

    Holder* getHolder() const { return holder_; }

    void connectToHolder(Holder* holder) {
        holder->addUse();
        holder_->dropUse();
        holder_ = holder;
    }

private:
    Holder* holder_;
};
