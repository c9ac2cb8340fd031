// The engine proxy control: the automation client's handle on the process-wide engine proxy.
// Included by Classes.h after the bases the class derives from.
#pragma once

#include <mutex>

namespace autoproxy {

// Guards what apartments share in the module: the engine proxy's start and stop and the
// system ticket pointer. Held across the proxy's own start and stop (which load, connect and
// disconnect the gateway, so that two apartments never start it twice), never across an
// engine operation of the forwarding members or a call to a client's object.
std::recursive_mutex& moduleStateLock();

// A thin handle: the one thing an instance keeps for itself is the address text, while the engine
// behind it is shared by the whole process. Two instances therefore see the same connections, and
// uninitialize on one stops the engine for the other too. The nullptr stands where the event
// suppliers pass their events interface, since this control fires no events.
class CKOSComEngineProxy
    : public ControlClass<CKOSComEngineProxy, &CLSID_KOSComEngineProxy, IKOSComEngineProxy,
                          nullptr> {
public:
    // The number has to match a registry script in the module's resources. QueryInterface answers
    // from the map below, so an interface that the class implements but that is not listed there
    // stays out of clients' reach.
    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CKOSComEngineProxy)
    COM_INTERFACE_ENTRY(IKOSComEngineProxy)
    COM_INTERFACE_ENTRY(IDispatch)
    AUTOPROXY_CONTROL_ENTRIES
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    HRESULT initialize() override;
    // Stops the shared engine proxy, not just this handle; releasing the control does not do it,
    // so a client that wants the engine stopped has to call this.
    HRESULT uninitialize() override;
    HRESULT get_isInitialized(LONG* pVal) override;
    // From here to the retrievals, the ticket and the connection name accompany every call,
    // because the control remembers neither between calls. The BSTR pointers among these
    // parameters are inputs: they must not be null, and the members read the strings without
    // taking them over.
    HRESULT connect(IKOSComUserTicket* userTicket, BSTR* connectionName) override;
    HRESULT advancedConnect(IKOSComUserTicket* userTicket, BSTR* connectionName,
                            IKOSComFieldGroup* extraFields) override;
    HRESULT disconnect(IKOSComUserTicket* userTicket, BSTR* connectionName,
                       BSTR* logoutText) override;
    HRESULT isConnected(IKOSComUserTicket* userTicket, BSTR* connectionName,
                        LONG* retVal) override;
    HRESULT pingConnection(IKOSComUserTicket* userTicket, BSTR* connectionName, LONG timeOut,
                           LONG* retVal) override;
    HRESULT resetConnection(IKOSComUserTicket* userTicket, BSTR* connectionName) override;
    HRESULT sendMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                        IKOSComMessage* message) override;
    // The "Fix" variants take a message as text where their siblings take a message object; both
    // reach the same engine operation through different overloads.
    HRESULT sendFixMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                           BSTR* message) override;
    HRESULT sendMultipleMessages(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                 IKOSComMessageVector* messages) override;
    HRESULT sendAdminMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                             IKOSComMessage* message) override;
    HRESULT sendFixAdminMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                BSTR* message) override;
    HRESULT postInternalMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                IKOSComMessage* message) override;
    HRESULT postInternalFixMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                   BSTR* message) override;
    HRESULT postMultipleInternalMessages(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                         IKOSComMessageVector* messages) override;
    // The VARIANTs must hold dates by value, as must those of retrieveMessagesByDateRange;
    // anything else is answered with a type mismatch report before the engine is asked.
    HRESULT resendMessages(IKOSComUserTicket* userTicket, BSTR* connectionName,
                           VARIANT startingTime, VARIANT endingTime, BSTR* filter) override;
    // In this and the other retrievals messages is the out parameter: on success it receives a new
    // vector that the client owns and must release, on failure it is left as it was.
    HRESULT retrieveMessagesByDateRange(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                        LONG sentReceivedFlag, VARIANT startingTime,
                                        VARIANT endingTime, BSTR* filter,
                                        LONG convertToPublishFormat,
                                        IKOSComMessageVector** messages) override;
    HRESULT retrieveMessagesByIdRange(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                      LONG sentReceivedFlag, LONG lowerBoundMessageId,
                                      LONG upperBoundMessageId, BSTR* filter,
                                      LONG convertToPublishFormat,
                                      IKOSComMessageVector** messages) override;
    HRESULT retrieveMessagesByIdSet(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                    LONG sentReceivedFlag, IKOSComMessageIdVector* messageIds,
                                    BSTR* filter, LONG convertToPublishFormat,
                                    IKOSComMessageVector** messages) override;
    HRESULT retrieveMessagesByQuery(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                    LONG sentReceivedFlag, BSTR* logQuery, BSTR* filter,
                                    LONG convertToPublishFormat,
                                    IKOSComMessageVector** messages) override;
    HRESULT retrieveMessagesForResend(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                      LONG beginSeqNum, LONG endSeqNum, BSTR* filter,
                                      IKOSComMessageVector** messages) override;
    HRESULT get_engineIOR(BSTR* engineReference) override;
    HRESULT put_engineIOR(BSTR newVal) override;

private:
    // Owns its copy of the string and frees it with the control. Each instance has its own, which
    // is why moduleStateLock does not cover it; a new value matters only to the next initialize on
    // this same instance.
    ATL::CComBSTR engineIOR_;
};

}  // namespace autoproxy
