// The three controls in a container: a fake container (client site, in-place site windowless
// or windowed, control site, frame, advise sink, ambient properties) drives each control as a
// form or document does, from creation to release, and checks what the control asks of it,
// what it draws and what it saves. Bad input from a container gets the documented error.
#include "EngineFixture.h"
#include "SupplierSupport.h"

#include "autoproxy/AutoproxyClasses.h"
#include "platform/com/ole.h"
#include "platform/com/runtime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace autoproxy_test {
namespace {

using ATL::CComPtr;
using ATL::CComVariant;

// Shared by registration and creation, which find each other by this name.
const char* const kParentClass = "ControlContainerTestWindow";

// Default handling is enough, since the window serves as a parent and its messages are not
// examined.
LRESULT CALLBACK parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// How the container offers in-place activation.
enum class Sites {
    windowless,  // IOleInPlaceSiteWindowless that allows windowless activation
    windowedEx,  // the same site refusing windowless activation
    windowed,    // a plain IOleInPlaceSite
    none,        // a client site only (a container that cannot activate in place)
};

// Plays the container's side of the OLE protocol. Calls worth checking are appended to a list as
// text, and the tests compare that list with the expected sequence. The Sites value decides which
// interfaces it admits to, and thereby which activation path a control can take.
class FakeContainer final : public IOleClientSite,
                            public IOleInPlaceSiteWindowless,
                            public IOleControlSite,
                            public IOleInPlaceFrame,
                            public IAdviseSinkEx,
                            public IDispatch {
public:
    explicit FakeContainer(Sites sites) : sites_(sites)
    {
        // A function-local static registers the window class once per process. A container is made
        // for nearly each round of the tests, and registering the same name a second time would
        // fail.
        static const bool registered = [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = parentProc;
            windowClass.lpszClassName = kParentClass;
            return RegisterClassA(&windowClass) != 0;
        }();
        EXPECT_TRUE(registered);
        // Placed at 0,0, so the rectangles in place and those read back from a control's window
        // can be compared directly.
        window = CreateWindowExA(0, kParentClass, "form", 0, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
    }
    // In the tests the control is released before its container is destroyed, so a control's child
    // window has to be gone by then through the control's own work.
    ~FakeContainer() { DestroyWindow(window); }

    // ---- IUnknown (one identity for every interface) ----
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        // Without in-place sites the object still answers as client site and advise sink, but not
        // as control site or source of ambient properties.
        const bool inPlace = sites_ != Sites::none;
        // Both extended kinds answer the same interfaces; they differ in what
        // CanWindowlessActivate says.
        const bool extended = sites_ == Sites::windowless || sites_ == Sites::windowedEx;
        // IUnknown is inherited along several bases, so one of them is fixed as the identity. COM
        // compares identities by pointer, and another cast would give a different address.
        if (iid == IID_IUnknown || iid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite*>(this);
        else if (inPlace && (iid == IID_IOleInPlaceSite || iid == IID_IOleWindow))
            *out = static_cast<IOleInPlaceSite*>(this);
        else if (extended && iid == IID_IOleInPlaceSiteEx)
            *out = static_cast<IOleInPlaceSiteEx*>(this);
        else if (extended && iid == IID_IOleInPlaceSiteWindowless)
            *out = static_cast<IOleInPlaceSiteWindowless*>(this);
        else if (inPlace && iid == IID_IOleControlSite)
            *out = static_cast<IOleControlSite*>(this);
        else if (iid == IID_IAdviseSink || iid == IID_IAdviseSinkEx)
            *out = static_cast<IAdviseSinkEx*>(this);
        else if (inPlace && iid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else
            return E_NOINTERFACE;
        // Counted for the caller. The tests read the count at the end to see that the control gave
        // back what it took.
        AddRef();
        return S_OK;
    }
    // Starts at 1 for the test itself, so a count of 1 at the end means that no reference is left
    // outside.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack

    // ---- IOleClientSite ----
    HRESULT SaveObject() override { return note("SaveObject"); }
    // The out pointer is cleared although the call fails, as COM asks of failing methods; a caller
    // may release what it finds there.
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override
    {
        *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetContainer(IOleContainer** container) override
    {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    // Recorded because it is the last call in the expected activation sequences, after the site
    // has been told of the activation.
    HRESULT ShowObject() override { return note("ShowObject"); }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // ---- IOleWindow (site and frame) ----
    HRESULT GetWindow(HWND* out) override
    {
        *out = window;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // ---- IOleInPlaceSite, Ex, Windowless ----
    HRESULT CanInPlaceActivate() override { return canActivate; }
    // Reached through the plain site. An extended site is told through OnInPlaceActivateEx
    // instead, so the recorded name shows which interface the control chose.
    HRESULT OnInPlaceActivate() override { return note("OnInPlaceActivate"); }
    HRESULT OnUIActivate() override { return note("OnUIActivate"); }
    // Gives the control its frame and its position. A null document window means that the document
    // and the frame share one window, and the same rectangle serves as position and clip, so
    // nothing is cut off.
    HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                             RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) override
    {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        // The frame pointer is an out parameter and carries its own reference. The control has to
        // release it, or the final count stays above 1.
        AddRef();
        *document = nullptr;
        *position = place;
        *clip = place;
        info->fMDIApp = FALSE;
        info->hwndFrame = window;
        return S_OK;
    }
    HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
    // Recorded to prove the order on the way back: the user interface is given up before in-place
    // activation ends.
    HRESULT OnUIDeactivate(BOOL) override { return note("OnUIDeactivate"); }
    HRESULT OnInPlaceDeactivate() override { return note("OnInPlaceDeactivate"); }
    HRESULT DiscardUndoState() override { return S_OK; }
    HRESULT DeactivateAndUndo() override { return S_OK; }
    HRESULT OnPosRectChange(const RECT*) override { return S_OK; }
    // The flags become part of the text. The windowless road expects "OnInPlaceActivateEx 1" and
    // the refusing extended site "OnInPlaceActivateEx 0", so a control that picks the wrong mode
    // fails the comparison.
    HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) override
    {
        *noRedraw = FALSE;
        return note("OnInPlaceActivateEx " + std::to_string(flags));
    }
    HRESULT OnInPlaceDeactivateEx(BOOL) override { return note("OnInPlaceDeactivateEx"); }
    HRESULT RequestUIActivate() override { return S_OK; }
    HRESULT CanWindowlessActivate() override
    {
        // S_FALSE is a success code that means no. A control that tests with SUCCEEDED would go
        // windowless here against the site's wish.
        return sites_ == Sites::windowless ? S_OK : S_FALSE;
    }
    // S_FALSE says that the control does not have the mouse capture; it is an answer, not an
    // error.
    HRESULT GetCapture() override { return S_FALSE; }
    HRESULT SetCapture(BOOL) override { return S_OK; }
    HRESULT GetFocus() override { return S_FALSE; }
    HRESULT SetFocus(BOOL) override { return S_OK; }
    HRESULT GetDC(const RECT*, DWORD, HDC* dc) override
    {
        *dc = nullptr;
        return E_NOTIMPL;
    }
    HRESULT ReleaseDC(HDC) override { return E_NOTIMPL; }
    // A windowless control has no window of its own to invalidate, so a repaint has to come
    // through the site and appears in the record.
    HRESULT InvalidateRect(const RECT*, BOOL) override { return note("InvalidateRect"); }
    HRESULT InvalidateRgn(HRGN, BOOL) override { return S_OK; }
    HRESULT ScrollRect(INT, INT, const RECT*, const RECT*) override { return S_OK; }
    HRESULT AdjustRect(RECT*) override { return S_OK; }
    // Answers as a window procedure that returned 0.
    HRESULT OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override
    {
        *result = 0;
        return S_OK;
    }

    // ---- IOleControlSite ----
    HRESULT OnControlInfoChanged() override { return S_OK; }
    HRESULT LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT GetExtendedControl(IDispatch** control) override
    {
        *control = nullptr;
        return E_NOTIMPL;
    }
    HRESULT TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT OnFocus(BOOL) override { return S_OK; }
    // Recorded with S_OK, which tells the control that the container has shown the properties
    // itself.
    HRESULT ShowPropertyFrame() override { return note("ShowPropertyFrame"); }

    // ---- IOleInPlaceUIWindow, IOleInPlaceFrame ----
    HRESULT GetBorder(RECT*) override { return E_NOTIMPL; }
    HRESULT RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override
    {
        // Kept without a reference, because the tests compare it with null and do not call through
        // it. The control clears it by passing null when it is deactivated.
        active = object;
        // Setting and clearing are told apart in the record, since both arrive through this one
        // method.
        return note(object ? "SetActiveObject" : "SetActiveObject null");
    }
    HRESULT InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
    HRESULT SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
    HRESULT RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(MSG*, WORD) override { return S_FALSE; }

    // ---- IAdviseSinkEx ----
    void OnDataChange(FORMATETC*, STGMEDIUM*) override { note("OnDataChange"); }
    // The aspect is written as a number, so a change of DVASPECT_CONTENT, which is 1, reads
    // "OnViewChange 1".
    void OnViewChange(DWORD aspect, LONG) override { note("OnViewChange " + std::to_string(aspect)); }
    void OnRename(IMoniker*) override {}
    // Comes from the control once it regards itself as saved, and so stands after SaveObject in
    // the record.
    void OnSave() override { note("OnSave"); }
    void OnClose() override { note("OnClose"); }
    void OnViewStatusChange(DWORD) override {}

    // ---- IDispatch: the ambient properties ----
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // The one ambient property offered. Other requests fail with the code for an unknown
        // member, and the control has to manage with its own default.
        if (member != DISPID_AMBIENT_USERMODE)
            return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_BOOL;
        // Read from userMode at the time of the call. A test that changes the field also has to
        // send OnAmbientPropertyChange, as a container would.
        result->boolVal = userMode ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    // Leaves an empty list behind, so each comparison covers just the calls made since the last
    // one.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    // Atomic, because a reference count may be changed from another thread than the test's, and
    // some tests run an engine thread beside the container.
    std::atomic<ULONG> refs{1};
    HWND window = nullptr;
    // 100 wide and 50 high with its corner away from 0,0, so a control that ignores its position
    // draws visibly wrong: the centre belongs at 60,45.
    RECT place{10, 20, 110, 70};
    // Set to S_FALSE by a test to refuse activation for the moment.
    HRESULT canActivate = S_OK;
    // True stands for a running form, false for one being designed; the primary verb acts
    // differently in the two.
    bool userMode = true;
    IOleInPlaceActiveObject* active = nullptr;
    std::vector<std::string> calls;

private:
    // Returns S_OK, so an interface method can record itself and answer in one expression.
    HRESULT note(const std::string& call)
    {
        calls.push_back(call);
        return S_OK;
    }

    Sites sites_;
};

// A control class with the caption its drawing is expected to show.
struct Control {
    CLSID clsid;
    const char* caption;
};
const Control kControls[] = {
    {CLSID_KOSComEngineProxy, "Kosmarin FIX Engine Proxy"},
    {CLSID_KOSComEventSupplier, "Kosmarin FIX Engine Event Supplier"},
    {CLSID_KOSComGuaranteedEventSupplier, "Kosmarin FIX Engine Guaranteed Event Supplier"},
};

std::string nameOf(REFCLSID clsid)
{
    // A linear search through the module's class table. A class that is not listed gives "?",
    // which affects trace messages but no comparison.
    for (const auto& entry : autoproxy::kClasses)
        if (entry.clsid == clsid)
            return std::string(entry.coclass);
    return "?";
}

// Asks for an interface and records a failure if it is refused. Used as a temporary, the reference
// is gone at the end of the statement, which matters where the test afterwards expects to hold the
// last one.
template <class I>
CComPtr<I> as(IUnknown* object)
{
    CComPtr<I> typed;
    EXPECT_EQ(object->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&typed)), S_OK);
    return typed;
}

// Draws the whole content aspect into a recording device context and returns the calls made on it.
// The optional result code allows for a drawing that should fail.
std::vector<comlayer::DrawCall> drawn(IViewObject* view, const RECTL* bounds,
                                      HRESULT expected = S_OK)
{
    HDC dc = comlayer::CreateRecordingDC();
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, bounds, nullptr,
                         nullptr, 0),
              expected);
    // Taken before the context is deleted, because the record is looked up through its handle.
    std::vector<comlayer::DrawCall> calls = comlayer::RecordedCalls(dc);
    DeleteDC(dc);
    return calls;
}

// The drawing as text: "rectangle l,t,r,b", "align n", "text x,y (align) caption".
std::vector<std::string> describe(const std::vector<comlayer::DrawCall>& calls)
{
    // Kinds of calls not listed in the switch add no line. The order of the calls is kept, so the
    // rectangle, the alignment and the text have to come in that sequence.
    std::vector<std::string> lines;
    for (const auto& c : calls) {
        switch (c.kind) {
        case comlayer::DrawCall::kRectangle:
            lines.push_back("rectangle " + std::to_string(c.rect.left) + "," +
                            std::to_string(c.rect.top) + "," + std::to_string(c.rect.right) + "," +
                            std::to_string(c.rect.bottom));
            break;
        case comlayer::DrawCall::kTextAlign:
            // The alignment is described as a call of its own and again with the text, which shows
            // both that it was set and that it was in force when the text was drawn.
            lines.push_back("align " + std::to_string(c.align));
            break;
        case comlayer::DrawCall::kText:
            lines.push_back("text " + std::to_string(c.at.x) + "," + std::to_string(c.at.y) + " (" +
                            std::to_string(c.align) + ") " + c.text);
            break;
        }
    }
    return lines;
}

// The caption stands at the middle of the bounds by integer division, which cuts towards zero:
// 0,0,101,51 gives 50,25, and -7,-3,0,0 gives -3,-1.
std::vector<std::string> expectedDrawing(int l, int t, int r, int b, const std::string& caption)
{
    return {"rectangle " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) +
                "," + std::to_string(b),
            "align 30",
            "text " + std::to_string((l + r) / 2) + "," + std::to_string((t + b) / 2) + " (30) " +
                caption};
}

// Adds creation and final release to the engine fixture, so that a test can prove the control's
// lifetime and not just its answers.
class ControlsInAContainer : public EngineFixture {
protected:
    // Asks for IUnknown, so the test starts with one reference to the object's identity.
    // Interfaces queried later add to the count and have to be released before the last release is
    // checked.
    CComPtr<IUnknown> create(REFCLSID clsid)
    {
        CComPtr<IUnknown> control;
        EXPECT_EQ(autoproxy::createObject(clsid, IID_IUnknown, reinterpret_cast<void**>(&control)),
                  S_OK);
        return control;
    }

    // The test's last reference: the control goes with it.
    static void releaseLast(CComPtr<IUnknown>& control) { EXPECT_EQ(control.Detach()->Release(), 0u); }
};

// ---- the container's whole road ----------------------------------------------------------

TEST_F(ControlsInAContainer, EachControlGoesFromCreationToReleaseAsAContainerDrivesIt)
{
    // One way of hosting a control: what the site offers, how the control is set up, whether it
    // should end up with a window, and the calls expected during activation.
    struct Road {
        Sites sites;
        bool quick;  // IQuickActivate, else SetClientSite + InitNew
        bool windowed;
        std::vector<std::string> activation;
    };
    // Quick and plain setup are both tried on the windowless site. The two other sites take one
    // setup each, since the choice of window does not depend on how the site was handed over.
    const Road roads[] = {
        {Sites::windowless, true, false,
         {"OnInPlaceActivateEx 1", "ShowObject"}},
        {Sites::windowless, false, false,
         {"OnInPlaceActivateEx 1", "ShowObject"}},
        {Sites::windowedEx, true, true, {"OnInPlaceActivateEx 0", "ShowObject"}},
        {Sites::windowed, false, true, {"OnInPlaceActivate", "ShowObject"}},
    };
    for (const Control& kind : kControls) {
        for (const Road& road : roads) {
            // Names the class and the road in a failure message; the loops would otherwise leave
            // open which of the twelve rounds failed.
            SCOPED_TRACE(nameOf(kind.clsid) + (road.quick ? " quick" : " plain") +
                         " sites " + std::to_string(static_cast<int>(road.sites)));
            // A fresh container for each round starts with an empty record and a count of 1. It is
            // declared before the control's pointers, so they are destroyed first if an assertion
            // leaves the test early.
            FakeContainer container(road.sites);
            CComPtr<IUnknown> control = create(kind.clsid);
            CComPtr<IOleObject> object = as<IOleObject>(control);
            CComPtr<IViewObjectEx> view = as<IViewObjectEx>(control);
            CComPtr<IOleInPlaceObjectWindowless> inPlace = as<IOleInPlaceObjectWindowless>(control);
            CComPtr<IPersistStreamInit> persist = as<IPersistStreamInit>(control);

            DWORD misc = 0;
            // Asked before the control has a site, as a container must, because the answer says
            // when the site has to be given.
            ASSERT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
            EXPECT_EQ(misc, 0x20591u);
            // With this bit set the container hands over its site before it initialises or loads
            // the control. Both branches below keep to that order by calling InitNew afterwards.
            EXPECT_TRUE(misc & OLEMISC_SETCLIENTSITEFIRST);
            if (road.quick) {
                QACONTAINER qa{};
                qa.cbSize = sizeof qa;
                // One structure carries the site and the view's advise sink, replacing the two
                // separate calls of the other branch. Members left at zero are things the
                // container does not offer.
                qa.pClientSite = &container;
                qa.pAdviseSink = &container;
                qa.dwAmbientFlags = QACONTAINER_USERMODE;
                QACONTROL answer{};
                // The caller fills in the size of the answer too, since the control may check it
                // before writing.
                answer.cbSize = sizeof answer;
                ASSERT_EQ(as<IQuickActivate>(control)->QuickActivate(&qa, &answer), S_OK);
                // The answer repeats the status read through GetMiscStatus, so a container that
                // activates quickly need not ask again.
                EXPECT_EQ(answer.dwMiscStatus, 0x20591u);
                EXPECT_EQ(answer.dwViewStatus, static_cast<DWORD>(VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND));
                EXPECT_EQ(answer.dwEventCookie, 0u);  // no event sink offered
            } else {
                ASSERT_EQ(object->SetClientSite(&container), S_OK);
                // Gives the view its sink by hand. Without this call the later "OnViewChange 1"
                // would be missing on the plain roads.
                ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, &container), S_OK);
            }
            ASSERT_EQ(persist->InitNew(), S_OK);
            // Neither a new site nor initialisation counts as a change to save.
            EXPECT_EQ(persist->IsDirty(), S_FALSE);
            DWORD adviseCookie = 0;
            ASSERT_EQ(object->Advise(&container, &adviseCookie), S_OK);
            CComPtr<IEnumSTATDATA> advises;
            ASSERT_EQ(object->EnumAdvise(&advises), S_OK);
            // Room for two although one is expected: S_FALSE with a count of 1 proves that there
            // is no second connection.
            STATDATA listed[2]{};
            ULONG fetched = 0;
            EXPECT_EQ(advises->Next(2, listed, &fetched), S_FALSE);
            ASSERT_EQ(fetched, 1u);
            EXPECT_EQ(listed[0].dwConnection, adviseCookie);
            EXPECT_EQ(listed[0].pAdvSink, static_cast<IAdviseSink*>(&container));
            // The enumerator added a reference for the caller to the sink it handed out. STATDATA
            // is a plain structure and does not release it.
            listed[0].pAdvSink->Release();
            advises.Release();
            // A clean control closes without saving.
            ASSERT_EQ(object->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
            // The absence of SaveObject is the point here. The list also shows that the setup
            // caused no other recorded call.
            EXPECT_EQ(container.takeCalls(), std::vector<std::string>{"OnClose"});
            // OLE extents are in hundredths of a millimetre, so the default of 5080 is 50.8 mm
            // each way.
            SIZEL extent{};
            ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
            EXPECT_EQ(extent.cx, 5080);
            EXPECT_EQ(extent.cy, 5080);

            // In place.
            ASSERT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &container, 0,
                                     container.window, &container.place),
                      S_OK);
            // The lists name the site call first and ShowObject second, so the site knows of the
            // activation before it is asked to make the object visible.
            EXPECT_EQ(container.takeCalls(), road.activation);
            // Stays null on the windowless roads, and the check after deactivation uses that to
            // skip the window.
            HWND own = nullptr;
            if (road.windowed) {
                ASSERT_EQ(inPlace->GetWindow(&own), S_OK);
                // The control's window has to be a child of the window the site reported, or it
                // would not move and clip with the form.
                EXPECT_EQ(GetParent(own), container.window);
                EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(own, GWL_STYLE)), 0x56000000u);
                RECT at{};
                ASSERT_EQ(GetWindowRect(own, &at), TRUE);
                // The edges of place, {10, 20, 110, 70}: the control took the rectangle it was
                // activated with.
                EXPECT_EQ(at.left, 10);
                EXPECT_EQ(at.bottom, 70);
                // Another size at another place. Its right edge of 55 differs from the old 110, so
                // a control that ignores the call is noticed.
                const RECT moved{5, 5, 55, 45};
                ASSERT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
                ASSERT_EQ(GetWindowRect(own, &at), TRUE);
                EXPECT_EQ(at.right, 55);
                // Set to 1 beforehand, although the call is expected to fail: a windowed control
                // gets its messages through its own window, not from the site.
                LRESULT result = 1;
                EXPECT_EQ(inPlace->OnWindowMessage(WM_USER, 0, 0, &result), E_UNEXPECTED);
            } else {
                // Having no window is reported as a failure, and the out handle is null rather
                // than left unset.
                EXPECT_EQ(inPlace->GetWindow(&own), E_FAIL);
                EXPECT_EQ(own, nullptr);
                LRESULT result = 1;
                // S_FALSE means that the control did not handle the message. The result changes
                // from 1 to 0, which shows that it was written.
                EXPECT_EQ(inPlace->OnWindowMessage(WM_USER, 0, 0, &result), S_FALSE);
                EXPECT_EQ(result, 0);
                // Windowless, the control draws at its position when given no bounds.
                EXPECT_EQ(describe(drawn(view, nullptr)),
                          expectedDrawing(10, 20, 110, 70, kind.caption));
            }
            // Odd sizes make the centre fall between two pixels; 50,25 is expected. Given bounds
            // also take the place of the in-place position, for windowless controls too.
            const RECTL bounds{0, 0, 101, 51};
            EXPECT_EQ(describe(drawn(view, &bounds)), expectedDrawing(0, 0, 101, 51, kind.caption));

            // A new extent is a change to save and to show.
            SIZEL larger{6000, 3000};
            ASSERT_EQ(object->SetExtent(DVASPECT_CONTENT, &larger), S_OK);
            // For IsDirty S_OK means yes and S_FALSE no, the reverse of how it reads at first
            // sight.
            EXPECT_EQ(persist->IsDirty(), S_OK);
            // A windowless control asks the site to repaint and then tells its view sink. With a
            // window of its own it does not go through the site, and the sink's call is left.
            const std::vector<std::string> change =
                road.windowed ? std::vector<std::string>{"OnViewChange 1"}
                              : std::vector<std::string>{"InvalidateRect", "OnViewChange 1"};
            EXPECT_EQ(container.takeCalls(), change);

            // UI activation and back.
            ASSERT_EQ(object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, &container, 0, nullptr, nullptr),
                      S_OK);
            // There is no second in-place activation in the list, because the control is in place
            // already and just adds its user interface.
            EXPECT_EQ(container.takeCalls(),
                      (std::vector<std::string>{"OnUIActivate", "SetActiveObject", "ShowObject"}));
            EXPECT_NE(container.active, nullptr);
            // Ends both levels in one call, though UI activation came later: the active object is
            // cleared, then the UI level ends, then the in-place level.
            ASSERT_EQ(inPlace->InPlaceDeactivate(), S_OK);
            // Both extended sites expect the Ex call, including the one that refused windowless
            // activation; the form of the call follows the interface and not the window.
            const std::string deactivated =
                road.sites == Sites::windowed ? "OnInPlaceDeactivate" : "OnInPlaceDeactivateEx";
            EXPECT_EQ(container.takeCalls(),
                      (std::vector<std::string>{"SetActiveObject null", "OnUIDeactivate", deactivated}));
            EXPECT_EQ(container.active, nullptr);
            // Deactivation destroys the window instead of hiding it, so the old handle must no
            // longer name one.
            if (own != nullptr) {
                EXPECT_EQ(IsWindow(own), FALSE);
            }
            EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);  // again: nothing to do
            EXPECT_EQ(container.takeCalls(), std::vector<std::string>{});

            // Save (the container closes with saving), then let go.
            ASSERT_EQ(object->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
            // The changed extent made the control dirty, so this close asks the container to save
            // first. At the first close the control was unchanged and OnClose came alone.
            EXPECT_EQ(container.takeCalls(),
                      (std::vector<std::string>{"SaveObject", "OnSave", "OnClose"}));
            // The connection, the view's sink and the site are undone one by one, since the
            // control may hold a reference to the container through each of them.
            ASSERT_EQ(object->Unadvise(adviseCookie), S_OK);
            ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, nullptr), S_OK);
            ASSERT_EQ(object->SetClientSite(nullptr), S_OK);
            // The typed pointers share the control's count, so they are emptied before the release
            // that is expected to return 0.
            object.Release();
            view.Release();
            inPlace.Release();
            persist.Release();
            releaseLast(control);
            // Back at the test's own reference: a higher count would mean a leaked one, a lower
            // count a reference released twice.
            EXPECT_EQ(container.refs.load(), 1u);
        }
    }
}

// A container that releases its control while it is still in place (no deactivation, no
// Close) loses nothing: the control's window goes with it and the site is let go.
TEST_F(ControlsInAContainer, AControlReleasedInPlaceLetsGoOfItsWindowAndSite)
{
    for (const Control& kind : kControls) {
        // Windowed, so that there is a window whose fate can be checked.
        FakeContainer container(Sites::windowed);
        CComPtr<IUnknown> control = create(kind.clsid);
        // Interfaces are used as temporaries here, which leaves control as the one reference held
        // when the control is let go.
        ASSERT_EQ(as<IOleObject>(control)->SetClientSite(&container), S_OK);
        ASSERT_EQ(as<IOleObject>(control)->DoVerb(OLEIVERB_SHOW, nullptr, &container, 0, nullptr,
                                                  nullptr),
                  S_OK);
        HWND own = nullptr;
        // The handle is kept as a plain value, because it has to be examined after the control is
        // gone.
        ASSERT_EQ(as<IOleWindow>(control)->GetWindow(&own), S_OK);
        // The site was not withdrawn and the control is still active, so the clean-up expected
        // below has to come from the final release.
        releaseLast(control);
        EXPECT_EQ(IsWindow(own), FALSE);
        EXPECT_EQ(container.refs.load(), 1u);
    }
}

// A control hidden in place (OLEIVERB_HIDE) shows its window again for the verbs that show it.
TEST_F(ControlsInAContainer, AHiddenControlShowsItsWindowAgain)
{
    for (const Control& kind : kControls) {
        SCOPED_TRACE(nameOf(kind.clsid));
        FakeContainer container(Sites::windowed);
        CComPtr<IUnknown> control = create(kind.clsid);
        CComPtr<IOleObject> object = as<IOleObject>(control);
        ASSERT_EQ(object->SetClientSite(&container), S_OK);
        ASSERT_EQ(object->DoVerb(OLEIVERB_SHOW, nullptr, &container, 0, nullptr, nullptr), S_OK);
        HWND own = nullptr;
        ASSERT_EQ(as<IOleWindow>(control)->GetWindow(&own), S_OK);
        // The starting point for the loop: the first activation made the window visible.
        EXPECT_EQ(IsWindowVisible(own), TRUE);
        // The three verbs differ in how far they activate, but each has to undo the hiding.
        for (const LONG verb : {OLEIVERB_SHOW, OLEIVERB_INPLACEACTIVATE, OLEIVERB_UIACTIVATE}) {
            SCOPED_TRACE(verb);
            // Hides again at the start of each round; otherwise the second and third verb would
            // find the window already visible and prove nothing.
            ASSERT_EQ(object->DoVerb(OLEIVERB_HIDE, nullptr, &container, 0, nullptr, nullptr), S_OK);
            EXPECT_EQ(IsWindowVisible(own), FALSE);
            ASSERT_EQ(object->DoVerb(verb, nullptr, &container, 0, nullptr, nullptr), S_OK);
            // The same handle is tested throughout, so the window was hidden and shown and not
            // replaced by a new one.
            EXPECT_EQ(IsWindowVisible(own), TRUE);
        }
        // Closing without saving takes the control out of place and needs no answer from the
        // container.
        ASSERT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
        ASSERT_EQ(object->SetClientSite(nullptr), S_OK);
        object.Release();
        releaseLast(control);
        EXPECT_EQ(container.refs.load(), 1u);
    }
}

// ---- drawing, persistence, data ------------------------------------------------------------

TEST_F(ControlsInAContainer, DrawingIsTheCaptionCentredInARectangleAlongTheBounds)
{
    // A plain rectangle, one with negative corners, and one just 3 by 5. Their centres are 50,25,
    // then -3,-1, then 11,22, so rounding and the sign are both tried.
    const RECTL cases[] = {{0, 0, 100, 50}, {-7, -3, 0, 0}, {10, 20, 13, 25}};
    for (const Control& kind : kControls) {
        CComPtr<IUnknown> control = create(kind.clsid);
        // The oldest of the three view interfaces is enough for drawing, so this also shows that
        // it leads to the same picture.
        CComPtr<IViewObject> view = as<IViewObject>(control);
        for (const RECTL& r : cases) {
            EXPECT_EQ(describe(drawn(view, &r)),
                      expectedDrawing(r.left, r.top, r.right, r.bottom, kind.caption));
        }

        // The data object renders the same picture as a metafile within the extent.
        CComPtr<IDataObject> data = as<IDataObject>(control);
        // The index -1 asks for the whole picture. Clipboard format, aspect, index and medium all
        // have to fit, and the test of bad input changes them one at a time.
        FORMATETC format{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
        EXPECT_EQ(data->QueryGetData(&format), S_OK);
        STGMEDIUM medium{};
        // On success the medium belongs to the caller, who has to release it with
        // ReleaseStgMedium.
        ASSERT_EQ(data->GetData(&format, &medium), S_OK);
        ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_MFPICT));
        // The extent has not been set here, so the metafile has the default size of 5080 each way.
        EXPECT_EQ(medium.hMetaFilePict->xExt, 5080);
        EXPECT_EQ(medium.hMetaFilePict->mm, MM_ANISOTROPIC);
        // Replays the metafile through the same description as a screen drawing, so both outputs
        // are held to one rule; the centre is 2540,2540.
        EXPECT_EQ(describe(comlayer::MetaFileCalls(medium.hMetaFilePict->hMF)),
                  expectedDrawing(0, 0, 5080, 5080, kind.caption));
        ReleaseStgMedium(&medium);
        // Releasing resets the type, so the structure no longer claims to hold a metafile.
        EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));

        CComPtr<IEnumFORMATETC> formats;
        ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
        FORMATETC listed[2]{};
        ULONG fetched = 0;
        // Two were asked for and one came: S_FALSE together with the count shows that the metafile
        // is the whole list.
        EXPECT_EQ(formats->Next(2, listed, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        EXPECT_EQ(listed[0].cfFormat, CF_METAFILEPICT);
        EXPECT_EQ(listed[0].tymed, static_cast<DWORD>(TYMED_MFPICT));
        formats.Release();

        // A data advise is kept until it is undone.
        DWORD connection = 0;
        // The container is used just as an advise sink, so it offers no in-place sites.
        FakeContainer sinkOwner(Sites::none);
        ASSERT_EQ(data->DAdvise(&format, 0, &sinkOwner, &connection), S_OK);
        CComPtr<IEnumSTATDATA> advises;
        ASSERT_EQ(data->EnumDAdvise(&advises), S_OK);
        STATDATA advise{};
        ASSERT_EQ(advises->Next(1, &advise, nullptr), S_OK);
        EXPECT_EQ(advise.dwConnection, connection);
        EXPECT_EQ(advise.formatetc.cfFormat, CF_METAFILEPICT);
        // The enumerated sink carries a reference of its own; left unreleased, it would spoil the
        // count checked at the end.
        advise.pAdvSink->Release();
        // Emptied here because the pointer's address is passed to EnumDAdvise again further down.
        advises.Release();
        ASSERT_EQ(data->DUnadvise(connection), S_OK);
        // The second attempt fails, which proves that the first one removed the connection.
        EXPECT_EQ(data->DUnadvise(connection), OLE_E_NOCONNECTION);

        // A format for a target device: the device is the caller's, lent for the call only,
        // and the advise does not keep a pointer to it.
        auto* device = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(sizeof(DVTARGETDEVICE)));
        ASSERT_NE(device, nullptr);
        *device = DVTARGETDEVICE{sizeof(DVTARGETDEVICE), 0, 0, 0, 0, {0}};
        // A copy, so that the original format stays without a device.
        FORMATETC onDevice = format;
        onDevice.ptd = device;
        ASSERT_EQ(data->DAdvise(&onDevice, 0, &sinkOwner, &connection), S_OK);
        // Freed while the connection still exists. A control that had stored the pointer would now
        // hold a dangling one and would hand it out in the enumeration below.
        CoTaskMemFree(device);
        ASSERT_EQ(data->EnumDAdvise(&advises), S_OK);
        // Cleared, so the values compared next come from this enumeration and not from the first.
        advise = STATDATA{};
        ASSERT_EQ(advises->Next(1, &advise, nullptr), S_OK);
        // The format survives without its device: the clipboard format is kept and the pointer is
        // null.
        EXPECT_EQ(advise.formatetc.ptd, nullptr);
        EXPECT_EQ(advise.formatetc.cfFormat, CF_METAFILEPICT);
        advise.pAdvSink->Release();
        advises.Release();
        ASSERT_EQ(data->DUnadvise(connection), S_OK);
        // Both connections are undone and the enumerated references released, so the sink is back
        // at its own count.
        EXPECT_EQ(sinkOwner.refs.load(), 1u);
        view.Release();
        data.Release();
        releaseLast(control);
    }
}

TEST_F(ControlsInAContainer, SavedToAStreamAndToAStorageAndLoadedBack)
{
    for (const Control& kind : kControls) {
        SCOPED_TRACE(nameOf(kind.clsid));
        CComPtr<IUnknown> control = create(kind.clsid);
        CComPtr<IPersistStreamInit> persist = as<IPersistStreamInit>(control);
        CLSID clsid{};
        ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
        // The class identifier tells a container which control to create when it loads the data
        // again; both interfaces have to name the same class.
        EXPECT_EQ(clsid, kind.clsid);
        ASSERT_EQ(as<IPersist>(control)->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, kind.clsid);
        ASSERT_EQ(persist->InitNew(), S_OK);
        // A change makes the control dirty, so that the effect of the two saves on that state can
        // be seen.
        SIZEL size{100, 100};
        ASSERT_EQ(as<IOleObject>(control)->SetExtent(DVASPECT_CONTENT, &size), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_OK);

        ULARGE_INTEGER most{};
        ASSERT_EQ(persist->GetSizeMax(&most), S_OK);
        CComPtr<IStream> stream;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        // FALSE saves a copy and leaves the dirty state alone; TRUE in the second save means that
        // the data is now stored and clears it.
        ASSERT_EQ(persist->Save(stream, FALSE), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_OK);  // kept dirty when asked to
        ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_FALSE);
        STATSTG stat{};
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        // Two saves went into the stream one after the other, so twice the announced size means
        // that one save writes exactly GetSizeMax bytes.
        EXPECT_EQ(stat.cbSize.QuadPart, 2 * most.QuadPart);

        // Without a name this is a temporary storage, which the loading control shares with the
        // saving one.
        CComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                                   0, &storage),
                  S_OK);
        CComPtr<IPersistStorage> persistStorage = as<IPersistStorage>(control);
        ASSERT_EQ(persistStorage->Save(storage, FALSE), S_OK);
        // Ends the phase after Save in which a control must not write to its storage. Null means
        // that it keeps the storage it has.
        ASSERT_EQ(persistStorage->SaveCompleted(nullptr), S_OK);

        // A second control of the class loads both.
        CComPtr<IUnknown> copy = create(kind.clsid);
        // Saving left the position at the end of the stream. From the start the copy reads the
        // first of the two records.
        LARGE_INTEGER start{0};
        ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        ASSERT_EQ(as<IPersistStreamInit>(copy)->Load(stream), S_OK);
        ASSERT_EQ(as<IPersistStorage>(copy)->Load(storage), S_OK);
        // Loading brings the control to a stored state, so there is nothing to save.
        EXPECT_EQ(as<IPersistStorage>(copy)->IsDirty(), S_FALSE);
        ASSERT_EQ(as<IPersistStorage>(copy)->InitNew(storage), S_OK);

        persist.Release();
        persistStorage.Release();
        // Both controls are expected to vanish at this release, so neither may hold on to the
        // other.
        releaseLast(copy);
        releaseLast(control);
    }
}

// ---- QueryInterface --------------------------------------------------------------------------

TEST_F(ControlsInAContainer, EachControlAnswersExactlyItsInterfaces)
{
    // Common to the three classes; each one's own dual interface and, for the suppliers, the
    // connection point container are added below.
    const IID controlSet[] = {
        IID_IDispatch, IID_IViewObjectEx, IID_IViewObject2, IID_IViewObject,
        IID_IOleInPlaceObjectWindowless, IID_IOleInPlaceObject, IID_IOleWindow,
        IID_IOleInPlaceActiveObject, IID_IOleControl, IID_IOleObject, IID_IPersistStreamInit,
        IID_IPersist, IID_ISpecifyPropertyPages, IID_IQuickActivate, IID_IPersistStorage,
        IID_IDataObject, IID_IProvideClassInfo, IID_IProvideClassInfo2, IID_ISupportErrorInfo,
    };
    // Interfaces that a container might probe for or that belong to its own side. A control that
    // answered one of them by mistake would be driven along a path it does not implement.
    const IID never[] = {
        MakeGuid("00000109-0000-0000-C000-000000000046"),  // IPersistStream
        MakeGuid("37D84F60-42CB-11CE-8135-00AA004BB851"),  // IPersistPropertyBag
        MakeGuid("00000126-0000-0000-C000-000000000046"),  // IRunnableObject
        IID_IOleInPlaceSite, IID_IOleClientSite, IID_IStream, IID_IClassFactory,
    };
    // What differs between the classes: the dual interface and whether there is an event
    // connection.
    struct Case {
        CLSID clsid;
        IID dual;
        bool container;  // IConnectionPointContainer
    };
    const Case cases[] = {
        {CLSID_KOSComEngineProxy, IKOSComEngineProxy::kIid, false},
        {CLSID_KOSComEventSupplier, IKOSComEventSupplier::kIid, true},
        {CLSID_KOSComGuaranteedEventSupplier, IKOSComGuaranteedEventSupplier::kIid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.clsid));
        CComPtr<IUnknown> control = create(c.clsid);
        // The expected answers are gathered first, so one loop checks them with the same rules.
        std::vector<IID> answered{c.dual};
        answered.insert(answered.end(), std::begin(controlSet), std::end(controlSet));
        if (c.container)
            answered.push_back(IID_IConnectionPointContainer);
        for (const IID& iid : answered) {
            SCOPED_TRACE(comlayer::GuidToString(iid));
            // A raw pointer, because the release is part of what is checked: a wrong count here
            // would show at the last release.
            IUnknown* itf = nullptr;
            ASSERT_EQ(control->QueryInterface(iid, reinterpret_cast<void**>(&itf)), S_OK);
            // Every interface leads back to the one identity.
            CComPtr<IUnknown> identity;
            ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
            // Comparing IUnknown pointers is COM's test for being the same object, and it has to
            // hold whichever interface the query starts from.
            EXPECT_EQ(identity.p, control.p);
            itf->Release();
        }
        std::vector<IID> refused(std::begin(never), std::end(never));
        // The engine proxy fires no events through a connection point, so for it this interface
        // moves to the refused list.
        if (!c.container)
            refused.push_back(IID_IConnectionPointContainer);
        for (const IID& iid : refused) {
            // The pointer starts as 1 and not null, so the check below proves that a refusal
            // overwrites it.
            void* itf = reinterpret_cast<void*>(1);
            EXPECT_EQ(control->QueryInterface(iid, &itf), E_NOINTERFACE) << comlayer::GuidToString(iid);
            EXPECT_EQ(itf, nullptr);
        }
        // There is nowhere to write the answer, so even a supported interface gets an error.
        EXPECT_EQ(control->QueryInterface(IID_IOleObject, nullptr), E_POINTER);

        // Through the Global Interface Table from another apartment the layer marshals
        // IDispatch (and IUnknown) only: the OLE interfaces are for the control's own
        // apartment, where containers live.
        CComPtr<IGlobalInterfaceTable> git;
        ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)),
                  S_OK);
        DWORD cookie = 0;
        // The table keeps a reference to the control and gives a cookie, a plain number that may
        // cross to another thread where the pointer itself may not.
        ASSERT_EQ(git->RegisterInterfaceInGlobal(control, IID_IDispatch, &cookie), S_OK);
        // Needs an apartment of its own: within the control's apartment the table could hand back
        // the direct pointer, and the refusals below would not be seen.
        std::thread other([&] {
            ASSERT_EQ(CoInitialize(nullptr), S_OK);
            {
                // The block ends before CoUninitialize, so the proxy is released while the
                // apartment still exists.
                CComPtr<IUnknown> proxy;
                ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown,
                                                      reinterpret_cast<void**>(&proxy)),
                          S_OK);
                for (const IID& iid : {IID_IUnknown, IID_IDispatch}) {
                    CComPtr<IUnknown> itf;
                    EXPECT_EQ(proxy->QueryInterface(iid, reinterpret_cast<void**>(&itf)), S_OK);
                }
                for (const IID& iid : controlSet) {
                    // IDispatch is in the common list but crosses apartments, and the loop above
                    // has checked it already.
                    if (iid == IID_IDispatch)
                        continue;
                    void* itf = reinterpret_cast<void*>(1);
                    EXPECT_EQ(proxy->QueryInterface(iid, &itf), E_NOINTERFACE)
                        << comlayer::GuidToString(iid);
                    EXPECT_EQ(itf, nullptr);
                }
            }
            CoUninitialize();
        });
        // The thread looks the cookie up, so it has to finish before the cookie is revoked.
        other.join();
        // Gives back the table's reference, without which the last release would not reach 0.
        ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
        releaseLast(control);
    }
}

// ---- bad input from a container ----------------------------------------------------------

// A stream that holds some bytes, then fails or ends; writes take at most `room` bytes.
class TestStream final : public IStream {
public:
    // A failure code makes reads and writes fail at once. With S_OK the stream behaves normally up
    // to the end of its bytes or its room.
    TestStream(std::string bytes, HRESULT failure, ULONG room = 1024)
        : bytes_(std::move(bytes)), failure_(failure), room_(room)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IStream && iid != IID_ISequentialStream)
            return E_NOINTERFACE;
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    // A plain counter is enough here. The object lives on the test's stack, so Release counts and
    // does not delete.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (FAILED(failure_))
            return failure_;
        // Reading past the end gives fewer bytes and still S_OK: 4 asked of a stream holding 1
        // gives 1, then 0. The reader has to look at the count to notice.
        const ULONG n = std::min<ULONG>(size, static_cast<ULONG>(bytes_.size() - at_));
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        // The count is optional for the caller, as in the real interface.
        if (read)
            *read = n;
        return S_OK;
    }
    // Drops the data and reports how much fitted. Writing 4 bytes with room for 2 answers S_OK and
    // 2, which a careless caller would take for success. The room does not shrink from one call to
    // the next.
    HRESULT Write(const void*, ULONG size, ULONG* written) override
    {
        if (FAILED(failure_))
            return failure_;
        if (written)
            *written = std::min(size, room_);
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    // Public, so that a test can see whether a control kept the stream after the call.
    ULONG refs = 1;

private:
    std::string bytes_;
    HRESULT failure_;
    ULONG room_;
    // The read position stays at or below the number of bytes, which keeps the subtraction in Read
    // from wrapping round.
    std::size_t at_ = 0;
};

// The bytes of the number as they lie in memory. The length is passed because most of them are
// zero, and a conversion from a C string would stop at the first zero.
std::string versionBytes(DWORD version)
{
    return std::string(reinterpret_cast<const char*>(&version), sizeof version);
}

TEST_F(ControlsInAContainer, BadInputFromAContainerGetsTheDocumentedError)
{
    for (const Control& kind : kControls) {
        SCOPED_TRACE(nameOf(kind.clsid));
        CComPtr<IUnknown> control = create(kind.clsid);
        CComPtr<IOleObject> object = as<IOleObject>(control);
        CComPtr<IViewObjectEx> view = as<IViewObjectEx>(control);
        CComPtr<IOleInPlaceObjectWindowless> inPlace = as<IOleInPlaceObjectWindowless>(control);
        CComPtr<IPersistStreamInit> persist = as<IPersistStreamInit>(control);
        CComPtr<IPersistStorage> storagePersist = as<IPersistStorage>(control);
        CComPtr<IDataObject> data = as<IDataObject>(control);
        SIZEL size{1, 1};
        RECT rect{0, 0, 10, 10};
        DWORD word = 0;
        LRESULT result = 0;
        HDC dc = comlayer::CreateRecordingDC();
        const RECTL bounds{0, 0, 10, 10};

        // Each of these four formats misses the one the control renders in a different member: the
        // clipboard format, the medium, the aspect and the index. The four different error codes
        // below depend on that.
        FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        FORMATETC global{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        FORMATETC icon{CF_METAFILEPICT, nullptr, DVASPECT_ICON, -1, TYMED_MFPICT};
        FORMATETC page{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, 0, TYMED_MFPICT};
        STGMEDIUM medium{};
        QACONTAINER qa{};
        QACONTROL answer{};
        // The answer has its right size, so the failure of the small structure can come from the
        // container's side alone.
        answer.cbSize = sizeof answer;
        // Smaller than the structure, which makes the control refuse it before it reads members
        // that the caller may not have supplied.
        qa.cbSize = 4;

        // Named calls, stored as functions so that a loop can run them. They are matched with the
        // expected codes by position, so a new case needs its code at the same place in the second
        // array.
        const std::pair<const char*, std::function<HRESULT()>> cases[] = {
            // Null pointers.
            {"GetClientSite null", [&] { return object->GetClientSite(nullptr); }},
            {"GetExtent null", [&] { return object->GetExtent(DVASPECT_CONTENT, nullptr); }},
            {"SetExtent null", [&] { return object->SetExtent(DVASPECT_CONTENT, nullptr); }},
            {"GetMiscStatus null", [&] { return object->GetMiscStatus(DVASPECT_CONTENT, nullptr); }},
            {"GetUserClassID null", [&] { return object->GetUserClassID(nullptr); }},
            {"Advise null", [&] { return object->Advise(nullptr, &word); }},
            {"Draw without a device context",
             [&] { return view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr, nullptr, 0); }},
            {"Draw without bounds out of place",
             [&] { return view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0); }},
            {"view GetExtent null", [&] { return view->GetExtent(DVASPECT_CONTENT, -1, nullptr, nullptr); }},
            {"GetViewStatus null", [&] { return view->GetViewStatus(nullptr); }},
            {"QueryHitPoint null", [&] { return view->QueryHitPoint(DVASPECT_CONTENT, nullptr, POINT{1, 1}, 0, &word); }},
            {"GetWindow null", [&] { return inPlace->GetWindow(nullptr); }},
            {"SetObjectRects null", [&] { return inPlace->SetObjectRects(nullptr, &rect); }},
            {"OnWindowMessage null", [&] { return inPlace->OnWindowMessage(WM_USER, 0, 0, nullptr); }},
            {"GetControlInfo null", [&] { return as<IOleControl>(control)->GetControlInfo(nullptr); }},
            {"Load null stream", [&] { return persist->Load(nullptr); }},
            {"Save null stream", [&] { return persist->Save(nullptr, TRUE); }},
            {"GetSizeMax null", [&] { return persist->GetSizeMax(nullptr); }},
            {"GetClassID null", [&] { return persist->GetClassID(nullptr); }},
            {"Load null storage", [&] { return storagePersist->Load(nullptr); }},
            {"Save null storage", [&] { return storagePersist->Save(nullptr, TRUE); }},
            {"InitNew null storage", [&] { return storagePersist->InitNew(nullptr); }},
            {"GetPages null", [&] { return as<ISpecifyPropertyPages>(control)->GetPages(nullptr); }},
            {"QuickActivate null", [&] { return as<IQuickActivate>(control)->QuickActivate(nullptr, &answer); }},
            {"GetData null", [&] { return data->GetData(nullptr, &medium); }},
            {"DAdvise null sink", [&] { return data->DAdvise(&text, 0, nullptr, &word); }},
            // Without a client site nothing activates in place.
            {"in place without a site", [&] { return object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr); }},
            {"primary verb without a site", [&] { return object->DoVerb(OLEIVERB_PRIMARY, nullptr, nullptr, 0, nullptr, nullptr); }},
            {"window message out of place", [&] { return inPlace->OnWindowMessage(WM_USER, 0, 0, &result); }},
            // Unknown verbs, options and aspects.
            {"unknown negative verb", [&] { return object->DoVerb(-99, nullptr, nullptr, 0, nullptr, nullptr); }},
            {"unknown close option", [&] { return object->Close(7); }},
            {"extent of the icon", [&] { return object->GetExtent(DVASPECT_ICON, &size); }},
            {"new extent of the icon", [&] { return object->SetExtent(DVASPECT_ICON, &size); }},
            {"view extent of the icon", [&] { return view->GetExtent(DVASPECT_ICON, -1, nullptr, &size); }},
            {"hit test of the icon", [&] { return view->QueryHitPoint(DVASPECT_ICON, &rect, POINT{1, 1}, 0, &word); }},
            {"negative extent", [&] { SIZEL bad{-1, 5}; return object->SetExtent(DVASPECT_CONTENT, &bad); }},
            {"unknown advise connection", [&] { return object->Unadvise(42); }},
            {"unknown data advise connection", [&] { return data->DUnadvise(42); }},
            {"a quick activation structure too small", [&] { return as<IQuickActivate>(control)->QuickActivate(&qa, &answer); }},
            // Formats the data object does not render.
            {"text", [&] { return data->GetData(&text, &medium); }},
            {"metafile in global memory", [&] { return data->GetData(&global, &medium); }},
            {"metafile of the icon", [&] { return data->QueryGetData(&icon); }},
            {"metafile of a page", [&] { return data->QueryGetData(&page); }},
            {"set data", [&] { return data->SetData(&text, &medium, FALSE); }},
            {"formats to set", [&] { IEnumFORMATETC* e = nullptr; return data->EnumFormatEtc(DATADIR_SET, &e); }},
            {"formats of no direction", [&] { IEnumFORMATETC* e = nullptr; return data->EnumFormatEtc(9, &e); }},
            {"verbs", [&] { IEnumOLEVERB* e = nullptr; return object->EnumVerbs(&e); }},
        };
        // Null arguments mostly give E_POINTER, but Advise, DAdvise and the drawing calls answer
        // E_INVALIDARG. The same icon aspect gives E_FAIL from the object and OLE_E_BLANK from the
        // view, so the codes cannot be reduced to one rule per mistake.
        const HRESULT expected[] = {
            E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_INVALIDARG, E_INVALIDARG,
            E_INVALIDARG, E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_POINTER,
            E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_POINTER,
            E_POINTER, E_POINTER, E_POINTER, E_INVALIDARG, E_INVALIDARG,
            E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED,
            E_NOTIMPL, E_INVALIDARG, E_FAIL, E_FAIL, OLE_E_BLANK, E_FAIL, E_INVALIDARG,
            OLE_E_NOCONNECTION, OLE_E_NOCONNECTION, E_INVALIDARG,
            DV_E_FORMATETC, DV_E_TYMED, DV_E_DVASPECT, DV_E_LINDEX, E_NOTIMPL, E_NOTIMPL,
            E_INVALIDARG, OLEOBJ_E_NOVERBS,
        };
        // Guards the list of codes when it is edited; the assertion after it compares it with the
        // cases before the loop indexes both.
        static_assert(std::size(expected) == 47);
        ASSERT_EQ(std::size(cases), std::size(expected));
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(cases[i].second(), expected[i]) << cases[i].first;
        // The medium was passed to several failing calls. Had one of them filled it, the caller
        // would have to release something it was told it did not get.
        EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));  // nothing handed out

        // What a stream does wrong reaches the caller, and the control stays as it was.
        const struct {
            // One row per stream: the bytes it holds, the error it returns, and what Load should
            // answer.
            const char* what;
            std::string bytes;
            HRESULT failure;
            HRESULT expected;
        } loads[] = {
            {"failing stream", "", STG_E_READFAULT, STG_E_READFAULT},
            {"empty stream", "", S_OK, E_FAIL},
            {"stream ending early", "\x01\x00", S_OK, E_FAIL},
            {"data of a later version", versionBytes(2), S_OK, E_FAIL},
            {"the current version", versionBytes(1), S_OK, S_OK},
        };
        // The last row loads well after four failures on the same control, which shows that the
        // failed attempts did not spoil it.
        for (const auto& load : loads) {
            TestStream stream(load.bytes, load.failure);
            EXPECT_EQ(persist->Load(&stream), load.expected) << load.what;
            // The stream is lent for the call. It is a local of this loop, so a kept reference
            // would soon point at a dead object.
            EXPECT_EQ(stream.refs, 1u) << load.what;
        }
        // The stream's own error code comes through unchanged, as it did for reading.
        TestStream failing("", STG_E_WRITEFAULT);
        EXPECT_EQ(persist->Save(&failing, TRUE), STG_E_WRITEFAULT);
        // Room for 2 bytes: Write succeeds with a short count, and the control has to turn that
        // into an error itself.
        TestStream full("", S_OK, 2);
        EXPECT_EQ(persist->Save(&full, TRUE), STG_E_MEDIUMFULL);

        CComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage), S_OK);
        // The storage is new and empty, so the stream that the control looks for is not there.
        EXPECT_EQ(storagePersist->Load(storage), STG_E_FILENOTFOUND);
        CComPtr<IStorage> readOnly;
        // Opened for reading, so the control cannot create its stream in it, and the refusal has
        // to reach the caller.
        ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &readOnly), S_OK);
        EXPECT_EQ(storagePersist->Save(readOnly, FALSE), STG_E_ACCESSDENIED);

        // Hit tests, pages, the user type and the icon's status answer without failing.
        DWORD hit = 99;
        // The rectangle runs from 0 to 10 with the right and bottom edges outside: 9,9 is a hit,
        // while 10,5 lies on the edge and misses.
        EXPECT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &rect, POINT{9, 9}, 0, &hit), S_OK);
        EXPECT_EQ(hit, static_cast<DWORD>(HITRESULT_HIT));
        EXPECT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &rect, POINT{10, 5}, 0, &hit), S_OK);
        EXPECT_EQ(hit, static_cast<DWORD>(HITRESULT_OUTSIDE));
        // Filled with nonsense first. An empty list has to be written as zero elements and a null
        // array, or a container would try to free the address 1.
        CAUUID pages{7, reinterpret_cast<GUID*>(1)};
        EXPECT_EQ(as<ISpecifyPropertyPages>(control)->GetPages(&pages), S_OK);
        EXPECT_EQ(pages.cElems, 0u);
        EXPECT_EQ(pages.pElems, nullptr);
        LPOLESTR userType = reinterpret_cast<LPOLESTR>(1);
        // A success code that sends the container to the registry for the name, so the pointer
        // comes back null.
        EXPECT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &userType), OLE_S_USEREG);
        EXPECT_EQ(userType, nullptr);
        // The icon aspect has no status bits of its own, and that is an answer of 0 rather than an
        // error.
        EXPECT_EQ(object->GetMiscStatus(DVASPECT_ICON, &word), S_OK);
        EXPECT_EQ(word, 0u);
        EXPECT_EQ(as<IOleControl>(control)->FreezeEvents(FALSE), S_OK);
        EXPECT_EQ(as<IOleControl>(control)->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);

        // The context served the drawing case above, which was refused, so there is no record to
        // look at.
        DeleteDC(dc);
        object.Release();
        view.Release();
        inPlace.Release();
        persist.Release();
        storagePersist.Release();
        data.Release();
        releaseLast(control);
    }
}

// Sites that cannot (or will not) activate the control in place, and verbs the control does
// not know: the container learns it from the answer, and nothing stays half activated.
TEST_F(ControlsInAContainer, SitesThatCannotActivateInPlaceAndUnknownVerbs)
{
    for (const Control& kind : kControls) {
        SCOPED_TRACE(nameOf(kind.clsid));
        {
            // A client site with nothing else: the control is usable out of place.
            FakeContainer foreign(Sites::none);
            CComPtr<IUnknown> control = create(kind.clsid);
            CComPtr<IOleObject> object = as<IOleObject>(control);
            ASSERT_EQ(object->SetClientSite(&foreign), S_OK);
            CComPtr<IOleClientSite> site;
            ASSERT_EQ(object->GetClientSite(&site), S_OK);
            // The site comes back as the same pointer that was set.
            EXPECT_EQ(site.p, static_cast<IOleClientSite*>(&foreign));
            // GetClientSite added a reference for the caller, which would otherwise count against
            // the container at the end.
            site.Release();
            // The query for an in-place site is refused, so activation fails, although the control
            // does have a client site; without one the error is E_UNEXPECTED.
            EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &foreign, 0, nullptr, nullptr),
                      E_FAIL);
            EXPECT_EQ(object->DoVerb(OLEIVERB_SHOW, nullptr, &foreign, 0, nullptr, nullptr), E_FAIL);
            const RECTL bounds{0, 0, 4, 4};
            // Drawing needs bounds and a device context but no activation, so it works in such a
            // container.
            EXPECT_EQ(describe(drawn(as<IViewObject>(control), &bounds)),
                      expectedDrawing(0, 0, 4, 4, kind.caption));
            EXPECT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
            // No advise sink was registered in this block, so even closing leaves the record
            // empty.
            EXPECT_EQ(foreign.takeCalls(), std::vector<std::string>{});
            ASSERT_EQ(object->SetClientSite(nullptr), S_OK);
            object.Release();
            releaseLast(control);
            EXPECT_EQ(foreign.refs.load(), 1u);
        }
        {
            // A site that refuses activation now; then the verbs.
            FakeContainer form(Sites::windowless);
            CComPtr<IUnknown> control = create(kind.clsid);
            CComPtr<IOleObject> object = as<IOleObject>(control);
            ASSERT_EQ(object->SetClientSite(&form), S_OK);
            // S_FALSE again means no without being an error code, so the control has to compare
            // with S_OK.
            form.canActivate = S_FALSE;
            EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &form, 0, nullptr, nullptr),
                      E_FAIL);
            // The site was not told of an activation, so it has nothing to undo after the refusal.
            EXPECT_EQ(form.takeCalls(), std::vector<std::string>{});
            form.canActivate = S_OK;
            // A positive verb the control does not know does the primary verb: in run mode
            // that activates in place.
            EXPECT_EQ(object->DoVerb(5, nullptr, &form, 0, nullptr, nullptr), OLEOBJ_S_INVALIDVERB);
            // The returned code still says that the verb was unknown, though the activation did
            // take place; a container learns both.
            EXPECT_EQ(form.takeCalls(),
                      (std::vector<std::string>{"OnInPlaceActivateEx 1", "ShowObject"}));
            // Hiding has to work for a windowless control too, which has no window to hide.
            EXPECT_EQ(object->DoVerb(OLEIVERB_HIDE, nullptr, &form, 0, nullptr, nullptr), S_OK);
            EXPECT_EQ(object->DoVerb(OLEIVERB_DISCARDUNDOSTATE, nullptr, &form, 0, nullptr, nullptr), S_OK);
            EXPECT_EQ(as<IOleInPlaceObject>(control)->InPlaceDeactivate(), S_OK);
            // Drops the calls made by hiding and deactivating, so the next comparison starts from
            // an empty record.
            form.takeCalls();
            // In design mode the primary verb shows the (container's) property frame.
            form.userMode = false;
            // Tells the control that the property changed. The control may have kept the earlier
            // answer, so changing the field alone need not reach it.
            ASSERT_EQ(as<IOleControl>(control)->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
            EXPECT_EQ(object->DoVerb(OLEIVERB_PRIMARY, nullptr, &form, 0, nullptr, nullptr), S_OK);
            EXPECT_EQ(object->DoVerb(OLEIVERB_PROPERTIES, nullptr, &form, 0, nullptr, nullptr), S_OK);
            // The primary verb and the properties verb each led to the container's frame, and
            // neither activated the control.
            EXPECT_EQ(form.takeCalls(),
                      (std::vector<std::string>{"ShowPropertyFrame", "ShowPropertyFrame"}));
            // A new site replaces the old one and takes no activation over from it.
            FakeContainer other(Sites::windowed);
            ASSERT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &form, 0, nullptr, nullptr), S_OK);
            // Replacing the site of an active control has to end the activation at the old site
            // first; the new one has not been asked for permission and hears nothing of it.
            ASSERT_EQ(object->SetClientSite(&other), S_OK);
            EXPECT_EQ(form.takeCalls(),
                      (std::vector<std::string>{"OnInPlaceActivateEx 1", "ShowObject",
                                                "OnInPlaceDeactivateEx"}));
            // The old site is free as soon as it is replaced, before the control itself goes.
            EXPECT_EQ(form.refs.load(), 1u);
            ASSERT_EQ(object->SetClientSite(nullptr), S_OK);
            object.Release();
            releaseLast(control);
            EXPECT_EQ(other.refs.load(), 1u);
        }
    }
}

// ---- the suppliers in place ------------------------------------------------------------------

// Quick activation in user mode, with the container's event sink.
HRESULT quickActivate(IUnknown* control, IOleClientSite* site, EventSink* sink, QACONTROL* answer)
{
    // Zeroed, so the view's advise sink is not offered and the container records no view changes
    // in these tests.
    QACONTAINER qa{};
    qa.cbSize = sizeof qa;
    qa.pClientSite = site;
    // The structure takes an IUnknown, and the cast chooses the IDispatch base of the sink to get
    // there.
    qa.pUnkEventSink = static_cast<IDispatch*>(sink);
    qa.dwAmbientFlags = QACONTAINER_USERMODE;
    *answer = QACONTROL{};
    // Set again because the line above cleared it together with the rest.
    answer->cbSize = sizeof *answer;
    return as<IQuickActivate>(control)->QuickActivate(&qa, answer);
}

std::string described(REFCLSID clsid, bool aggregated)
{
    return nameOf(clsid) + (aggregated ? " aggregated" : " plain");
}

// An engine thread running deliver(stop) until it returns, while the container's apartment
// pumps; told to stop and joined however the test ends.
class EngineThread {
public:
    // The function moves into the thread's own closure, so it lives as long as the thread runs and
    // does not depend on the caller's temporary.
    explicit EngineThread(std::function<void(const std::atomic<bool>& stop)> deliver)
        : thread_([this, deliver = std::move(deliver)] {
              deliver(stop_);
              // Set after deliver has returned, so a waiting test knows that no further event will
              // be fired.
              done_ = true;
          })
    {
    }
    // Pumps before it joins. A delivery may be waiting for the sink in this apartment, and a bare
    // join would stop the message loop that it needs, leaving both threads waiting for each other.
    ~EngineThread()
    {
        stop_ = true;
        pumpUntil([&] { return done_.load(); });
        thread_.join();
    }
    // Waits without asking the thread to stop, for functions that end by themselves.
    bool pumpUntilDone() { return pumpUntil([&] { return done_.load(); }); }

private:
    // The flags stand before the thread because members are built in the order of declaration. The
    // thread starts running inside the constructor and uses both at once.
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Quick activation connects the container's event sink to the event point; events fired
// from an engine thread reach it while the supplier is in place, whether the container made
// the supplier plain or aggregated it in an extender.
TEST_F(ControlsInAContainer, SuppliersInPlaceDeliverEventsToTheContainersSink)
{
    EventGateway::start();
    // Both supplier classes run through the same steps, first plain and then aggregated, so four
    // rounds share one gateway.
    for (const CLSID& clsid : {CLSID_KOSComEventSupplier, CLSID_KOSComGuaranteedEventSupplier}) {
        for (bool aggregated : {false, true}) {
            SCOPED_TRACE(described(clsid, aggregated));
            FakeContainer form(Sites::windowless);
            // Made with new and counted by references; the test's own is given back at the end of
            // the round.
            auto* sink = new EventSink;
            HeldControl supplier(clsid, aggregated);
            QACONTROL answer{};
            ASSERT_EQ(quickActivate(supplier.get(), &form, sink, &answer), S_OK);
            // The first connection at the event point gets cookie 1. It has to be kept, because
            // the container needs it to disconnect.
            EXPECT_EQ(answer.dwEventCookie, 1u);
            ASSERT_EQ(as<IPersistStreamInit>(supplier.get())->InitNew(), S_OK);
            ASSERT_EQ(as<IOleObject>(supplier.get())->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr,
                                                             &form, 0, nullptr, nullptr),
                      S_OK);
            // The connection to the sink alone brings no events; the supplier also has to be
            // subscribed at the engine.
            ASSERT_EQ(subscribeSupplier(supplier.get(), clsid, ticket, &connection.m_str), S_OK);

            {
                // Fires an application and then an administrative event, and returns by itself.
                // The order is checked below.
                EngineThread engine([](const std::atomic<bool>&) {
                    EventGateway::current().deliver(appEvent("FIX1", "in place"));
                    EventGateway::current().deliver(adminEvent("FIX1", "heartbeat"));
                });
                // Pumps the container's apartment meanwhile, since the sink is called on this
                // thread.
                EXPECT_TRUE(engine.pumpUntilDone());
            }
            // Read after the block, so the engine thread has ended and the list no longer grows.
            const auto received = sink->received();
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[0].text, "in place");
            // The application event arrives as type 2 and the administrative one as type 1.
            EXPECT_EQ(received[0].type, 2);
            EXPECT_EQ(received[1].text, "heartbeat");
            EXPECT_EQ(received[1].type, 1);
            // The events were fired on the engine's thread but have to arrive on the one that owns
            // the container.
            for (const auto& r : received)
                EXPECT_EQ(r.thread, std::this_thread::get_id());

            ASSERT_EQ(subscribeSupplier(supplier.get(), clsid, ticket, &connection.m_str, false), S_OK);
            CComPtr<IConnectionPoint> point;
            ASSERT_EQ(as<IConnectionPointContainer>(supplier.get())
                          ->FindConnectionPoint(DIID__IKOSComEventSupplierEvents, &point),
                      S_OK);
            // Ends the connection that quick activation made, with the cookie from its answer, and
            // so releases the supplier's hold on the sink.
            ASSERT_EQ(point->Unadvise(answer.dwEventCookie), S_OK);
            // The connection point belongs to the supplier, so the pointer has to go before the
            // last release.
            point.Release();
            ASSERT_EQ(as<IOleInPlaceObject>(supplier.get())->InPlaceDeactivate(), S_OK);
            ASSERT_EQ(as<IOleObject>(supplier.get())->Close(OLECLOSE_NOSAVE), S_OK);
            ASSERT_EQ(as<IOleObject>(supplier.get())->SetClientSite(nullptr), S_OK);
            supplier.releaseLast();
            EXPECT_EQ(form.refs.load(), 1u);
            // Zero proves that neither the supplier nor an event already delivered still refers to
            // the sink.
            EXPECT_EQ(sink->Release(), 0u);
        }
    }
}

// The container lets go of a supplier in place (deactivates, closes, releases) while an
// engine thread keeps firing: the firing in flight ends normally, later events are dropped.
TEST_F(ControlsInAContainer, ASupplierReleasedByItsContainerWhileAnEngineThreadFiresStaysSafe)
{
    EventGateway::start();
    for (const CLSID& clsid : {CLSID_KOSComEventSupplier, CLSID_KOSComGuaranteedEventSupplier}) {
        for (bool aggregated : {false, true}) {
            SCOPED_TRACE(described(clsid, aggregated));
            FakeContainer form(Sites::windowed);
            auto* sink = new EventSink;
            HeldControl supplier(clsid, aggregated);
            QACONTROL answer{};
            ASSERT_EQ(quickActivate(supplier.get(), &form, sink, &answer), S_OK);
            ASSERT_EQ(as<IOleObject>(supplier.get())->DoVerb(OLEIVERB_SHOW, nullptr, &form, 0,
                                                             nullptr, nullptr),
                      S_OK);
            ASSERT_EQ(subscribeSupplier(supplier.get(), clsid, ticket, &connection.m_str), S_OK);

            // Counted on the engine's thread and read on this one, hence atomic.
            std::atomic<int> deliveries{0};
            // Outlives the block, because the last comparison is made after the engine thread has
            // been joined.
            std::size_t seen = 0;
            {
                EngineThread engine([&](const std::atomic<bool>& stop) {
                    // Runs until the destructor at the end of the block sets stop.
                    while (!stop) {
                        EventGateway::current().deliver(appEvent("FIX1", "burst"));
                        // Rises after deliver has returned, so a delivery that hung would stop the
                        // count, and the waits below would notice.
                        ++deliveries;
                    }
                });
                // Three events have to arrive first, so the supplier is let go in the middle of
                // real traffic. If this fails, the destructor still stops and joins the thread.
                ASSERT_TRUE(pumpUntil([&] { return sink->count() >= 3; }));
                ASSERT_EQ(as<IOleInPlaceObject>(supplier.get())->InPlaceDeactivate(), S_OK);
                ASSERT_EQ(as<IOleObject>(supplier.get())->Close(OLECLOSE_NOSAVE), S_OK);
                ASSERT_EQ(as<IOleObject>(supplier.get())->SetClientSite(nullptr), S_OK);
                // The container's last reference, while an event may be in flight.
                supplier.releaseLast();
                // Taken right after the release as the mark for the two waits. With 7 deliveries
                // at this point they end at 27 and 47.
                const int atRelease = deliveries.load();
                EXPECT_TRUE(pumpUntil([&] { return deliveries.load() >= atRelease + 20; }));
                // Read after 20 more deliveries, which gives the one in flight time to finish; it
                // may still have reached the sink.
                seen = sink->count();
                // Another 20 deliveries run against the released supplier, and the sink's count
                // has to stand still during them.
                EXPECT_TRUE(pumpUntil([&] { return deliveries.load() >= atRelease + 40; }));
            }
            EXPECT_EQ(sink->count(), seen);  // nothing after the supplier went
            EXPECT_EQ(form.refs.load(), 1u);
            // The supplier went without unsubscribing, so the gateway's entries are removed here;
            // the next round would otherwise start with old ones.
            EventGateway::current().dropSubscriptions();
            EXPECT_EQ(sink->Release(), 0u);
        }
    }
}

// The container lets go of its supplier from inside eventReceived, while the engine thread that
// fires waits for it: the supplier goes at once in the container's apartment (the extender of
// an aggregated one is never touched from the engine's thread), the delivery ends normally
// without reaching another sink, and later events go nowhere.
TEST_F(ControlsInAContainer, AContainerLettingGoOfItsSupplierInsideEventReceivedEndsTheDelivery)
{
    EventGateway::start();
    for (const CLSID& clsid : {CLSID_KOSComEventSupplier, CLSID_KOSComGuaranteedEventSupplier}) {
        for (bool aggregated : {false, true}) {
            SCOPED_TRACE(described(clsid, aggregated));
            FakeContainer form(Sites::windowless);
            auto* sink = new EventSink;
            // Connected after the first sink. It shows whether a delivery goes on to the next one
            // when the supplier vanishes in between.
            auto* second = new EventSink;
            HeldControl supplier(clsid, aggregated);
            QACONTROL answer{};
            ASSERT_EQ(quickActivate(supplier.get(), &form, sink, &answer), S_OK);
            ASSERT_EQ(subscribeSupplier(supplier.get(), clsid, ticket, &connection.m_str), S_OK);
            {
                // The block drops the connection point before the events start, so that it does
                // not count as a reference at the last release.
                CComPtr<IConnectionPoint> point;
                ASSERT_EQ(as<IConnectionPointContainer>(supplier.get())
                              ->FindConnectionPoint(DIID__IKOSComEventSupplierEvents, &point),
                          S_OK);
                DWORD cookie = 0;
                ASSERT_EQ(point->Advise(static_cast<IDispatch*>(second), &cookie), S_OK);
                // Quick activation took cookie 1 for the first sink, so this connection is the
                // second.
                EXPECT_EQ(cookie, 2u);
            }
            // Runs inside the event call on the container's thread. It gives up the site and the
            // last reference while the supplier is still delivering, and it must run just once,
            // because there is no second reference to release.
            sink->action = [&] {
                EXPECT_EQ(as<IOleObject>(supplier.get())->SetClientSite(nullptr), S_OK);
                supplier.releaseLast();
            };

            // Begins before the first event, so that output from the interrupted delivery would be
            // caught as well.
            testing::internal::CaptureStdout();
            {
                // The first event triggers the release; the second finds the supplier gone and has
                // to return without harm.
                EngineThread engine([](const std::atomic<bool>&) {
                    EventGateway::current().deliver(appEvent("FIX1", "last"));
                    EventGateway::current().deliver(adminEvent("FIX1", "late"));
                });
                EXPECT_TRUE(engine.pumpUntilDone());
            }
            // An ended supplier is an ordinary outcome of the delivery, so nothing may be printed
            // about it.
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            // Checked here because the release happened inside the event, out of the test's own
            // sequence.
            EXPECT_TRUE(supplier.released());
            // A count of 1 means that "late" did not reach the sink, and with it that the action
            // did not run again.
            ASSERT_EQ(sink->count(), 1u);
            EXPECT_EQ(sink->received()[0].text, "last");
            // The second sink was still connected when the supplier went, so 0 shows that the
            // delivery ended instead of going on through the list.
            EXPECT_EQ(second->count(), 0u);
            EXPECT_EQ(form.refs.load(), 1u);
            // Clears the subscription that the supplier left behind, before the next round makes
            // its own.
            EventGateway::current().dropSubscriptions();
            // Both sinks have to be free, including the one whose event was in progress when its
            // supplier disappeared.
            EXPECT_EQ(sink->Release(), 0u);
            EXPECT_EQ(second->Release(), 0u);
        }
    }
}

}  // namespace
}  // namespace autoproxy_test
