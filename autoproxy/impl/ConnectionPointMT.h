// The suppliers' event connection point, for firing from the engine's threads.
//
// Events arrive on foreign threads while the sinks live in their clients' apartments, so the
// point keeps no sink pointers: Advise registers each sink in the Global Interface Table and
// keeps the GIT cookie in a slot of the point's SinkTable; the firing asks the GIT, slot by
// slot, for a pointer valid in the firing thread's apartment (a proxy that marshals the call
// into the sink's apartment and waits for it).
//
// The table is shared between the point and the deliveries firing from it, so that a delivery
// never reaches into its supplier: the supplier closes the table as it goes (every sink's
// registration revoked), and a delivery still holding it afterwards finds no sink. The
// supplier's own reference count plays no part, so this holds for an aggregated supplier
// (whose count is its outer object's) as for a plain one.
//
// Threads: Advise, Unadvise and EnumConnections come from the client's apartment, the firing
// from any thread. The table's lock guards its slots and only them: it is never held while the
// GIT or a sink is called, so a sink may Advise or Unadvise from inside eventReceived.
#pragma once

#include "autoproxy/AutoproxyInterfaces.h"
#include "platform/com/atl.h"
#include "platform/com/runtime.h"
#include "platform/com/variant.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace autoproxy {

// The sinks of one connection point for outgoing interface *piid: slots of GIT cookies in a
// connection array of class CDV.
template <const IID* piid, class CDV = ATL::CComDynamicUnkArray>
class SinkTable {
public:
    SinkTable()
    {
        gitResult_ = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git_));
        if (FAILED(gitResult_))
            git_ = nullptr;
    }
    ~SinkTable()
    {
        close();
        if (git_ != nullptr)
            git_->Release();
    }
    SinkTable(const SinkTable&) = delete;
    SinkTable& operator=(const SinkTable&) = delete;

    HRESULT advise(IUnknown* sink, DWORD* cookie)
    {
        if (sink == nullptr || cookie == nullptr)
            return E_POINTER;
        *cookie = 0;
        IUnknown* events = nullptr;
        HRESULT hr = sink->QueryInterface(*piid, reinterpret_cast<void**>(&events));
        if (hr == E_NOINTERFACE)
            return CONNECT_E_CANNOTCONNECT;
        if (FAILED(hr))
            return hr;
        // Without a table there is nowhere to keep the sink.
        if (git_ == nullptr) {
            events->Release();
            return gitResult_;
        }
        DWORD gitCookie = 0;
        hr = git_->RegisterInterfaceInGlobal(events, *piid, &gitCookie);
        events->Release();  // the GIT holds its own reference
        if (FAILED(hr))
            return hr;
        DWORD slot = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            slot = connections_.Add(slotOf(gitCookie));
        }
        if (slot == 0) {
            git_->RevokeInterfaceFromGlobal(gitCookie);
            return CONNECT_E_ADVISELIMIT;
        }
        *cookie = slot;
        return S_OK;
    }

    HRESULT unadvise(DWORD cookie)
    {
        IUnknown* slot = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            slot = connections_.GetUnknown(cookie);
            if (slot == nullptr)
                return CONNECT_E_NOCONNECTION;
            connections_.Remove(cookie);
        }
        return git_->RevokeInterfaceFromGlobal(gitCookieOf(slot));
    }

    // An enumerator of the connected sinks, kept alive with owner.
    HRESULT enumerate(IUnknown* owner, IEnumConnections** out)
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        std::vector<std::pair<DWORD, DWORD>> taken;  // (connection cookie, GIT cookie)
        try {
            std::lock_guard<std::mutex> guard(lock_);
            for (int i = 0; i < connections_.GetSize(); ++i) {
                if (IUnknown* slot = connections_.GetAt(i))
                    taken.emplace_back(static_cast<DWORD>(i + 1), gitCookieOf(slot));
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Sinks that the GIT cannot give (revoked meanwhile, apartment gone) are skipped.
        std::vector<CONNECTDATA> data;
        for (const auto& [cookie, gitCookie] : taken) {
            IUnknown* sink = nullptr;
            if (git_ != nullptr &&
                SUCCEEDED(git_->GetInterfaceFromGlobal(gitCookie, *piid,
                                                       reinterpret_cast<void**>(&sink))))
                data.push_back(CONNECTDATA{sink, cookie});
        }
        ATL::CComObject<ATL::CComEnumConnections>* enumerator = nullptr;
        HRESULT hr = ATL::CComObject<ATL::CComEnumConnections>::CreateInstance(&enumerator);
        if (SUCCEEDED(hr)) {
            enumerator->AddRef();
            // Copies the entries with a reference each; ours are released below.
            hr = enumerator->Init(data.data(), data.data() + data.size(), owner,
                                  ATL::AtlFlagCopy);
            if (SUCCEEDED(hr))
                hr = enumerator->QueryInterface(IID_IEnumConnections,
                                                reinterpret_cast<void**>(out));
            enumerator->Release();
        }
        for (CONNECTDATA& entry : data)
            entry.pUnk->Release();
        return hr;
    }

    // The number of slots, for one firing; slots freed or filled later are seen by sinkAt.
    int size()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return connections_.GetSize();
    }

    // The sink of slot i (0-based) for the calling thread's apartment, with a reference for
    // the caller; null when the slot is free or the GIT cannot give the sink.
    IDispatch* sinkAt(int i)
    {
        DWORD gitCookie = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (i < 0 || i >= connections_.GetSize() || connections_.GetAt(i) == nullptr)
                return nullptr;
            gitCookie = gitCookieOf(connections_.GetAt(i));
        }
        IDispatch* sink = nullptr;
        if (git_ == nullptr ||
            FAILED(git_->GetInterfaceFromGlobal(gitCookie, *piid, reinterpret_cast<void**>(&sink))))
            return nullptr;
        return sink;  // the outgoing interface is a dispinterface: an IDispatch
    }

    // Frees every slot and revokes its sink's registration. A sink call under way in another
    // thread ends as it would; no firing finds a sink afterwards.
    void close()
    {
        std::vector<DWORD> revoked;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (int i = 0; i < connections_.GetSize(); ++i) {
                if (IUnknown* slot = connections_.GetAt(i)) {
                    revoked.push_back(gitCookieOf(slot));
                    connections_.Remove(static_cast<DWORD>(i + 1));
                }
            }
        }
        for (DWORD gitCookie : revoked)
            git_->RevokeInterfaceFromGlobal(gitCookie);
    }

private:
    // A slot is pointer-sized and holds a 32-bit GIT cookie (never 0: 0 marks a free slot).
    static IUnknown* slotOf(DWORD gitCookie)
    {
        return reinterpret_cast<IUnknown*>(static_cast<std::uintptr_t>(gitCookie));
    }
    static DWORD gitCookieOf(IUnknown* slot)
    {
        return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(slot));
    }

    CDV connections_;  // guarded by lock_
    IGlobalInterfaceTable* git_ = nullptr;
    HRESULT gitResult_ = S_OK;
    std::mutex lock_;
};

// The table of the suppliers' event point.
using EventSinks = SinkTable<&_IKOSComEventSupplierEvents::kIid>;

// Calls eventReceived(newEvent) through IDispatch::Invoke on every sink of sinks, in slot
// order, each in its own apartment while this thread waits. A sink that fails or is gone is
// skipped. Answers the HRESULT that the last sink reached returned as a VT_ERROR result, S_OK
// when it returned anything else (or nothing).
HRESULT fireEventReceived(EventSinks& sinks, IKOSComEvent* newEvent);

// The connection point over a SinkTable; it closes the table when it goes.
template <class T, const IID* piid, class CDV = ATL::CComDynamicUnkArray>
class IConnectionPointImplMT : public ATL::ConnectionPointSite<piid> {
protected:
    IConnectionPointImplMT() : sinks_(std::make_shared<SinkTable<piid, CDV>>()) {}
    ~IConnectionPointImplMT() { sinks_->close(); }

    IUnknown* CPOwner() override { return static_cast<T*>(this)->GetUnknown(); }
    HRESULT CPAdvise(IUnknown* sink, DWORD* cookie) override { return sinks_->advise(sink, cookie); }
    HRESULT CPUnadvise(DWORD cookie) override { return sinks_->unadvise(cookie); }
    HRESULT CPEnumConnections(IEnumConnections** out) override
    {
        return sinks_->enumerate(CPOwner(), out);
    }

    // The table, for the deliveries that fire from this point.
    const std::shared_ptr<SinkTable<piid, CDV>>& sinks() const { return sinks_; }

private:
    const std::shared_ptr<SinkTable<piid, CDV>> sinks_;
};

// The suppliers' _IKOSComEventSupplierEvents point; deliveries fire on its table.
template <class T>
class CProxy_IKOSComEventSupplierEvents
    : public IConnectionPointImplMT<T, &_IKOSComEventSupplierEvents::kIid> {
};

}  // namespace autoproxy
