/*
 * Holds the data that clients and the event delivery pass around: messages, events, user tickets
 * and two vectors. Object getters hand out a reference of the caller's own, and object puts take
 * one and drop the old. The vectors answer an index out of range with S_OK and change nothing. The
 * system ticket is the one piece of state shared by the whole process, made on first request and
 * read or replaced under the module-state lock.
 */
#include "Classes.h"
#include "ObjectCreation.h"

#include "autoproxy/ErrorReports.h"

#include <mutex>

namespace autoproxy {

using ATL::CComBSTR;
using ATL::CComPtr;

namespace {

// For size 3 the indices 0 to 2 pass, while 3 and -1 do not; an empty vector has no valid index.
bool inRange(LONG index, std::size_t size)
{
    return index >= 0 && static_cast<std::size_t>(index) < size;
}

// The process's system ticket: one reference held for the life of the process (never
// released at unload), guarded by the module-state lock.
IKOSComUserTicket* systemTicket = nullptr;

}  // namespace

// ---- KOSComMessage -----------------------------------------------------------------------

HRESULT CKOSComMessage::get_fieldGroup(IKOSComFieldGroup** fields)
{
    // CopyTo adds a reference for the caller and returns E_POINTER for a null argument. An unset
    // group gives a null pointer with S_OK.
    return fieldGroup_.CopyTo(fields);
}

HRESULT CKOSComMessage::put_fieldGroup(IKOSComFieldGroup* newVal)
{
    // The assignment takes a reference on the new group and releases the old one; null just
    // empties the member.
    fieldGroup_ = newVal;
    return S_OK;
}

// ---- KOSComEvent -------------------------------------------------------------------------

HRESULT CKOSComEvent::get_type(LONG* eventType)
{
    if (eventType == nullptr)
        return E_POINTER;
    *eventType = type_;
    return S_OK;
}

HRESULT CKOSComEvent::put_type(LONG newVal)
{
    type_ = newVal;
    return S_OK;
}

HRESULT CKOSComEvent::get_connectionName(BSTR* fixConnectionName)
{
    return copyText(connectionName_, fixConnectionName);
}

HRESULT CKOSComEvent::put_connectionName(BSTR* newVal)
{
    // The text comes by reference, so the outer pointer must be tested before it is read.
    if (newVal == nullptr)
        return E_POINTER;
    return storeText(connectionName_, *newVal);
}

HRESULT CKOSComEvent::get_message(IKOSComMessage** fixMessage)
{
    return message_.CopyTo(fixMessage);
}

HRESULT CKOSComEvent::put_message(IKOSComMessage* newVal)
{
    message_ = newVal;
    return S_OK;
}

// ---- KOSComUserTicket --------------------------------------------------------------------

HRESULT CKOSComUserTicket::get_userId(BSTR* userIdentifier)
{
    return copyText(userId_, userIdentifier);
}

HRESULT CKOSComUserTicket::put_userId(BSTR newVal)
{
    return storeText(userId_, newVal);
}

HRESULT CKOSComUserTicket::get_sessionId(BSTR* sessionIdentifier)
{
    return copyText(sessionId_, sessionIdentifier);
}

HRESULT CKOSComUserTicket::put_sessionId(BSTR newVal)
{
    return storeText(sessionId_, newVal);
}

HRESULT CKOSComUserTicket::get_systemTicket(IKOSComUserTicket** globalUserTicket)
{
    if (globalUserTicket == nullptr)
        return E_POINTER;
    *globalUserTicket = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(moduleStateLock());
        if (systemTicket != nullptr) {
            // Done under the lock: otherwise put_systemTicket on another thread could release the
            // ticket between the read and this AddRef.
            systemTicket->AddRef();
            *globalUserTicket = systemTicket;
            return S_OK;
        }
    }
    // Made outside the lock; when another apartment made one meanwhile, theirs stands.
    CComPtr<IKOSComUserTicket> made;
    const HRESULT hr = reportingCall(CLSID_KOSComUserTicket, [&] {
        made = newObject<IKOSComUserTicket>(CLSID_KOSComUserTicket);
        const UserTicket& system = UserTicket::getSystemTicket();
        check(made->put_userId(CComBSTR(system.getUserId())));
        check(made->put_sessionId(CComBSTR(system.getSessionId())));
        return S_OK;
    });
    // The caller's pointer is still null here, as set at the top.
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::recursive_mutex> guard(moduleStateLock());
    // Tested again, because the lock was open while made was filled. Detach passes made's
    // reference to the global; if another ticket won, made releases its own after the guard is
    // gone.
    if (systemTicket == nullptr)
        systemTicket = made.Detach();
    // This reference is the caller's, apart from the one the global keeps.
    systemTicket->AddRef();
    *globalUserTicket = systemTicket;
    return S_OK;
}

// Replaces the ticket for the whole process, not for this object. Null empties it, and the next
// get makes a new one. The AddRef comes before the Release, so putting the current ticket again
// does not destroy it.
HRESULT CKOSComUserTicket::put_systemTicket(IKOSComUserTicket* newVal)
{
    if (newVal != nullptr)
        newVal->AddRef();
    IKOSComUserTicket* old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(moduleStateLock());
        old = std::exchange(systemTicket, newVal);
    }
    if (old != nullptr)
        old->Release();  // outside the lock: it may be a client's object
    return S_OK;
}

// ---- KOSComMessageVector -----------------------------------------------------------------

HRESULT CKOSComMessageVector::add(IKOSComMessage* message)
{
    // Null is skipped here and in set, so no element is ever null.
    if (message != nullptr)
        elements_.emplace_back(message);
    return S_OK;
}

// An index in use replaces its element; the index size appends; any other index changes
// nothing, so the elements always stand at 0 to size - 1.
HRESULT CKOSComMessageVector::set(LONG idx, IKOSComMessage* message)
{
    if (message == nullptr)
        return S_OK;
    if (inRange(idx, elements_.size())) {
        // The old message is released only when this block ends, with the new one already in
        // place, so code run by that release finds the vector whole.
        CComPtr<IKOSComMessage> old = std::exchange(elements_[static_cast<std::size_t>(idx)],
                                                    CComPtr<IKOSComMessage>(message));
    } else if (static_cast<std::size_t>(idx) == elements_.size() && idx >= 0) {
        elements_.emplace_back(message);
    }
    return S_OK;
}

HRESULT CKOSComMessageVector::get(LONG idx, IKOSComMessage** message)
{
    if (message == nullptr)
        return E_POINTER;
    *message = nullptr;
    // An index out of range gives S_OK with a null message, so callers must test the pointer and
    // not only the result.
    return inRange(idx, elements_.size())
               ? elements_[static_cast<std::size_t>(idx)].CopyTo(message)
               : S_OK;
}

HRESULT CKOSComMessageVector::get_size(LONG* vectorSize)
{
    if (vectorSize == nullptr)
        return E_POINTER;
    *vectorSize = static_cast<LONG>(elements_.size());
    return S_OK;
}

HRESULT CKOSComMessageVector::remove(LONG messageIdx)
{
    if (inRange(messageIdx, elements_.size())) {
        // Moved out first and released after the erase, for the same reason as in set.
        CComPtr<IKOSComMessage> removed =
            std::move(elements_[static_cast<std::size_t>(messageIdx)]);
        elements_.erase(elements_.begin() + messageIdx);
    }
    return S_OK;
}

HRESULT CKOSComMessageVector::clear()
{
    // The messages are released when dropped goes out of scope. A moved-from vector has no
    // guaranteed content, so the clear makes it surely empty.
    auto dropped = std::move(elements_);
    elements_.clear();
    return S_OK;
}

// ---- KOSComMessageIdVector ---------------------------------------------------------------

HRESULT CKOSComMessageIdVector::add(LONG messageId)
{
    elements_.push_back(messageId);
    return S_OK;
}

HRESULT CKOSComMessageIdVector::get(LONG idx, LONG* messageId)
{
    if (messageId == nullptr)
        return E_POINTER;
    // Out of range, the caller's variable keeps the value it had, and the result is still S_OK.
    if (inRange(idx, elements_.size()))
        *messageId = elements_[static_cast<std::size_t>(idx)];
    return S_OK;
}

// Later ids move down by one: removing index 1 from 7, 8, 9 leaves 7, 9, with 9 now at index 1.
HRESULT CKOSComMessageIdVector::remove(LONG idx)
{
    if (inRange(idx, elements_.size()))
        elements_.erase(elements_.begin() + idx);
    return S_OK;
}

// As the message vector's set: replace, append at size, otherwise nothing.
HRESULT CKOSComMessageIdVector::set(LONG idx, LONG messageId)
{
    // With two ids held, index 1 replaces, index 2 appends, and 3 or -1 does nothing.
    if (inRange(idx, elements_.size()))
        elements_[static_cast<std::size_t>(idx)] = messageId;
    else if (idx >= 0 && static_cast<std::size_t>(idx) == elements_.size())
        elements_.push_back(messageId);
    return S_OK;
}

HRESULT CKOSComMessageIdVector::get_size(LONG* vectorSize)
{
    if (vectorSize == nullptr)
        return E_POINTER;
    *vectorSize = static_cast<LONG>(elements_.size());
    return S_OK;
}

HRESULT CKOSComMessageIdVector::clear()
{
    elements_.clear();
    return S_OK;
}

}  // namespace autoproxy
