/*
 * Declares the contracts between an embedded control and its container, plus the data that crosses
 * them. A container gives the control a site through IOleObject, loads or initialises it through a
 * persistence interface, then activates it with DoVerb; the control answers by calling back into
 * the site, its frame and its advise sinks. Drawing goes through the IViewObject family, data
 * exchange through IDataObject with FORMATETC as the request and STGMEDIUM as the reply, and saved
 * state through IStream and IStorage. Most calls report through HRESULT, where several success
 * codes carry a "no" or "not handled" and must be told apart from S_OK.
 */
#pragma once
// The OLE interfaces of controls and their containers, with their documented IIDs: the
// control side (object, view, in-place object, control, persistence, property pages, quick
// activation, data object), the container side a control calls (client site, in-place sites,
// control site, advise sink, frame and document window), structured storage (streams and
// storages, with the in-memory implementations of CreateStreamOnHGlobal and
// StgCreateDocfile), the enumerators, and the structures and constants they use. Methods are
// in the documented slot order; as in interfaces.h, the vtables follow this platform's C++ ABI.

#include "platform/com/comtypes.h"
#include "platform/com/gdi.h"
#include "platform/com/interfaces.h"

// Incomplete types are enough for the pointers in the signatures below. IEnumSTATSTG and
// IDataObject get their bodies further down, after the first declarations that mention them.
struct IMoniker;
struct IBindCtx;
struct IDropTarget;
struct IFont;
struct IOleUndoManager;
struct IBindHost;
struct IServiceProvider;
struct IOleContainer;
struct IEnumSTATSTG;
struct IDataObject;

// ---- scalars and structures --------------------------------------------------------------

using ULONG_PTR = std::uintptr_t;
using CLIPFORMAT = WORD;
using OLE_COLOR = DWORD;
using HPALETTE = void*;
using HACCEL = void*;
using HRGN = void*;
using HOLEMENU = void*;
using HGLOBAL = void*;
using LPMSG = MSG*;
using SNB = OLECHAR**;

// Only the 64-bit view exists, so code that sets separate low and high halves has to build the
// value in QuadPart instead.
union LARGE_INTEGER {
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

// SIZE is an alias of this type, so pointers to the two mix without a cast. RECTL below is a
// separate type from RECT, although both are rectangles: Draw takes the former and DoVerb the
// latter, so copy field by field between them.
struct SIZEL {
  LONG cx;
  LONG cy;
};
using SIZE = SIZEL;
using LPSIZEL = SIZEL*;
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;
struct POINTL {
  LONG x;
  LONG y;
};
struct POINTF {
  FLOAT x;
  FLOAT y;
};
using BORDERWIDTHS = RECT;
using LPCBORDERWIDTHS = const RECT*;
// One 64-bit count in two halves. Join them as high * 2^32 + low before comparing or subtracting:
// high 1 and low 0 is 4294967296, one more than high 0 and low 0xFFFFFFFF.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Variable in length: tdData is the start of a tail that runs to tdSize bytes from the beginning
// of the structure. Copy tdSize bytes, not sizeof, or the names and device mode that the offsets
// point to are lost. The offsets too count from the start of the structure.
struct DVTARGETDEVICE {
  DWORD tdSize;
  WORD tdDriverNameOffset;
  WORD tdDeviceNameOffset;
  WORD tdPortNameOffset;
  WORD tdExtDevmodeOffset;
  BYTE tdData[1];
};

struct LOGPALETTE;

enum DVASPECT : DWORD {
  DVASPECT_CONTENT = 1,
  DVASPECT_THUMBNAIL = 2,
  DVASPECT_ICON = 4,
  DVASPECT_DOCPRINT = 8,
};

// Separate bits, so a FORMATETC can offer a choice: TYMED_HGLOBAL | TYMED_ISTREAM is 1 + 4 = 5. An
// STGMEDIUM carries exactly one of them, because it selects the union member.
enum TYMED : DWORD {
  TYMED_NULL = 0,
  TYMED_HGLOBAL = 1,
  TYMED_FILE = 2,
  TYMED_ISTREAM = 4,
  TYMED_ISTORAGE = 8,
  TYMED_GDI = 16,
  TYMED_MFPICT = 32,
  TYMED_ENHMF = 64,
};

inline constexpr CLIPFORMAT CF_TEXT = 1;
inline constexpr CLIPFORMAT CF_BITMAP = 2;
inline constexpr CLIPFORMAT CF_METAFILEPICT = 3;
inline constexpr CLIPFORMAT CF_ENHMETAFILE = 14;

// A request for data in one form. A null ptd leaves the target device open, and an lindex of -1
// stands for the whole of the content. Because tymed may hold several bits, test it against a
// supported medium with &, not ==.
struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

inline constexpr LONG MM_ANISOTROPIC = 8;

// A metafile picture: the metafile and its extent in HIMETRIC units.
struct METAFILEPICT {
  // The mapping mode, which decides how the extents are read. Under MM_ANISOTROPIC they suggest a
  // size in hundredths of a millimetre: an xExt of 2540 is 25.4 mm, or one inch.
  LONG mm;
  LONG xExt;
  LONG yExt;
  HMETAFILE hMF;
};
// Here a pointer to the picture itself (no global memory handles).
using HMETAFILEPICT = METAFILEPICT*;

struct IStream;
struct IStorage;

// A tagged union: tymed says which member is valid, and reading another one misinterprets the
// handle. TYMED_NULL means that there is nothing in it.
struct STGMEDIUM {
  DWORD tymed;
  union {
    void* hBitmap;
    HMETAFILEPICT hMetaFilePict;
    void* hEnhMetaFile;
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  // When not null, the provider keeps ownership of the content and the receiver lets go by
  // releasing this object. When null, the receiver owns the content itself.
  IUnknown* pUnkForRelease;
};

// Frees what the medium holds (for TYMED_MFPICT: the metafile and the picture) and empties it.
void ReleaseStgMedium(STGMEDIUM* medium);

// The name is allocated for whoever enumerates the verbs, who frees it. Verb numbers are those
// that IOleObject::DoVerb accepts.
struct OLEVERB {
  LONG lVerb;
  LPOLESTR lpszVerbName;
  DWORD fuFlags;
  DWORD grfAttribs;
};

struct STATDATA {
  FORMATETC formatetc;
  DWORD advf;
  // The word struct is needed: it declares IAdviseSink at namespace scope on the spot, since the
  // interface is defined only later and has no earlier forward declaration.
  struct IAdviseSink* pAdvSink;
  DWORD dwConnection;
};

// Filled by Stat and by storage enumeration. type holds an STGTY value. pwcsName is allocated for
// the caller, who frees it; asking Stat for STATFLAG_NONAME avoids that allocation and leaves the
// name null.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// A counted array whose memory passes to the caller: GetPages allocates pElems with the task
// allocator, and the caller frees it.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

// The caller sets cb to the structure's size before GetControlInfo. The accelerator table stays
// the control's, and the container matches keys against it to decide when to call OnMnemonic.
struct CONTROLINFO {
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  UINT cAccelEntries;
};

// Menu counts of six groups, filled in turns: the container writes entries 0, 2 and 4, the object
// 1, 3 and 5. If the container writes width[0] = 2, the object's first group starts at menu
// position 2.
struct OLEMENUGROUPWIDTHS {
  LONG width[6];
};

// Tells GetNaturalExtent how to read the proposed size: with DVEXTENT_CONTENT as a request for the
// natural size of the content, with DVEXTENT_INTEGRAL as a size to adjust to whole units such as
// full text lines.
struct DVEXTENTINFO {
  ULONG cb;
  DWORD dwExtentMode;
  SIZEL sizelProposed;
};
inline constexpr DWORD DVEXTENT_CONTENT = 0;
inline constexpr DWORD DVEXTENT_INTEGRAL = 1;

struct IOleClientSite;
struct IAdviseSinkEx;
struct IOleControlSite;

// Bundles what a control would otherwise collect call by call during activation. The interface
// pointers are lent for the duration of QuickActivate, so a control that keeps one must AddRef it,
// and a null pointer means that the container doesn't offer that service.
struct QACONTAINER {
  ULONG cbSize;
  IOleClientSite* pClientSite;
  IAdviseSinkEx* pAdviseSink;
  IPropertyNotifySink* pPropertyNotifySink;
  IUnknown* pUnkEventSink;
  DWORD dwAmbientFlags;
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  IFont* pFont;
  IOleUndoManager* pUndoMgr;
  DWORD dwAppearance;
  LONG lcid;
  HPALETTE hpal;
  IBindHost* pBindHost;
  IOleControlSite* pOleControlSite;
  IServiceProvider* pServiceProvider;
};

// The control's half of the exchange. The two cookies belong to connections made during
// QuickActivate, and the container needs them later to disconnect; zero means that no connection
// was made.
struct QACONTROL {
  ULONG cbSize;
  DWORD dwMiscStatus;
  DWORD dwViewStatus;
  DWORD dwEventCookie;
  DWORD dwPropNotifyCookie;
  DWORD dwPointerActivationPolicy;
};

// Bits of QACONTAINER::dwAmbientFlags, standing in for separate reads of ambient properties. For
// example, 0x84 is user mode (0x4) with mnemonic support (0x80).
enum QACONTAINERFLAGS : DWORD {
  QACONTAINER_SHOWHATCHING = 0x1,
  QACONTAINER_SHOWGRABHANDLES = 0x2,
  QACONTAINER_USERMODE = 0x4,
  QACONTAINER_DISPLAYASDEFAULT = 0x8,
  QACONTAINER_UIDEAD = 0x10,
  QACONTAINER_AUTOCLIP = 0x20,
  QACONTAINER_MESSAGEREFLECT = 0x40,
  QACONTAINER_SUPPORTSMNEMONICS = 0x80,
};

// ---- constants ----------------------------------------------------------------------------

enum OLEMISC : DWORD {
  // Independent bits that GetMiscStatus returns and a quick-activated control puts in
  // dwMiscStatus. A container reads them before activation, because some change the order of its
  // calls.
  OLEMISC_RECOMPOSEONRESIZE = 0x1,
  OLEMISC_ONLYICONIC = 0x2,
  OLEMISC_INSERTNOTREPLACE = 0x4,
  OLEMISC_STATIC = 0x8,
  OLEMISC_CANTLINKINSIDE = 0x10,
  OLEMISC_CANLINKBYOLE1 = 0x20,
  OLEMISC_ISLINKOBJECT = 0x40,
  OLEMISC_INSIDEOUT = 0x80,
  OLEMISC_ACTIVATEWHENVISIBLE = 0x100,
  OLEMISC_RENDERINGISDEVICEINDEPENDENT = 0x200,
  OLEMISC_INVISIBLEATRUNTIME = 0x400,
  OLEMISC_ALWAYSRUN = 0x800,
  OLEMISC_ACTSLIKEBUTTON = 0x1000,
  OLEMISC_ACTSLIKELABEL = 0x2000,
  OLEMISC_NOUIACTIVATE = 0x4000,
  OLEMISC_ALIGNABLE = 0x8000,
  OLEMISC_SIMPLEFRAME = 0x10000,
  // Asks for SetClientSite before the state is loaded or initialised, so that the control can
  // already read ambient properties while it sets itself up.
  OLEMISC_SETCLIENTSITEFIRST = 0x20000,
  OLEMISC_IMEMODE = 0x40000,
  OLEMISC_IGNOREACTIVATEWHENVISIBLE = 0x80000,
  OLEMISC_WANTSTOMENUMERGE = 0x100000,
  OLEMISC_SUPPORTSMULTILEVELUNDO = 0x200000,
};

// Bits returned by GetViewStatus. A container may skip painting behind an opaque view, so a
// control that claims opacity must cover its whole rectangle or stale pixels remain.
enum VIEWSTATUS : DWORD {
  VIEWSTATUS_OPAQUE = 1,
  VIEWSTATUS_SOLIDBKGND = 2,
  VIEWSTATUS_DVASPECTOPAQUE = 4,
  VIEWSTATUS_DVASPECTTRANSPARENT = 8,
  VIEWSTATUS_SURFACE = 16,
  VIEWSTATUS_3DSURFACE = 32,
};

// Values, not bits: HITRESULT_HIT is 3, so testing it with & HITRESULT_CLOSE would also succeed.
// Compare with ==.
enum HITRESULT : DWORD {
  HITRESULT_OUTSIDE = 0,
  HITRESULT_TRANSPARENT = 1,
  HITRESULT_CLOSE = 2,
  HITRESULT_HIT = 3,
};

// Numbers for DoVerb. Negative values are predefined with a fixed meaning, while zero and above
// are for the object to define, zero being its default action.
inline constexpr LONG OLEIVERB_PRIMARY = 0;
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_OPEN = -2;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;
inline constexpr LONG OLEIVERB_PROPERTIES = -7;

enum OLECLOSE : DWORD {
  OLECLOSE_SAVEIFDIRTY = 0,
  OLECLOSE_NOSAVE = 1,
  OLECLOSE_PROMPTSAVE = 2,
};

// Passed as the flags of OnInPlaceActivateEx to say that the control activates without a window of
// its own.
inline constexpr DWORD ACTIVATE_WINDOWLESS = 1;
// Directions for EnumFormatEtc: formats that GetData can deliver, or formats that SetData accepts.
inline constexpr DWORD DATADIR_GET = 1;
inline constexpr DWORD DATADIR_SET = 2;
// Advise flags are bits. With ADVF_NODATA the notification comes without content and the sink
// calls GetData if it wants it; with ADVF_ONLYONCE the connection ends after the first
// notification.
inline constexpr DWORD ADVF_NODATA = 1;
inline constexpr DWORD ADVF_ONLYONCE = 4;
inline constexpr DWORD USERCLASSTYPE_FULL = 1;

// Ambient properties a control reads from its site's IDispatch.
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
// When this or another ambient value changes, the site calls IOleControl::OnAmbientPropertyChange
// with its id, and the control reads the new value again.
inline constexpr DISPID DISPID_AMBIENT_UIDEAD = -710;

// Storage access modes.
inline constexpr DWORD STGM_READ = 0x0;
// The access mode is a two-bit field, not a set of flags. STGM_READ is 0, so mode & STGM_READ is
// zero whatever the mode; compare mode & 0x3 instead.
inline constexpr DWORD STGM_WRITE = 0x1;
inline constexpr DWORD STGM_READWRITE = 0x2;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
// Sharing is a field as well: 0x30 contains the bits of both 0x10 and 0x20, so mask with 0x70 and
// compare. In 0x1012, mode & 0x70 gives STGM_SHARE_EXCLUSIVE, mode & 0x3 gives STGM_READWRITE, and
// 0x1000 is STGM_CREATE.
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr DWORD STGM_CREATE = 0x1000;
// Zero, so direct mode is recognised by the absence of STGM_TRANSACTED.
inline constexpr DWORD STGM_DIRECT = 0x0;
inline constexpr DWORD STGM_TRANSACTED = 0x10000;
inline constexpr DWORD STGM_DELETEONRELEASE = 0x4000000;

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2 };
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;

// The failure codes exceed the positive range of a signed 32-bit integer, so the literal goes
// through an unsigned type and an explicit cast. The top bit then makes the result negative:
// 0x80040003 becomes -2147221501, which is what failure tests look for.
#define COMLAYER_HR(v) static_cast<HRESULT>(static_cast<std::uint32_t>(v))
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = COMLAYER_HR(0x80040003);
inline constexpr HRESULT OLE_E_NOCONNECTION = COMLAYER_HR(0x80040004);
inline constexpr HRESULT OLE_E_BLANK = COMLAYER_HR(0x80040007);
inline constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = COMLAYER_HR(0x80040010);
// A success code although nothing was delivered: the object leaves the answer to the registry. A
// caller that checks only for failure would go on to use an output that was not filled in.
inline constexpr HRESULT OLE_S_USEREG = COMLAYER_HR(0x00040000);
inline constexpr HRESULT DV_E_FORMATETC = COMLAYER_HR(0x80040064);
inline constexpr HRESULT DV_E_LINDEX = COMLAYER_HR(0x80040068);
inline constexpr HRESULT DV_E_TYMED = COMLAYER_HR(0x80040069);
inline constexpr HRESULT DV_E_DVASPECT = COMLAYER_HR(0x8004006B);
// The same value under a second name, so a switch can't list both as cases.
inline constexpr HRESULT DATA_E_FORMATETC = DV_E_FORMATETC;
inline constexpr HRESULT OLEOBJ_E_NOVERBS = COMLAYER_HR(0x80040180);
// Differs from OLEOBJ_E_NOVERBS just in the severity bit, 0x00040180 against 0x80040180. It is a
// success code, so a failure test doesn't notice that the verb was not recognised.
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = COMLAYER_HR(0x00040180);
inline constexpr HRESULT OLEOBJ_S_CANNOT_DOVERB_NOW = COMLAYER_HR(0x00040181);
inline constexpr HRESULT CO_E_ALREADYINITIALIZED = COMLAYER_HR(0x800401F1);
// The storage codes share the prefix 0x8003 and carry a system error number in the low half:
// 0x80030002 ends in 2, file not found, and 0x80030057 in 0x57 = 87, invalid parameter.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = COMLAYER_HR(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = COMLAYER_HR(0x80030002);
inline constexpr HRESULT STG_E_ACCESSDENIED = COMLAYER_HR(0x80030005);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = COMLAYER_HR(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = COMLAYER_HR(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = COMLAYER_HR(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = COMLAYER_HR(0x8003001E);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = COMLAYER_HR(0x80030050);
inline constexpr HRESULT STG_E_MEDIUMFULL = COMLAYER_HR(0x80030070);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = COMLAYER_HR(0x80030057);
inline constexpr HRESULT STG_E_INVALIDNAME = COMLAYER_HR(0x800300FC);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = COMLAYER_HR(0x800300FE);
inline constexpr HRESULT STG_E_INVALIDFLAG = COMLAYER_HR(0x800300FF);
#undef COMLAYER_HR

// ---- storage ------------------------------------------------------------------------------

struct ISequentialStream : IUnknown {
  static constexpr IID kIid = MakeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
  // Fewer bytes than asked at the end of the data: S_OK with *read telling how many.
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  // May store less than asked, so a caller that needs the whole block compares *written with size
  // as well as checking the result.
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  static constexpr IID kIid = MakeGuid("0000000C-0000-0000-C000-000000000046");
  // Reading and writing share one position, so a Read after a Write continues behind the written
  // bytes unless Seek comes between. In a 10-byte stream, a move of -4 from STREAM_SEEK_END gives
  // position 6; a move of 0 from STREAM_SEEK_CUR just reports where the stream stands.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  // Copies from the current position, not from the start, and moves both streams forward. Seek the
  // source back to 0 first to copy all of it.
  virtual HRESULT CopyTo(IStream* to, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                         ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  // The clone sees the same bytes but has its own position, so moving one leaves the other where
  // it was.
  virtual HRESULT Clone(IStream** clone) = 0;

 protected:
  ~IStream() = default;
};

struct IStorage : IUnknown {
  static constexpr IID kIid = MakeGuid("0000000B-0000-0000-C000-000000000046");
  virtual HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                               IStream** stream) = 0;
  virtual HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                             IStream** stream) = 0;
  virtual HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1,
                                DWORD reserved2, IStorage** storage) = 0;
  virtual HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                              DWORD reserved, IStorage** storage) = 0;
  // Copies everything except the listed interfaces and names, so an empty exclusion list means a
  // full copy.
  virtual HRESULT CopyTo(DWORD excludeCount, const IID* exclude, SNB excludeNames,
                         IStorage* to) = 0;
  virtual HRESULT MoveElementTo(const OLECHAR* name, IStorage* to, const OLECHAR* newName,
                                DWORD flags) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                               IEnumSTATSTG** elements) = 0;
  virtual HRESULT DestroyElement(const OLECHAR* name) = 0;
  virtual HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) = 0;
  // Takes created, accessed, modified, while STATSTG stores modified, created, accessed. All are
  // FILETIME, so the compiler won't catch a mix-up.
  virtual HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* created,
                                  const FILETIME* accessed, const FILETIME* modified) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  // Only bits set in mask change: the new state is (old & ~mask) | (bits & mask). With old 0x5,
  // bits 0x2 and mask 0x3 it becomes 0x4 | 0x2 = 0x6.
  virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

 protected:
  ~IStorage() = default;
};

// A stream over memory of its own (memory must be null: global memory handles are not kept
// here; deleteOnRelease is accepted and the memory always goes with the stream).
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream);
// A compound storage kept in memory: the name must be null (a temporary storage).
// Streams and sub-storages are named elements of up to 31 characters.
HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** storage);

// ---- enumerators -------------------------------------------------------------------------

#define COMLAYER_ENUM_INTERFACE(Name, Item, iid)                              \
  struct Name : IUnknown {                                                     \
    static constexpr IID kIid = MakeGuid(iid);                                 \
    virtual HRESULT Next(ULONG count, Item* items, ULONG* fetched) = 0;        \
    virtual HRESULT Skip(ULONG count) = 0;                                     \
    virtual HRESULT Reset() = 0;                                               \
    virtual HRESULT Clone(Name** clone) = 0;                                   \
                                                                               \
   protected:                                                                  \
    ~Name() = default;                                                         \
  };
// The expansions share slot order and differ in item type, IID and the type that Clone returns;
// the macro supplies the closing semicolon. Next answers S_FALSE when it delivers fewer items than
// asked, which is how a loop ends. What the items point to, such as a verb's name, becomes the
// caller's to free.
COMLAYER_ENUM_INTERFACE(IEnumOLEVERB, OLEVERB, "00000104-0000-0000-C000-000000000046")
COMLAYER_ENUM_INTERFACE(IEnumFORMATETC, FORMATETC, "00000103-0000-0000-C000-000000000046")
COMLAYER_ENUM_INTERFACE(IEnumSTATDATA, STATDATA, "00000105-0000-0000-C000-000000000046")
COMLAYER_ENUM_INTERFACE(IEnumSTATSTG, STATSTG, "0000000D-0000-0000-C000-000000000046")
#undef COMLAYER_ENUM_INTERFACE

// ---- the container side ------------------------------------------------------------------

struct IAdviseSink : IUnknown {
  static constexpr IID kIid = MakeGuid("0000010F-0000-0000-C000-000000000046");
  // These notifications return nothing, so the sender can't learn that a sink failed. The medium
  // stays the sender's: a sink copies what it needs during the call and doesn't release it.
  virtual void OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void OnViewChange(DWORD aspect, LONG index) = 0;
  virtual void OnRename(IMoniker* moniker) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;

 protected:
  ~IAdviseSink() = default;
};

// An extension found by query: SetAdvise receives a plain IAdviseSink, and the view asks it for
// this interface before sending status changes.
struct IAdviseSinkEx : IAdviseSink {
  static constexpr IID kIid = MakeGuid("3AF24290-0C96-11CE-A0CF-00AA00600AB8");
  virtual void OnViewStatusChange(DWORD viewStatus) = 0;

 protected:
  ~IAdviseSinkEx() = default;
};

struct IOleClientSite : IUnknown {
  static constexpr IID kIid = MakeGuid("00000118-0000-0000-C000-000000000046");
  // Called by the object when it wants to be saved, for instance while closing with
  // OLECLOSE_SAVEIFDIRTY. The container responds by calling back into the object's persistence
  // interface, so the object must be ready for that reentry.
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT GetContainer(IOleContainer** container) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

// Base of both container-side and control-side interfaces, through ordinary inheritance. A class
// that implements IOleInPlaceObject and IOleInPlaceActiveObject therefore contains two IOleWindow
// subobjects, and a conversion to IOleWindow or IUnknown must name the path it takes.
struct IOleWindow : IUnknown {
  static constexpr IID kIid = MakeGuid("00000114-0000-0000-C000-000000000046");
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

// Needed because SetActiveObject takes this interface, while the interface's ResizeBorder takes
// IOleInPlaceUIWindow; one of the two has to be named before its body.
struct IOleInPlaceActiveObject;

struct IOleInPlaceUIWindow : IOleWindow {
  static constexpr IID kIid = MakeGuid("00000115-0000-0000-C000-000000000046");
  virtual HRESULT GetBorder(RECT* border) = 0;
  // Negotiation before action: the object asks here, and only after agreement claims the space
  // with SetBorderSpace. The RECT holds thicknesses, not coordinates, so top = 20 means a strip 20
  // pixels high.
  virtual HRESULT RequestBorderSpace(LPCBORDERWIDTHS widths) = 0;
  virtual HRESULT SetBorderSpace(LPCBORDERWIDTHS widths) = 0;
  virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;

 protected:
  ~IOleInPlaceUIWindow() = default;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
  static constexpr IID kIid = MakeGuid("00000116-0000-0000-C000-000000000046");
  // Start of the shared-menu sequence: InsertMenus adds the container's groups and fills their
  // widths, the object adds its own, SetMenu installs the result, and RemoveMenus takes the
  // container's groups out before the object destroys the menu.
  virtual HRESULT InsertMenus(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
  virtual HRESULT SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObject) = 0;
  virtual HRESULT RemoveMenus(HMENU shared) = 0;
  virtual HRESULT SetStatusText(LPCOLESTR text) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg, WORD id) = 0;

 protected:
  ~IOleInPlaceFrame() = default;
};

struct IOleInPlaceSite : IOleWindow {
  static constexpr IID kIid = MakeGuid("00000119-0000-0000-C000-000000000046");
  // First step of activation, refused with S_FALSE. OnInPlaceActivate follows, then
  // GetWindowContext and, if the control takes over the user interface, OnUIActivate. Deactivation
  // unwinds in reverse: OnUIDeactivate, then OnInPlaceDeactivate.
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  // The returned frame and document carry references that the control releases. The document is
  // null when it is the same window as the frame, and the caller sets info->cb before the call.
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                   RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) = 0;
  virtual HRESULT Scroll(SIZE extent) = 0;
  virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  virtual HRESULT OnPosRectChange(const RECT* position) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

struct IOleInPlaceSiteEx : IOleInPlaceSite {
  static constexpr IID kIid = MakeGuid("9C2CAD80-3424-11CF-B670-00AA004CD6D8");
  // Takes the place of OnInPlaceActivate rather than adding to it. Through noRedraw the site says
  // whether the control's picture is already current, which saves a repaint.
  virtual HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) = 0;
  virtual HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) = 0;
  virtual HRESULT RequestUIActivate() = 0;

 protected:
  ~IOleInPlaceSiteEx() = default;
};

struct IOleInPlaceSiteWindowless : IOleInPlaceSiteEx {
  static constexpr IID kIid = MakeGuid("922EADA0-3424-11CF-B670-00AA004CD6D8");
  virtual HRESULT CanWindowlessActivate() = 0;
  // Asks whether this control holds the capture: S_OK for yes, S_FALSE for no. GetFocus works in
  // the same way. A windowless control has no window handle to give the system, so the site keeps
  // both on its behalf.
  virtual HRESULT GetCapture() = 0;
  virtual HRESULT SetCapture(BOOL capture) = 0;
  virtual HRESULT GetFocus() = 0;
  virtual HRESULT SetFocus(BOOL focus) = 0;
  // Must be paired with ReleaseDC, since the site may draw off screen and copy the result to the
  // window only at release.
  virtual HRESULT GetDC(const RECT* rect, DWORD flags, HDC* dc) = 0;
  virtual HRESULT ReleaseDC(HDC dc) = 0;
  virtual HRESULT InvalidateRect(const RECT* rect, BOOL erase) = 0;
  virtual HRESULT InvalidateRgn(HRGN region, BOOL erase) = 0;
  virtual HRESULT ScrollRect(INT dx, INT dy, const RECT* scroll, const RECT* clip) = 0;
  virtual HRESULT AdjustRect(RECT* rect) = 0;
  // Gives the site the message that a windowed control would pass to the default window procedure.
  virtual HRESULT OnDefWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                     LRESULT* result) = 0;

 protected:
  ~IOleInPlaceSiteWindowless() = default;
};

struct IOleControlSite : IUnknown {
  static constexpr IID kIid = MakeGuid("B196B289-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT OnControlInfoChanged() = 0;
  // Lock calls count, so a TRUE needs a matching FALSE before the site may deactivate the control.
  virtual HRESULT LockInPlaceActive(BOOL lock) = 0;
  virtual HRESULT GetExtendedControl(IDispatch** control) = 0;
  // Converts either way according to flags, so each pointer can be the input or the output. The
  // HIMETRIC side is in whole numbers and the container side in floating point.
  virtual HRESULT TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) = 0;
  // Unlike the frame's method of this name, the second argument holds the modifier keys, not a
  // command id.
  virtual HRESULT TranslateAccelerator(MSG* msg, DWORD modifiers) = 0;
  virtual HRESULT OnFocus(BOOL gotFocus) = 0;
  virtual HRESULT ShowPropertyFrame() = 0;

 protected:
  ~IOleControlSite() = default;
};

// ---- the control side --------------------------------------------------------------------

struct IOleObject : IUnknown {
  static constexpr IID kIid = MakeGuid("00000112-0000-0000-C000-000000000046");
  // A null site disconnects the control. The new site is referenced before the old one is
  // released, so that setting the same site twice doesn't destroy it in between.
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;
  virtual HRESULT SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  // The entry to activation: verb is an OLEIVERB or an object-defined number, and activeSite is
  // where the action takes place. position is in pixels relative to parent.
  virtual HRESULT DoVerb(LONG verb, MSG* msg, IOleClientSite* activeSite, LONG index,
                         HWND parent, const RECT* position) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT GetUserType(DWORD form, LPOLESTR* userType) = 0;
  // Sizes are in HIMETRIC, not pixels. At 96 dots per inch, 100 pixels are 100 * 2540 / 96, about
  // 2646.
  virtual HRESULT SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
  // Reports close, save and rename. Data changes use IDataObject::DAdvise and view changes
  // IViewObject::SetAdvise; a connection number is valid just for the interface that issued it.
  virtual HRESULT Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT Unadvise(DWORD connection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** advises) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;

 protected:
  ~IOleObject() = default;
};

struct IViewObject : IUnknown {
  static constexpr IID kIid = MakeGuid("0000010D-0000-0000-C000-000000000046");
  // keepGoing, when given, is called from time to time with keepGoingArgument, and a FALSE from it
  // abandons the drawing. metafileBounds matters only when dc records a metafile. Null bounds are
  // used for an active windowless control, which then draws into the rectangle from
  // SetObjectRects.
  virtual HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                       HDC targetDevice, HDC dc, LPCRECTL bounds, LPCRECTL metafileBounds,
                       BOOL (*keepGoing)(ULONG_PTR), ULONG_PTR keepGoingArgument) = 0;
  virtual HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo,
                              DVTARGETDEVICE* device, HDC targetDevice,
                              LOGPALETTE** colors) = 0;
  virtual HRESULT Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) = 0;
  virtual HRESULT Unfreeze(DWORD freeze) = 0;
  // Holds one sink, unlike the Advise methods that hand out cookies: a new sink replaces the old
  // one and null removes it.
  virtual HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
  virtual HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;

 protected:
  ~IViewObject() = default;
};

struct IViewObject2 : IViewObject {
  static constexpr IID kIid = MakeGuid("00000127-0000-0000-C000-000000000046");
  // Has the name of IOleObject::GetExtent but other parameters, so a class with both interfaces
  // must override each.
  virtual HRESULT GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) = 0;

 protected:
  ~IViewObject2() = default;
};

// The end of a chain of three interfaces. One vtable serves all of them, but QueryInterface still
// has to recognise each IID separately.
struct IViewObjectEx : IViewObject2 {
  static constexpr IID kIid = MakeGuid("3AF24292-0C96-11CE-A0CF-00AA00600AB8");
  virtual HRESULT GetRect(DWORD aspect, LPRECTL rect) = 0;
  virtual HRESULT GetViewStatus(DWORD* status) = 0;
  // Writes a HITRESULT to hitResult. closeHint is a distance in HIMETRIC, while bounds and
  // location are in pixels, so convert it before comparing.
  virtual HRESULT QueryHitPoint(DWORD aspect, const RECT* bounds, POINT location,
                                LONG closeHint, DWORD* hitResult) = 0;
  virtual HRESULT QueryHitRect(DWORD aspect, const RECT* bounds, const RECT* location,
                               LONG closeHint, DWORD* hitResult) = 0;
  virtual HRESULT GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device,
                                   HDC targetDevice, DVEXTENTINFO* info, LPSIZEL size) = 0;

 protected:
  ~IViewObjectEx() = default;
};

struct IOleInPlaceObject : IOleWindow {
  static constexpr IID kIid = MakeGuid("00000113-0000-0000-C000-000000000046");
  // Ends the in-place session as a whole, including an active user interface; UIDeactivate gives
  // up only menus, toolbars and focus and leaves the control active in place.
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // position is the full rectangle and clip the visible limit; drawing belongs in their
  // intersection. Position 0,0,100,100 with clip 50,0,200,80 leaves 50,0,100,80.
  virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
  static constexpr IID kIid = MakeGuid("1C2056CC-5EF4-101B-8BC8-00AA003E3B29");
  // The container forwards messages here because a windowless control has no window procedure.
  // S_FALSE means not handled, and the container then applies its default processing.
  virtual HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
  virtual HRESULT GetDropTarget(IDropTarget** target) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

struct IOleInPlaceActiveObject : IOleWindow {
  static constexpr IID kIid = MakeGuid("00000117-0000-0000-C000-000000000046");
  // S_OK means that the key was consumed, S_FALSE that the caller should go on processing it.
  // Testing only for success would swallow unhandled keys.
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window,
                               BOOL frameWindow) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

struct IOleControl : IUnknown {
  static constexpr IID kIid = MakeGuid("B196B288-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT OnMnemonic(MSG* msg) = 0;
  // DISPID_UNKNOWN means that more than one ambient property may have changed, so the control
  // reads again those it uses.
  virtual HRESULT OnAmbientPropertyChange(DISPID member) = 0;
  // Calls nest: events resume when as many FALSE calls have arrived as TRUE ones, so keep a
  // counter, not a flag.
  virtual HRESULT FreezeEvents(BOOL freeze) = 0;

 protected:
  ~IOleControl() = default;
};

struct IPersist : IUnknown {
  static constexpr IID kIid = MakeGuid("0000010C-0000-0000-C000-000000000046");
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistStreamInit : IPersist {
  static constexpr IID kIid = MakeGuid("7FD52380-4E07-101B-AE2D-08002B2EC713");
  // S_OK means changed and S_FALSE unchanged, both success codes. The same holds for
  // IPersistStorage.
  virtual HRESULT IsDirty() = 0;
  // A new object gets either Load or InitNew, not both: Load restores saved state and InitNew sets
  // defaults.
  virtual HRESULT Load(IStream* stream) = 0;
  // clearDirty is FALSE when a copy is written elsewhere; the object must then stay dirty, or
  // later changes to the original would seem saved.
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

struct IPersistStorage : IPersist {
  static constexpr IID kIid = MakeGuid("0000010A-0000-0000-C000-000000000046");
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  // After Save the object must not write to its storage until SaveCompleted, which may also hand
  // it a new one. HandsOffStorage goes further: the object releases the storage and waits for
  // SaveCompleted to supply another.
  virtual HRESULT Save(IStorage* storage, BOOL sameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

struct ISpecifyPropertyPages : IUnknown {
  static constexpr IID kIid = MakeGuid("B196B28B-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

struct IQuickActivate : IUnknown {
  static constexpr IID kIid = MakeGuid("CF51ED10-62FE-11CF-BF86-00A0C9034836");
  // Does in one call what otherwise takes separate site, advise and status calls. Both structures
  // carry their size in cbSize, set by the caller. Loading or initialising the state follows
  // afterwards.
  virtual HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
  virtual HRESULT SetContentExtent(LPSIZEL size) = 0;
  virtual HRESULT GetContentExtent(LPSIZEL size) = 0;

 protected:
  ~IQuickActivate() = default;
};

struct IDataObject : IUnknown {
  static constexpr IID kIid = MakeGuid("0000010E-0000-0000-C000-000000000046");
  // The object allocates the medium and the caller frees it with ReleaseStgMedium. GetDataHere
  // reverses the roles: the caller supplies the medium and the object only fills it.
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  // With release TRUE ownership of the medium passes to the object when the call succeeds; with
  // FALSE the caller keeps it, and the object must copy what it wants to keep.
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                          DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** advises) = 0;

 protected:
  ~IDataObject() = default;
};

// These references name static members and so have to follow the full definitions of the
// interfaces, including those that come from the enumerator macro.
inline constexpr const IID& IID_ISequentialStream = ISequentialStream::kIid;
inline constexpr const IID& IID_IStream = IStream::kIid;
inline constexpr const IID& IID_IStorage = IStorage::kIid;
inline constexpr const IID& IID_IEnumOLEVERB = IEnumOLEVERB::kIid;
inline constexpr const IID& IID_IEnumFORMATETC = IEnumFORMATETC::kIid;
inline constexpr const IID& IID_IEnumSTATDATA = IEnumSTATDATA::kIid;
inline constexpr const IID& IID_IEnumSTATSTG = IEnumSTATSTG::kIid;
inline constexpr const IID& IID_IAdviseSink = IAdviseSink::kIid;
inline constexpr const IID& IID_IAdviseSinkEx = IAdviseSinkEx::kIid;
inline constexpr const IID& IID_IOleClientSite = IOleClientSite::kIid;
inline constexpr const IID& IID_IOleWindow = IOleWindow::kIid;
inline constexpr const IID& IID_IOleInPlaceUIWindow = IOleInPlaceUIWindow::kIid;
inline constexpr const IID& IID_IOleInPlaceFrame = IOleInPlaceFrame::kIid;
inline constexpr const IID& IID_IOleInPlaceSite = IOleInPlaceSite::kIid;
inline constexpr const IID& IID_IOleInPlaceSiteEx = IOleInPlaceSiteEx::kIid;
inline constexpr const IID& IID_IOleInPlaceSiteWindowless = IOleInPlaceSiteWindowless::kIid;
inline constexpr const IID& IID_IOleControlSite = IOleControlSite::kIid;
inline constexpr const IID& IID_IOleObject = IOleObject::kIid;
inline constexpr const IID& IID_IViewObject = IViewObject::kIid;
inline constexpr const IID& IID_IViewObject2 = IViewObject2::kIid;
inline constexpr const IID& IID_IViewObjectEx = IViewObjectEx::kIid;
inline constexpr const IID& IID_IOleInPlaceObject = IOleInPlaceObject::kIid;
inline constexpr const IID& IID_IOleInPlaceObjectWindowless = IOleInPlaceObjectWindowless::kIid;
inline constexpr const IID& IID_IOleInPlaceActiveObject = IOleInPlaceActiveObject::kIid;
inline constexpr const IID& IID_IOleControl = IOleControl::kIid;
inline constexpr const IID& IID_IPersist = IPersist::kIid;
inline constexpr const IID& IID_IPersistStreamInit = IPersistStreamInit::kIid;
inline constexpr const IID& IID_IPersistStorage = IPersistStorage::kIid;
inline constexpr const IID& IID_ISpecifyPropertyPages = ISpecifyPropertyPages::kIid;
inline constexpr const IID& IID_IQuickActivate = IQuickActivate::kIid;
inline constexpr const IID& IID_IDataObject = IDataObject::kIid;
