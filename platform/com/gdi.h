#pragma once
// Device contexts: what a control's drawing is given. A device context here draws nowhere; it
// records every drawing call in order (rectangles, the text alignment and text at its
// coordinates), so that whoever made it can read back what was drawn. A metafile is such a
// record closed for replay into another device context.

#include <string>
#include <vector>

#include "platform/com/comtypes.h"
#include "platform/winsession/winsession.h"

struct HDC__;
struct HMETAFILE__;
using HDC = HDC__*;
using HMETAFILE = HMETAFILE__*;

// Text alignment flags (TA_LEFT, TA_TOP and TA_NOUPDATECP are 0).
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

// Drawing on a null or deleted handle fails (FALSE, GDI_ERROR) and records nothing.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// Returns the previous alignment (TA_LEFT | TA_TOP on a new context).
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
// count characters of text in the process's narrow encoding (-1: up to the NUL).
BOOL TextOutA(HDC dc, int x, int y, const char* text, int count);
BOOL DeleteDC(HDC dc);

// A metafile device context (the file name must be null: metafiles are kept in memory);
// CloseMetaFile ends the recording and hands it over (the context is gone then).
HDC CreateMetaFileA(const char* fileName);
HMETAFILE CloseMetaFile(HDC dc);
// Replays the metafile's calls into dc, in order.
BOOL PlayMetaFile(HDC dc, HMETAFILE metafile);
BOOL DeleteMetaFile(HMETAFILE metafile);

namespace comlayer {

struct DrawCall {
  enum Kind { kRectangle, kTextAlign, kText };
  Kind kind = kRectangle;
  RECT rect{};         // kRectangle
  UINT align = 0;      // kTextAlign: the new alignment; kText: the alignment in force
  POINT at{};          // kText
  std::string text;    // kText
};

// A new recording device context; free it with DeleteDC.
HDC CreateRecordingDC();
// What has been drawn on a recording or metafile context so far (empty for a null handle).
std::vector<DrawCall> RecordedCalls(HDC dc);
std::vector<DrawCall> MetaFileCalls(HMETAFILE metafile);

}  // namespace comlayer
