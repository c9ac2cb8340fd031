#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include "fixapi/counted_ptr.h"

namespace {

// Armed by a test: the calling thread's next allocation fails.
thread_local bool failNextAllocation = false;

}  // namespace

// The replacements stay out of line: where GCC inlines one side of an allocation it pairs
// malloc() or free() with the other side's operator and warns of a mismatch
// (-Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (failNextAllocation) {
        failNextAllocation = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Counts its destructions in a counter the test owns.
class Tracked {
public:
    explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
    virtual ~Tracked() { ++*destroyed_; }

private:
    int* destroyed_;
};

class TrackedChild : public Tracked {
public:
    using Tracked::Tracked;
};

TEST(CountedPtrTest, EmptyPointersAreNullAndEqual) {
    counted_ptr<Tracked> empty;
    counted_ptr<Tracked> fromNull(nullptr);
    EXPECT_TRUE(empty.isNull());
    EXPECT_TRUE(fromNull.isNull());
    EXPECT_TRUE(empty == fromNull);
    EXPECT_FALSE(empty < fromNull);
    EXPECT_FALSE(fromNull < empty);
}

TEST(CountedPtrTest, ObjectIsDestroyedWhenItsControlBlockCannotBeMade) {
    int destroyed = 0;
    auto* raw = new Tracked(&destroyed);
    bool thrown = false;
    failNextAllocation = true;
    try {
        counted_ptr<Tracked> p(raw);
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    failNextAllocation = false;
    EXPECT_TRUE(thrown);
    EXPECT_EQ(1, destroyed);
}

TEST(CountedPtrTest, ObjectDiesExactlyWithItsLastHolder) {
    int destroyed = 0;
    {
        counted_ptr<Tracked> first(new TrackedChild(&destroyed));
        {
            counted_ptr<Tracked> copy(first);
            counted_ptr<Tracked> assigned;
            assigned = copy;
            EXPECT_TRUE(assigned == first);
            EXPECT_FALSE(first.isNull());
        }
        EXPECT_EQ(0, destroyed);
        first = first;  // self-assignment keeps the count
        EXPECT_EQ(0, destroyed);
    }
    EXPECT_EQ(1, destroyed);
}

TEST(CountedPtrTest, ReassignmentReleasesTheOldObjectOnly) {
    int destroyedA = 0;
    int destroyedB = 0;
    counted_ptr<Tracked> a(new Tracked(&destroyedA));
    counted_ptr<Tracked> b(new Tracked(&destroyedB));
    counted_ptr<Tracked> holder(a);
    a = b;
    EXPECT_EQ(0, destroyedA);  // still held by holder
    holder = b;
    EXPECT_EQ(1, destroyedA);
    EXPECT_EQ(0, destroyedB);
    holder = counted_ptr<Tracked>();
    a = counted_ptr<Tracked>();
    EXPECT_EQ(0, destroyedB);
    b = counted_ptr<Tracked>();
    EXPECT_EQ(1, destroyedB);
}

TEST(CountedPtrTest, MovingHandsTheReferenceOver) {
    int destroyed = 0;
    counted_ptr<Tracked> source(new Tracked(&destroyed));
    counted_ptr<Tracked> moved(std::move(source));
    EXPECT_TRUE(source.isNull());  // NOLINT(bugprone-use-after-move): the moved-from state
    counted_ptr<Tracked> target(new Tracked(&destroyed));
    target = std::move(moved);
    EXPECT_EQ(1, destroyed);  // the object target held before
    EXPECT_FALSE(target.isNull());
    target = counted_ptr<Tracked>();
    EXPECT_EQ(2, destroyed);
}

// A node owns its successor; walking with `p = p->next` drops each node as it goes.
struct Node {
    explicit Node(int* destroyed) : destroyed(destroyed) {}
    ~Node() { ++*destroyed; }
    int* destroyed;
    counted_ptr<Node> next;
};

TEST(CountedPtrTest, AssigningFromInsideTheReleasedObjectIsSafe) {
    int destroyed = 0;
    counted_ptr<Node> head(new Node(&destroyed));
    head->next = counted_ptr<Node>(new Node(&destroyed));
    head->next->next = counted_ptr<Node>(new Node(&destroyed));
    int steps = 0;
    for (counted_ptr<Node> p = head; !p.isNull(); p = p->next) {
        if (steps++ == 0) head = counted_ptr<Node>();  // p is now the only owner of the list
    }
    EXPECT_EQ(3, steps);
    EXPECT_EQ(3, destroyed);
}

TEST(CountedPtrTest, OrdersByObjectAddressWithEmptyFirst) {
    int destroyed = 0;
    std::vector<Tracked*> raw = {new Tracked(&destroyed), new Tracked(&destroyed)};
    std::sort(raw.begin(), raw.end(), std::less<Tracked*>());
    counted_ptr<Tracked> low(raw[0]);
    counted_ptr<Tracked> high(raw[1]);
    counted_ptr<Tracked> empty;

    EXPECT_TRUE(empty < low);
    EXPECT_FALSE(low < empty);
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(low < counted_ptr<Tracked>(low));
    EXPECT_FALSE(low == high);
    EXPECT_FALSE(empty == low);

    // Copies of one pointer find one map entry; separately made pointers are distinct keys.
    std::map<counted_ptr<Tracked>, int> map;
    map[low] = 1;
    map[counted_ptr<Tracked>(low)] += 1;
    map[high] = 5;
    map[empty] = 9;
    ASSERT_EQ(3u, map.size());
    EXPECT_TRUE(map.begin()->first.isNull());
    EXPECT_EQ(2, map[low]);
}

TEST(CountedPtrTest, CopiesAndReleasesOnTwoThreadsDestroyOnce) {
    std::atomic<int> destroyed{0};
    struct Shared {
        explicit Shared(std::atomic<int>* d) : destroyed(d) {}
        ~Shared() { destroyed->fetch_add(1); }
        std::atomic<int>* destroyed;
    };
    for (int round = 0; round < 20; ++round) {
        counted_ptr<Shared> source(new Shared(&destroyed));
        std::atomic<bool> go{false};
        auto churn = [&go](counted_ptr<Shared> own) {
            while (!go.load()) std::this_thread::yield();
            std::vector<counted_ptr<Shared>> copies;
            for (int i = 0; i < 2000; ++i) {
                copies.push_back(own);
                if (copies.size() > 8) copies.erase(copies.begin());
                counted_ptr<Shared> assigned;
                assigned = own;
            }
        };
        std::thread a(churn, source);
        std::thread b(churn, source);
        source = counted_ptr<Shared>();  // the threads now hold the only references
        go.store(true);
        a.join();
        b.join();
        EXPECT_EQ(round + 1, destroyed.load());
    }
}

}  // namespace
