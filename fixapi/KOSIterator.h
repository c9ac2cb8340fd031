#pragma once

// Iteration over engine-API containers: while (it->hasNext()) { use it->current(); it->toNext(); }
// hasNext() tells that an element is current, not that another one follows. An iterator
// refers into its container: it must not outlive it or be used after the container changes.

template <class T>
class KOSIterator {
public:
    KOSIterator() = default;
    KOSIterator(const KOSIterator&) = default;
    KOSIterator& operator=(const KOSIterator&) = default;
    virtual ~KOSIterator() = default;

    virtual bool hasNext() = 0;
    virtual void toNext() = 0;
    virtual const T& current() const = 0;
    virtual T& current() = 0;
};
