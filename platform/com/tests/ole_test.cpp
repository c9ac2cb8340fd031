// Streams over memory, storages kept in memory, recording device contexts and metafiles.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/ole.h"
#include "platform/com/runtime.h"

namespace {

using ATL::CComPtr;

// Checks a COM layer's in-memory streams and storages and its recording device contexts through
// their public calls. The stream tests write bytes, move the shared position and read the result
// back through one helper that rewinds first. The storage test builds one root and keeps reusing
// its elements, so its later steps depend on what earlier ones created or destroyed. The drawing
// test records calls on a context, replays a closed metafile into it and then uses both handles
// after their deletion. Many checks concern failures: the exact error code, and what is left in
// out parameters.
constexpr DWORD kElement = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Rewinds before reading, so the result does not depend on where the stream stood, and leaves the
// position after the bytes read. A single read of at most 64 bytes is made, so longer contents
// would come back cut off.
std::string readAll(IStream* stream) {
  LARGE_INTEGER zero{0};
  EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  std::string text(64, '\0');
  ULONG read = 0;
  EXPECT_EQ(stream->Read(text.data(), 64, &read), S_OK);
  // Read succeeds even when it delivers fewer bytes than asked, so the count alone tells how much
  // of the buffer is real.
  text.resize(read);
  return text;
}

TEST(MemoryStream, ReadsWhatWasWrittenAndStopsAtTheEnd) {
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("abcdef", 6, &written), S_OK);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(readAll(stream), "abcdef");

  // A read across the end gives what there is; at the end, nothing.
  LARGE_INTEGER back{-2};
  // Two back from the end of six bytes is 4, which leaves "ef" for a read that asks for eight.
  ULARGE_INTEGER at{};
  ASSERT_EQ(stream->Seek(back, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 4u);
  char buffer[8] = {};
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer, 8, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "ef");
  EXPECT_EQ(stream->Read(buffer, 8, &read), S_OK);
  EXPECT_EQ(read, 0u);

  // A clone shares the bytes and starts where its original is.
  CComPtr<IStream> clone;
  // The stream stands at 6 after the reads above, so the clone's "g" lands behind "abcdef" and the
  // original then sees seven bytes.
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  ASSERT_EQ(clone->Write("g", 1, nullptr), S_OK);
  EXPECT_EQ(readAll(stream), "abcdefg");

  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 7u);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.pwcsName, nullptr);

  // One before the start is a negative position, and 7 is none of the three seek origins; both
  // give the same error.
  LARGE_INTEGER before{-1};
  EXPECT_EQ(stream->Seek(before, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, 7, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Write(nullptr, 1, &written), STG_E_INVALIDPOINTER);
  CComPtr<IStream> none;
  // Any address serves here: the call takes only a null handle and refuses to wrap memory the
  // caller supplies.
  int memory = 0;
  EXPECT_EQ(CreateStreamOnHGlobal(&memory, TRUE, &none), E_INVALIDARG);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

// Positions near the top of the 63-bit range: a move past it and a write whose end would lie
// beyond what memory can hold fail with the documented errors and leave the stream as it was.
TEST(MemoryStream, PositionsAtTheTopOfTheRangeFailCleanly) {
  constexpr LONGLONG kTop = std::numeric_limits<LONGLONG>::max();
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(stream->Write("ab", 2, nullptr), S_OK);
  ULARGE_INTEGER at{};
  // Seeking far past the two bytes written is allowed and does not lengthen the stream.
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{kTop}, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at.QuadPart, static_cast<ULONGLONG>(kTop));

  // The move is added to the origin: kTop + 1 for the current position, 2 + kTop for the end. Both
  // exceed the signed 64-bit range, so the sum has to be checked before it is formed.
  struct Case {
    const char* what;
    LARGE_INTEGER move;
    DWORD origin;
  };
  const Case beyond[] = {
      {"one past the top from the current position", {1}, STREAM_SEEK_CUR},
      {"the top from the end", {kTop}, STREAM_SEEK_END},
  };
  for (const Case& c : beyond) {
    // Seeded with 7 to show that a failed Seek does not write the new position.
    ULARGE_INTEGER untouched{7};
    EXPECT_EQ(stream->Seek(c.move, c.origin, &untouched), STG_E_INVALIDFUNCTION) << c.what;
    EXPECT_EQ(untouched.QuadPart, 7u) << c.what;
  }

  // Unlike the position of a failed Seek, the count of a failed Write is set; 99 must become 0.
  ULONG written = 99;
  EXPECT_EQ(stream->Write("c", 1, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  // A move of zero from the current position only reports it, which shows that the failed calls
  // left it at kTop.
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, static_cast<ULONGLONG>(kTop));
  EXPECT_EQ(readAll(stream), "ab");
}

// CopyTo from the end of a stream (or of an empty one) copies nothing and succeeds.
TEST(MemoryStream, CopyingNothingSucceeds) {
  CComPtr<IStream> from, to;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &from), S_OK);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &to), S_OK);
  // Starting both counts at 5 proves that CopyTo writes the zeros even when there is nothing to
  // copy.
  ULARGE_INTEGER read{5}, written{5};
  EXPECT_EQ(from->CopyTo(to, ULARGE_INTEGER{10}, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 0u);
  EXPECT_EQ(written.QuadPart, 0u);

  ASSERT_EQ(from->Write("xy", 2, nullptr), S_OK);  // at its end now
  EXPECT_EQ(from->CopyTo(to, ULARGE_INTEGER{10}, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 0u);
  // After the rewind two bytes lie ahead, so a request for ten copies two and still succeeds.
  ASSERT_EQ(from->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(from->CopyTo(to, ULARGE_INTEGER{10}, &read, &written), S_OK);
  EXPECT_EQ(written.QuadPart, 2u);
  EXPECT_EQ(readAll(to), "xy");
}

TEST(MemoryStorage, NamedStreamsAndStoragesAsCompoundFilesKeepThem) {
  CComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &root),
            S_OK);
  {
    // The scope drops the only pointer to the stream, so the bytes read below must have been kept
    // by the storage.
    CComPtr<IStream> contents;
    ASSERT_EQ(root->CreateStream(u"Contents", kElement, 0, 0, &contents), S_OK);
    ASSERT_EQ(contents->Write("xyz", 3, nullptr), S_OK);
  }
  CComPtr<IStream> again;
  ASSERT_EQ(root->OpenStream(u"Contents", nullptr, kElement, 0, &again), S_OK);
  EXPECT_EQ(readAll(again), "xyz");
  STATSTG stat{};
  ASSERT_EQ(again->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"Contents");
  // Stat with STATFLAG_DEFAULT allocates the name and the caller frees it; the comparison above
  // has to come first.
  CoTaskMemFree(stat.pwcsName);

  CComPtr<IStorage> inner;
  ASSERT_EQ(root->CreateStorage(u"Inner", kElement, 0, 0, &inner), S_OK);
  CComPtr<IStorage> reopened;
  ASSERT_EQ(root->OpenStorage(u"Inner", nullptr, kElement, nullptr, 0, &reopened), S_OK);

  // Lambdas without captures convert to plain function pointers. Each one holds its own out
  // pointer, which is released on return.
  struct Case {
    const char* what;
    HRESULT (*call)(IStorage*);
    HRESULT expected;
  };
  const Case cases[] = {
      {"missing stream", [](IStorage* s) { CComPtr<IStream> p; return s->OpenStream(u"Nope", nullptr, kElement, 0, &p); }, STG_E_FILENOTFOUND},
      {"a storage opened as a stream", [](IStorage* s) { CComPtr<IStream> p; return s->OpenStream(u"Inner", nullptr, kElement, 0, &p); }, STG_E_FILENOTFOUND},
      {"a stream opened as a storage", [](IStorage* s) { CComPtr<IStorage> p; return s->OpenStorage(u"Contents", nullptr, kElement, nullptr, 0, &p); }, STG_E_FILENOTFOUND},
      {"existing name without STGM_CREATE", [](IStorage* s) { CComPtr<IStream> p; return s->CreateStream(u"Contents", kElement, 0, 0, &p); }, STG_E_FILEALREADYEXISTS},
      {"not exclusive", [](IStorage* s) { CComPtr<IStream> p; return s->CreateStream(u"Other", STGM_READWRITE, 0, 0, &p); }, STG_E_INVALIDFLAG},
      {"empty name", [](IStorage* s) { CComPtr<IStream> p; return s->CreateStream(u"", kElement, 0, 0, &p); }, STG_E_INVALIDNAME},
      {"name of 32 characters", [](IStorage* s) { CComPtr<IStream> p; return s->CreateStream(u"abcdefghijklmnopqrstuvwxyzabcdef", kElement, 0, 0, &p); }, STG_E_INVALIDNAME},
      {"null name", [](IStorage* s) { CComPtr<IStream> p; return s->OpenStream(nullptr, nullptr, kElement, 0, &p); }, STG_E_INVALIDPOINTER},
      {"null out pointer", [](IStorage* s) { return s->OpenStream(u"Contents", nullptr, kElement, 0, nullptr); }, STG_E_INVALIDPOINTER},
      {"destroy missing", [](IStorage* s) { return s->DestroyElement(u"Nope"); }, STG_E_FILENOTFOUND},
  };
  // The cases share the root and rely on "Contents" and "Inner" existing in it. All of them fail,
  // so their order does not matter.
  for (const Case& c : cases) EXPECT_EQ(c.call(root), c.expected) << c.what;

  // Replacing with STGM_CREATE starts the stream empty.
  CComPtr<IStream> replaced;
  ASSERT_EQ(root->CreateStream(u"Contents", kElement | STGM_CREATE, 0, 0, &replaced), S_OK);
  EXPECT_EQ(readAll(replaced), "");
  ASSERT_EQ(root->DestroyElement(u"Contents"), S_OK);
  CComPtr<IStream> gone;
  EXPECT_EQ(root->OpenStream(u"Contents", nullptr, kElement, 0, &gone), STG_E_FILENOTFOUND);

  // A read-only element refuses writes.
  CComPtr<IStream> readOnly;
  ASSERT_EQ(root->CreateStream(u"Ro", kElement, 0, 0, &readOnly), S_OK);
  // Empties the pointer before its address is passed again. The element was created writable, so
  // the refusal below comes from the mode of the second open.
  readOnly.Release();
  ASSERT_EQ(root->OpenStream(u"Ro", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &readOnly), S_OK);
  EXPECT_EQ(readOnly->Write("a", 1, nullptr), STG_E_ACCESSDENIED);

  CComPtr<IStorage> named;
  EXPECT_EQ(StgCreateDocfile(u"file", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &named),
            STG_E_INVALIDNAME);
}

TEST(RecordingDC, RecordsRectanglesAlignmentAndTextAndReplaysMetafiles) {
  HDC dc = comlayer::CreateRecordingDC();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(Rectangle(dc, 1, 2, 3, 4), TRUE);
  // The return value is the previous alignment, here the default of a new context.
  EXPECT_EQ(SetTextAlign(dc, TA_CENTER | TA_BASELINE), TA_LEFT | TA_TOP);
  EXPECT_EQ(TextOutA(dc, 5, 6, "caption", 7), TRUE);
  EXPECT_EQ(GetTextAlign(dc), TA_CENTER | TA_BASELINE);
  const auto calls = comlayer::RecordedCalls(dc);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, comlayer::DrawCall::kRectangle);
  EXPECT_EQ((std::vector<int>{calls[0].rect.left, calls[0].rect.top, calls[0].rect.right,
                              calls[0].rect.bottom}),
            (std::vector<int>{1, 2, 3, 4}));
  // TA_CENTER is 6 and TA_BASELINE is 24, together 30. The text call that follows carries the same
  // value, because it records the alignment in force when it was made.
  EXPECT_EQ(calls[1].align, 30u);
  EXPECT_EQ(calls[2].text, "caption");
  EXPECT_EQ(calls[2].align, 30u);
  EXPECT_EQ(calls[2].at.x, 5);
  EXPECT_EQ(calls[2].at.y, 6);

  HDC recorder = CreateMetaFileA(nullptr);
  ASSERT_NE(recorder, nullptr);
  EXPECT_EQ(CreateMetaFileA("file.wmf"), nullptr);
  // A length of -1 takes the text up to its terminating zero.
  TextOutA(recorder, 0, 0, "meta", -1);
  // Closing ends the recording context and yields a separate metafile handle, which has to be
  // deleted on its own.
  HMETAFILE metafile = CloseMetaFile(recorder);
  ASSERT_NE(metafile, nullptr);
  EXPECT_EQ(TextOutA(recorder, 0, 0, "late", -1), FALSE);  // the context is gone
  ASSERT_EQ(PlayMetaFile(dc, metafile), TRUE);
  // Replay appends the metafile's calls to those already recorded, so its text is the last one.
  EXPECT_EQ(comlayer::RecordedCalls(dc).back().text, "meta");
  EXPECT_EQ(DeleteMetaFile(metafile), TRUE);
  EXPECT_EQ(DeleteMetaFile(metafile), FALSE);
  EXPECT_EQ(DeleteDC(dc), TRUE);
  EXPECT_EQ(Rectangle(dc, 0, 0, 1, 1), FALSE);
  EXPECT_EQ(SetTextAlign(nullptr, TA_CENTER), GDI_ERROR);
}

}  // namespace
