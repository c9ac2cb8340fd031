#pragma once
// The client side of the DDE Management Library, with the names, values and behaviour that
// DDE client code expects: instances, string handles, conversations and execute transactions
// (Unicode forms only). Servers are played in process through "platform/dde/ddeserver.h".
//
// Handles are tokens, never addresses: a stale or made-up handle is looked up, found missing
// and refused, as the real library refuses it.

#include <cstdint>

using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using ULONG_PTR = std::uintptr_t;
using WCHAR = char16_t;  // UTF-16 code unit
using LPCWSTR = const WCHAR*;

#define CALLBACK

struct HSZ__;
struct HCONV__;
struct HDDEDATA__;
using HSZ = HSZ__*;
using HCONV = HCONV__*;
using HDDEDATA = HDDEDATA__*;

using PFNCALLBACK = HDDEDATA (*)(UINT uType, UINT uFmt, HCONV hconv, HSZ hsz1, HSZ hsz2,
                                 HDDEDATA hdata, ULONG_PTR dwData1, ULONG_PTR dwData2);

// Conversation context; the stand-in's servers ignore it.
struct CONVCONTEXT {
  UINT cb;
  UINT wFlags;
  UINT wCountryID;
  int iCodePage;
  DWORD dwLangID;
  DWORD dwSecurity;
};
using PCONVCONTEXT = CONVCONTEXT*;

// DdeInitialize flags.
inline constexpr DWORD APPCMD_CLIENTONLY = 0x00000010;

// Code pages of string handles.
inline constexpr int CP_WINANSI = 1004;
inline constexpr int CP_WINUNICODE = 1200;

// Transaction types.
inline constexpr UINT XTYP_EXECUTE = 0x4050;
inline constexpr UINT XTYP_XACT_COMPLETE = 0x8080;
inline constexpr UINT XTYP_DISCONNECT = 0x80C2;

// Transaction status flags (low word of a transaction's result).
inline constexpr DWORD DDE_FACK = 0x8000;
inline constexpr DWORD DDE_FBUSY = 0x4000;
inline constexpr DWORD DDE_FNOTPROCESSED = 0x0000;

// A transaction time-out that makes the transaction asynchronous.
inline constexpr DWORD TIMEOUT_ASYNC = 0xFFFFFFFF;

// Error codes (DdeInitialize's result, DdeGetLastError).
inline constexpr UINT DMLERR_NO_ERROR = 0;
inline constexpr UINT DMLERR_ADVACKTIMEOUT = 0x4000;
inline constexpr UINT DMLERR_BUSY = 0x4001;
inline constexpr UINT DMLERR_DATAACKTIMEOUT = 0x4002;
inline constexpr UINT DMLERR_DLL_NOT_INITIALIZED = 0x4003;
inline constexpr UINT DMLERR_DLL_USAGE = 0x4004;
inline constexpr UINT DMLERR_EXECACKTIMEOUT = 0x4005;
inline constexpr UINT DMLERR_INVALIDPARAMETER = 0x4006;
inline constexpr UINT DMLERR_LOW_MEMORY = 0x4007;
inline constexpr UINT DMLERR_MEMORY_ERROR = 0x4008;
inline constexpr UINT DMLERR_NOTPROCESSED = 0x4009;
inline constexpr UINT DMLERR_NO_CONV_ESTABLISHED = 0x400a;
inline constexpr UINT DMLERR_POKEACKTIMEOUT = 0x400b;
inline constexpr UINT DMLERR_POSTMSG_FAILED = 0x400c;
inline constexpr UINT DMLERR_REENTRANCY = 0x400d;
inline constexpr UINT DMLERR_SERVER_DIED = 0x400e;
inline constexpr UINT DMLERR_SYS_ERROR = 0x400f;
inline constexpr UINT DMLERR_UNADVACKTIMEOUT = 0x4010;
inline constexpr UINT DMLERR_UNFOUND_QUEUE_ID = 0x4011;

// The longest text a string handle holds, in code units.
inline constexpr unsigned kDdeMaxStringLength = 255;

// Starts an instance (*pidInst 0) and stores its identifier; ulRes must be 0. Returns
// DMLERR_NO_ERROR or the reason for refusing.
UINT DdeInitializeW(LPDWORD pidInst, PFNCALLBACK pfnCallback, DWORD afCmd, DWORD ulRes);
// Ends the instance: its conversations end and its string handles are freed.
BOOL DdeUninitialize(DWORD idInst);
// The instance's last error, which the call resets to DMLERR_NO_ERROR.
UINT DdeGetLastError(DWORD idInst);

// A handle for psz (up to kDdeMaxStringLength units; only CP_WINUNICODE), 0 when refused or
// psz is empty. Names compare without regard to ASCII case, as DDE names do.
HSZ DdeCreateStringHandleW(DWORD idInst, LPCWSTR psz, int iCodePage);
BOOL DdeFreeStringHandle(DWORD idInst, HSZ hsz);

// Connects to the first server offering the service and topic; a 0 handle stands for any.
// 0 when no server answered (DMLERR_NO_CONV_ESTABLISHED).
HCONV DdeConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, PCONVCONTEXT pCC);
BOOL DdeDisconnect(HCONV hConv);

// Only XTYP_EXECUTE: pData's cbData bytes go to the server as they are. A synchronous
// transaction waits for the server's reply at most dwTimeout milliseconds and returns non-zero
// when the server acknowledged, otherwise 0 with the reason as the instance's last error;
// with TIMEOUT_ASYNC the command is delivered and the call returns non-zero at once.
HDDEDATA DdeClientTransaction(LPBYTE pData, DWORD cbData, HCONV hConv, HSZ hszItem, UINT wFmt,
                              UINT wType, DWORD dwTimeout, LPDWORD pdwResult);
