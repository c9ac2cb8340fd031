#pragma once

// Shared ownership of engine-API objects across library boundaries.
//
// A counted_ptr holds one pointer to a separately allocated control block {object, count};
// an empty pointer holds none. The last counted_ptr to let go destroys the object through
// the destroy policy (its virtual destructor), in whichever library that happens.
//
// The count is atomic: the engine proxy copies and releases listener and event pointers on
// the engine's threads while application threads copy the same pointers. The pointed-to
// object itself is not made thread-safe by this.

#include <atomic>
#include <cstdint>
#include <functional>

template <class T>
struct default_destroy_policy {
    void destroy(T* p) const {
        if (p != nullptr) delete p;
    }
};

template <class T, class Policy = default_destroy_policy<T>>
class counted_ptr {
public:
    counted_ptr(T* object = nullptr) : block_(adopt(object)) {}

    counted_ptr(const counted_ptr& other) noexcept : block_(other.acquire()) {}
    // Moving hands the reference over without touching the count; the source is left empty.
    counted_ptr(counted_ptr&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

    counted_ptr& operator=(const counted_ptr& other) noexcept {
        if (&other == this) return *this;
        // Take the new reference before letting go of the old one: in `p = p->next` the
        // source may be owned by the object that the release destroys.
        ControlBlock* incoming = other.acquire();
        release();
        block_ = incoming;
        return *this;
    }

    counted_ptr& operator=(counted_ptr&& other) noexcept {
        if (&other == this) return *this;
        ControlBlock* incoming = other.block_;
        other.block_ = nullptr;
        release();
        block_ = incoming;
        return *this;
    }

    ~counted_ptr() { release(); }

    T* operator->() const { return block_->object; }
    T& operator*() const { return *block_->object; }
    T* get() const { return block_->object; }

    bool isNull() const { return block_ == nullptr || block_->object == nullptr; }

    // Equal when both are empty, or both point to the same object.
    bool operator==(const counted_ptr& other) const {
        if (block_ == nullptr || other.block_ == nullptr) return block_ == other.block_;
        return block_->object == other.block_->object;
    }

    // Orders by object address; an empty pointer comes before every non-empty one.
    bool operator<(const counted_ptr& other) const {
        if (other.block_ == nullptr) return false;
        if (block_ == nullptr) return true;
        return std::less<const T*>()(block_->object, other.block_->object);
    }

private:
    struct ControlBlock {
        T* object;
        std::atomic<std::int64_t> count;
    };

    // The new block for a raw pointer. When the block cannot be allocated the object is
    // destroyed before the failure leaves: the caller handed it over and holds it no more.
    static ControlBlock* adopt(T* object) {
        if (object == nullptr) return nullptr;
        try {
            return new ControlBlock{object, 1};
        } catch (...) {
            Policy().destroy(object);
            throw;
        }
    }

    ControlBlock* acquire() const noexcept {
        if (block_ != nullptr) block_->count.fetch_add(1, std::memory_order_relaxed);
        return block_;
    }

    void release() noexcept {
        ControlBlock* block = block_;
        block_ = nullptr;
        if (block == nullptr) return;
        if (block->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        if (block->object != nullptr) Policy().destroy(block->object);
        delete block;
    }

    ControlBlock* block_;
};
