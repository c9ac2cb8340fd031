// Recording device contexts and in-memory metafiles.

#include "platform/com/gdi.h"

#include <cstring>
#include <mutex>
#include <set>

// Drawing on a context paints nothing: each call is appended here in order. The alignment is kept
// beside the list because SetTextAlign must return the previous value and text records need the
// current one.
struct HDC__ {
  std::vector<comlayer::DrawCall> calls;
  UINT align = TA_LEFT | TA_TOP;
};
struct HMETAFILE__ {
  std::vector<comlayer::DrawCall> calls;
};

namespace {

// Handles are checked against the live ones, so that a stale or foreign handle fails instead
// of being written through.
std::mutex g_mutex;
// Holds contexts and metafiles together. Use it only with g_mutex held; the lock covers this set,
// not the records behind a handle.
std::set<const void*>& live() {
  static std::set<const void*> handles;
  return handles;
}

bool isLive(const void* handle) {
  std::lock_guard lock(g_mutex);
  return handle != nullptr && live().count(handle) != 0;
}

template <class H>
H adopt(H handle) {
  std::lock_guard lock(g_mutex);
  live().insert(handle);
  return handle;
}

// Lookup and removal happen under one lock, so of two attempts to delete a handle only one gets
// true and goes on to free it.
bool forget(const void* handle) {
  std::lock_guard lock(g_mutex);
  return handle != nullptr && live().erase(handle) != 0;
}

}  // namespace

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  if (!isLive(dc)) return FALSE;
  comlayer::DrawCall call;
  call.kind = comlayer::DrawCall::kRectangle;
  call.rect = RECT{left, top, right, bottom};
  dc->calls.push_back(std::move(call));
  return TRUE;
}

UINT SetTextAlign(HDC dc, UINT align) {
  if (!isLive(dc)) return GDI_ERROR;
  comlayer::DrawCall call;
  call.kind = comlayer::DrawCall::kTextAlign;
  call.align = align;
  // The change is recorded as well as applied, so that playing the calls back repeats it on the
  // target.
  dc->calls.push_back(std::move(call));
  const UINT previous = dc->align;
  dc->align = align;
  return previous;
}

UINT GetTextAlign(HDC dc) { return isLive(dc) ? dc->align : GDI_ERROR; }

BOOL TextOutA(HDC dc, int x, int y, const char* text, int count) {
  if (!isLive(dc) || (text == nullptr && count != 0)) return FALSE;
  comlayer::DrawCall call;
  call.kind = comlayer::DrawCall::kText;
  // Text is stamped with the alignment in force, so a reader of the recording need not work it out
  // from earlier calls.
  call.align = dc->align;
  call.at = POINT{x, y};
  if (text != nullptr) {
    // A negative count means NUL-terminated text. The bytes are copied, so the caller may reuse
    // the buffer.
    call.text.assign(text, count < 0 ? std::strlen(text) : static_cast<std::size_t>(count));
  }
  dc->calls.push_back(std::move(call));
  return TRUE;
}

BOOL DeleteDC(HDC dc) {
  if (!forget(dc)) return FALSE;
  delete dc;
  return TRUE;
}

// Metafiles exist in memory only, so asking for a file name gives null.
HDC CreateMetaFileA(const char* fileName) {
  if (fileName != nullptr) return nullptr;
  return comlayer::CreateRecordingDC();
}

// Uses up the context: its calls move into the metafile and its handle goes dead, so DeleteDC on
// it afterwards returns FALSE. The caller ends the metafile with DeleteMetaFile.
HMETAFILE CloseMetaFile(HDC dc) {
  if (!forget(dc)) return nullptr;
  auto* metafile = new HMETAFILE__{std::move(dc->calls)};
  delete dc;
  return adopt(metafile);
}

// Replays through the public functions, so the target records each call afresh. An alignment set
// by the metafile stays on the target afterwards, and text recorded before any SetTextAlign takes
// the target's own alignment.
BOOL PlayMetaFile(HDC dc, HMETAFILE metafile) {
  if (!isLive(dc) || !isLive(metafile)) return FALSE;
  for (const comlayer::DrawCall& call : metafile->calls) {
    switch (call.kind) {
      case comlayer::DrawCall::kRectangle:
        Rectangle(dc, call.rect.left, call.rect.top, call.rect.right, call.rect.bottom);
        break;
      case comlayer::DrawCall::kTextAlign:
        SetTextAlign(dc, call.align);
        break;
      case comlayer::DrawCall::kText:
        // The size is passed explicitly, so text with embedded NULs is replayed whole.
        TextOutA(dc, call.at.x, call.at.y, call.text.data(), static_cast<int>(call.text.size()));
        break;
    }
  }
  return TRUE;
}

BOOL DeleteMetaFile(HMETAFILE metafile) {
  if (!forget(metafile)) return FALSE;
  delete metafile;
  return TRUE;
}

namespace comlayer {

// The caller ends the context with DeleteDC or CloseMetaFile.
HDC CreateRecordingDC() { return adopt(new HDC__); }

// Returns a snapshot that later drawing does not change. A dead handle gives an empty list, the
// same as a context with no calls yet.
std::vector<DrawCall> RecordedCalls(HDC dc) { return isLive(dc) ? dc->calls : std::vector<DrawCall>{}; }

std::vector<DrawCall> MetaFileCalls(HMETAFILE metafile) {
  return isLive(metafile) ? metafile->calls : std::vector<DrawCall>{};
}

}  // namespace comlayer
