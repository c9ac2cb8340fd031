// Records, frame indexes and footers: codecs in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "filedb/fileFormat.h"
#include "filedb/mfr.h"
#include "mtTestSupport.h"

namespace {

using fdbtest::Layout;
using fdbtest::makeRecord;

// Four string fields are present without configuration and two of them count for the footer, so
// configured fields add to both counts: 12 configured give 16 in a record and 14 in a footer.
mtParams paramsOf(std::uint32_t mpf, std::uint32_t configuredStrings, std::uint32_t numerics) {
  return mtParams{mpf, 4 + configuredStrings, 2 + configuredStrings, numerics};
}

// Lets a stream be freed on each way out of a test, including the early return that a failed
// ASSERT makes.
struct StreamDeleter {
  void operator()(KOSByteStream* s) const { byteStream_destroy(s); }
};
using Stream = std::unique_ptr<KOSByteStream, StreamDeleter>;
using fdbtest::Mfr;

// Expected sizes are 140 fixed bytes, 18 for each numeric field (a nine-byte minimum and a
// nine-byte maximum) and 1256 for each footer string. For 3 configured strings and 5 numerics that
// is 140 + 90 + 6280 = 6510.
TEST(FooterSize, FormulaMatchesTheEncodedFooter) {
  struct Case {
    std::uint32_t configuredStrings, numerics, expected;
  } cases[] = {
      {0, 0, 2652},                       // default layout
      {0, 16, 140 + 18 * 16 + 1256 * 2},  // every numeric field
      {12, 0, 140 + 1256 * 14},           // every string field
      {3, 5, 140 + 18 * 5 + 1256 * 5},
  };
  for (const Case& c : cases) {
    const mtParams p = paramsOf(3, c.configuredStrings, c.numerics);
    EXPECT_EQ(mfrX_footerSize(&p), c.expected);
    Mfr frame(mfr_create(nullptr, &p));
    ASSERT_TRUE(frame);
    frame->footerSize = mfrX_footerSize(&p);
    // Starts far below the smallest footer, 2652 bytes, so the write also has to grow the stream.
    Stream s(byteStream_create(64));
    ASSERT_EQ(mfr_writeFooter(frame.get(), s.get()), FDB_OK);
    EXPECT_EQ(byteStream_getDataLength(s.get()), c.expected) << c.configuredStrings << "/" << c.numerics;
  }
}

// The 55 bytes are 35 of fixed fields, leading length included, then four empty strings of 4 bytes
// each for their lengths, then the 4-byte trailing length at offset 51. With a numeric count of 0
// the numerics pointer may be null.
TEST(Record, MinimalRecordIs55BytesWithItsLengthAtBothEnds) {
  mtRecordHeader h{};
  mtStringField strings[4] = {};
  Stream s(byteStream_create(16));
  ASSERT_EQ(mfr_writeRecord(&h, strings, 4, nullptr, 0, s.get()), FDB_OK);
  ASSERT_EQ(byteStream_getDataLength(s.get()), 55u);
  std::uint32_t first, last;
  // The lengths are copied out rather than read through a cast pointer, since offset 51 is not
  // aligned for a 32-bit integer.
  std::memcpy(&first, byteStream_getBuffer(s.get()), 4);
  std::memcpy(&last, byteStream_getBuffer(s.get()) + 51, 4);
  EXPECT_EQ(first, 55u);
  EXPECT_EQ(last, 55u);
}

// Round trips of the synthetic records over layouts with and without configured and numeric
// fields: forward, then backward from the end.
TEST(Record, RoundTripsForwardAndBackward) {
  const Layout layouts[] = {
      {3, {}, {}},
      {3, {"Account", "Symbol"}, {}},
      {3, {"A"}, {"Price", "Qty", "Px2"}},
  };
  for (const Layout& layout : layouts) {
    Stream s(byteStream_create(16));
    std::vector<fdbtest::OwnedRecord> written;
    for (std::uint32_t i = 1; i <= 12; ++i) {
      written.push_back(makeRecord(i, layout));
      // Taken after the push_back and used before the next one: the entries hold pointers to
      // string data, and growth of the vector may move the records.
      const auto fields = written.back().fields();
      ASSERT_EQ(mfr_writeRecord(&written.back().header, fields.data(), layout.stringFields(),
                                written.back().numerics.data(), layout.numericFields(), s.get()),
                FDB_OK);
    }
    // An ASSERT in here leaves only the lambda, not the test. It still keeps memcmp from running
    // over a field whose length came back wrong, while the calling loop goes on to the next
    // record.
    auto check = [&](const mtRecordHeader& h, const mtStringField* strings,
                     const mtNumericField* numerics, const fdbtest::OwnedRecord& expected) {
      EXPECT_EQ(h.uniformId, expected.header.uniformId);
      EXPECT_EQ(h.msgSeqNum, expected.header.msgSeqNum);
      EXPECT_EQ(h.prevSeqNum, expected.header.prevSeqNum);
      EXPECT_EQ(h.connectionMsgId, expected.header.connectionMsgId);
      EXPECT_EQ(h.timestamp, expected.header.timestamp);
      EXPECT_STREQ(h.msgType, expected.header.msgType);
      EXPECT_EQ(h.isPossDupFlag, expected.header.isPossDupFlag);
      EXPECT_EQ(h.isOutOfSequence, expected.header.isOutOfSequence);
      const auto fields = expected.fields();
      for (std::uint32_t k = 0; k < layout.stringFields(); ++k) {
        ASSERT_EQ(strings[k].length, fields[k].length);
        // An empty field may have a null data pointer, which memcmp must not be given even for
        // zero bytes.
        if (fields[k].length) {
          EXPECT_EQ(0, std::memcmp(strings[k].data, fields[k].data, fields[k].length));
        }
      }
      for (std::uint32_t k = 0; k < layout.numericFields(); ++k) {
        EXPECT_EQ(numerics[k].type, expected.numerics[k].type);
        // Type 0 is a null field. A record stores just its type byte, so there is no value to
        // compare.
        if (numerics[k].type) {
          EXPECT_EQ(numerics[k].value.l, expected.numerics[k].value.l);
        }
      }
    };
    // One set of buffers, sized for the largest layout, serves both directions. A read that failed
    // to overwrite a field would leave the previous record's value there and show up as a
    // mismatch.
    mtRecordHeader h;
    mtStringField strings[kMaxStringFields];
    mtNumericField numerics[kMaxNumericFields];
    for (const auto& expected : written) {
      ASSERT_EQ(mfr_readRecord(&h, strings, layout.stringFields(), numerics, layout.numericFields(), s.get()), FDB_OK);
      check(h, strings, numerics, expected);
    }
    // Backward reading finds a record by its trailing length, so the offset has to stand just past
    // the last record, at the end of the data.
    byteStream_resetRead(s.get(), BYTE_STREAM_FORWARD, byteStream_getDataLength(s.get()));
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      ASSERT_EQ(mfr_readRecordBackward(&h, strings, layout.stringFields(), numerics, layout.numericFields(), s.get()), FDB_OK);
      check(h, strings, numerics, *it);
    }
    // Twelve backward steps must consume exactly the bytes written; any other offset means a step
    // was of the wrong size.
    EXPECT_EQ(byteStream_getReadOffset(s.get()), 0u);
  }
}

// A record is copied into the stream in one piece when the room for it is at hand, and
// written field by field (the stream growing) when it is not: both give the same bytes, also
// for a string field whose data is NULL with a length and a numeric type outside 0..2.
TEST(Record, WholeAndFieldByFieldWritesGiveTheSameBytes) {
  const Layout layout{3, {"A"}, {"Price", "Qty", "Px2"}};
  for (std::uint32_t i = 1; i <= 6; ++i) {
    fdbtest::OwnedRecord r = makeRecord(i, layout);
    auto fields = r.fields();
    // Records 5 and 6 carry the odd input: a length of 9 with no data behind it, and a type that
    // is none of the known ones.
    if (i == 5) fields[2] = {nullptr, 9};
    if (i == 6) r.numerics[1].type = 7;
    Stream roomy(byteStream_create(4096));
    Stream tight(byteStream_create(1));
    for (KOSByteStream* s : {roomy.get(), tight.get()}) {
      // This byte uses up the one-byte capacity of the tight stream, so its record starts with no
      // room left. It also puts the record at offset 1, which is why the length is read from there
      // below.
      byteStream_writeU8(s, 0xAB);  // records land after data already in the stream
      ASSERT_EQ(mfr_writeRecord(&r.header, fields.data(), layout.stringFields(), r.numerics.data(),
                                layout.numericFields(), s),
                FDB_OK);
    }
    const std::string whole(reinterpret_cast<const char*>(byteStream_getBuffer(roomy.get())),
                            byteStream_getDataLength(roomy.get()));
    const std::string byField(reinterpret_cast<const char*>(byteStream_getBuffer(tight.get())),
                              byteStream_getDataLength(tight.get()));
    EXPECT_EQ(whole, byField) << "record " << i;
    std::uint32_t msgLen = 0;
    std::memcpy(&msgLen, whole.data() + 1, 4);
    // The stored length covers the record alone, without the leading byte, and must stay true for
    // the odd records 5 and 6 as well.
    EXPECT_EQ(msgLen + 1, whole.size()) << "record " << i;
  }
}

// A damaged record (lengths differ, unknown numeric type) is 18; an incomplete one is 22.
TEST(Record, DamagedAndIncompleteRecordsAreTold) {
  const Layout layout{3, {}, {"Px"}};
  fdbtest::OwnedRecord r = makeRecord(1, layout);
  const auto fields = r.fields();
  Stream s(byteStream_create(16));
  ASSERT_EQ(mfr_writeRecord(&r.header, fields.data(), 4, r.numerics.data(), 1, s.get()), FDB_OK);
  const std::vector<unsigned char> good(byteStream_getBuffer(s.get()),
                                        byteStream_getBuffer(s.get()) + byteStream_getDataLength(s.get()));
  // Offset 35 is where the fixed fields end and the type byte of the single numeric field stands;
  // the strings follow it and the trailing length takes the last 4 bytes. Cutting 6 bytes
  // therefore removes that length and 2 bytes of string data.
  struct Case {
    const char* what;
    std::size_t keep;      // bytes kept
    std::size_t damageAt;  // byte to change (npos: none)
    fdbErrorCode expected;
  } cases[] = {
      {"whole", good.size(), std::string::npos, FDB_OK},
      {"trailing length changed", good.size(), good.size() - 4, FDB_CONSISTENCY_ERROR},
      {"numeric type 3", good.size(), 35, FDB_CONSISTENCY_ERROR},
      {"cut after the fixed fields", 35, std::string::npos, FDB_NO_DATA},
      {"cut inside the last string", good.size() - 6, std::string::npos, FDB_NO_DATA},
      {"cut before the trailing length", good.size() - 4, std::string::npos, FDB_NO_DATA},
      {"only the leading length", 4, std::string::npos, FDB_NO_DATA},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes(good.begin(), good.begin() + static_cast<long>(c.keep));
    // 3 is the first value past the known types 0..2. For the trailing length, adding 1 to one
    // byte is enough to make it differ from the leading one.
    if (c.damageAt != std::string::npos) bytes[c.damageAt] = c.damageAt == 35 ? 3 : bytes[c.damageAt] + 1;
    KOSByteStream in;
    byteStream_init(&in, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The bytes are already in place, so the write position is moved past them to make them count
    // as data to be read.
    byteStream_resetWrite(&in, bytes.size());
    mtRecordHeader h;
    mtStringField strings[4];
    mtNumericField numerics[1];
    EXPECT_EQ(mfr_readRecord(&h, strings, 4, numerics, 1, &in), c.expected) << c.what;
  }
}

TEST(Record, NumericFieldTakesOneByteInRecordsAndNineInFooters) {
  mtNumericField null{};
  Stream s(byteStream_create(16));
  mtNumericField_write(s.get(), &null, 0);
  EXPECT_EQ(byteStream_getDataLength(s.get()), 1u);
  // In a footer a null field still takes its type byte and 8 value bytes. That fixed width lets
  // the footer size follow from the field counts alone; the total here is 1 + 9 = 10.
  mtNumericField_write(s.get(), &null, 1);
  EXPECT_EQ(byteStream_getDataLength(s.get()), 10u);
}

TEST(FrameIndex, MinMaxPerClassAndEmptyClasses) {
  const Layout layout{10, {}, {"Px", "Qty"}};
  const mtParams p = paramsOf(10, 0, 2);
  Mfr frame(mfr_create(nullptr, &p));
  ASSERT_TRUE(frame);
  for (std::uint32_t i = 1; i <= 6; ++i) {
    auto r = makeRecord(i, layout);
    const auto fields = r.fields();
    frameIndex_add(frame.get(), &r.header, fields.data(), r.numerics.data(), 100);
  }
  EXPECT_EQ(frame->recordCount, 6u);
  EXPECT_EQ(frame->dataLength, 600);
  EXPECT_EQ(frame->min.seqNum, 1);
  EXPECT_EQ(frame->max.seqNum, 6);
  EXPECT_EQ(frame->min.uniformId, 2u);
  EXPECT_EQ(frame->max.uniformId, 12u);
  EXPECT_EQ(frame->min.connMsgId[APP_TO], 1);
  EXPECT_EQ(frame->max.connMsgId[APP_TO], 6);
  // Record 5 is the only one of this class, so both bounds are its id, and the APP_TO maximum
  // above stays 6 instead of being raised by it.
  EXPECT_EQ(frame->min.connMsgId[ADMIN_TO], 0x3FFFFFFF + 5);
  EXPECT_EQ(frame->max.connMsgId[ADMIN_TO], 0x3FFFFFFF + 5);
  EXPECT_EQ(frame->min.connMsgId[APP_FROM], 0);  // no record: the empty pair 0 > -1
  EXPECT_EQ(frame->max.connMsgId[APP_FROM], -1);
  // Px (long, null for i = 5): values i - 7; Qty (double, null for i = 4): i / 4.
  EXPECT_EQ(frame->min.numerics[0].type, MT_NUMERIC_LONG);
  // Null fields must not enter the bounds: counted as 0, the null Px of record 5 would make the
  // maximum 0 instead of -1, and the null Qty of record 4 would make the minimum 0 instead of
  // 0.25.
  EXPECT_EQ(frame->min.numerics[0].value.l, -6);
  EXPECT_EQ(frame->max.numerics[0].value.l, -1);
  EXPECT_DOUBLE_EQ(frame->min.numerics[1].value.d, 0.25);
  EXPECT_DOUBLE_EQ(frame->max.numerics[1].value.d, 1.5);
  // A result of 0 means the frame cannot be ruled out for this value, while -1 rules it out.
  EXPECT_EQ(mfr_compareStr(frame.get(), "CL3", 0), 0);
  EXPECT_EQ(mfr_compareStr(frame.get(), "EX3", 1), -1);  // i = 3 has a null ExecID
  EXPECT_EQ(mfr_compareStr(frame.get(), "anything", 3), 0);  // the wire message: no filter
}

TEST(FooterComparisons, RangesAgainstTheFooter) {
  const Layout layout{10, {}, {"Px"}};
  const mtParams p = paramsOf(10, 0, 1);
  Mfr frame(mfr_create(nullptr, &p));
  for (std::uint32_t i = 1; i <= 4; ++i) {  // seq 1..4, uniform 2..8, APP_TO ids 1..4
    auto r = makeRecord(i, layout);
    const auto fields = r.fields();
    frameIndex_add(frame.get(), &r.header, fields.data(), r.numerics.data(), 80);
  }
  // Puts the same two numbers in each compared header field, so the field argument alone decides
  // which footer bounds they are held against.
  auto range = [&](std::int32_t lo, std::int32_t hi, int field) {
    mtRecordHeader low{}, high{};
    low.msgSeqNum = lo;
    high.msgSeqNum = hi;
    low.uniformId = static_cast<std::uint32_t>(lo);
    high.uniformId = static_cast<std::uint32_t>(hi);
    low.connectionMsgId = lo;
    high.connectionMsgId = hi;
    low.timestamp = lo;
    high.timestamp = hi;
    return mfr_compareRange(frame.get(), &low, &high, field);
  };
  // 1 means the range lies above the frame's values, -1 below them and 0 that they may overlap.
  // Ends are inclusive: 4..9 meets a maximum of 4. MFR_NO_MATCH is for connection ids that give no
  // usable direction, and an unknown field such as 99 yields 0, so it excludes nothing.
  struct Case {
    std::int32_t lo, hi;
    int field, expected;
  } cases[] = {
      {5, 9, MFR_FIELD_SEQNUM, 1},       {0, 0, MFR_FIELD_SEQNUM, -1},
      {4, 9, MFR_FIELD_SEQNUM, 0},       {9, 20, MFR_FIELD_UNIFORM_ID, 1},
      {8, 20, MFR_FIELD_UNIFORM_ID, 0},  {0, 0, MFR_FIELD_TIMESTAMP, 0},
      {2, 3, MFR_FIELD_CONN_MSG_ID, 0},  {5, 9, MFR_FIELD_CONN_MSG_ID, 1},
      {1, 0x3FFFFFFF, MFR_FIELD_CONN_MSG_ID, MFR_NO_MATCH},  // different classes
      {0x1FFFFFFF, 0x20000000, MFR_FIELD_CONN_MSG_ID, MFR_NO_MATCH},  // class absent
      {-5, -1, MFR_FIELD_CONN_MSG_ID, MFR_NO_MATCH},                  // no class
      {1, 2, 99, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range(c.lo, c.hi, c.field), c.expected) << c.lo << ".." << c.hi << " field " << c.field;
  }
  // Numeric index 0 is Px (long values i - 7: -6..-3 for records 1..4);
  // 1 + 0 is the uniform id, 1 + 1 MsgSeqNum, 1 + 3 the connection id, 1 + 4 the time.
  EXPECT_EQ(mfr_compareNumericIndexLong(frame.get(), -3, 100, 0), 0);
  EXPECT_EQ(mfr_compareNumericIndexLong(frame.get(), 0, 100, 0), 1);
  EXPECT_EQ(mfr_compareNumericIndexDouble(frame.get(), -100, -10, 0), -1);
  EXPECT_EQ(mfr_compareNumericIndexLong(frame.get(), 9, 10, 1), 1);
  EXPECT_EQ(mfr_compareNumericIndexLong(frame.get(), 4, 4, 2), 0);
  // Through the numeric index, a connection id range above the ids 1..4 gives MFR_NO_MATCH,
  // whereas mfr_compareRange answers 1 for 5..9.
  EXPECT_EQ(mfr_compareNumericIndexLong(frame.get(), 100, 200, 4), MFR_NO_MATCH);
  EXPECT_EQ(mfr_compareNumericIndexLong(frame.get(), 0, 0, 3), 0);   // PrevSeqNum: no bounds
  EXPECT_EQ(mfr_compareNumericIndexLong(frame.get(), 0, 0, 8), 0);   // out of range: 0
  EXPECT_EQ(mfr_compareNumericIndexDouble(frame.get(), NAN, NAN, 1), 0);  // NaN overlaps

  // Double bounds of a footer compared as 64-bit integers: beyond the int64 range they
  // saturate, NaN overlaps (footer bytes come from a file and can hold anything).
  struct Bounds {
    double min, max;
    std::int64_t low, high;
    int expected;
  } doubles[] = {
      {1e300, 1e300, 0, 100, -1},       {-1e300, -1e300, 0, 100, 1},
      {-1e300, 1e300, 0, 100, 0},       {1e300, 1e300, INT64_MAX, INT64_MAX, 0},
      {2.9, 7.5, 7, 9, 0},              {2.9, 7.5, 8, 9, 1},
      {NAN, NAN, 0, 100, 0},            {NAN, 1.0, 5, 6, 0},
  };
  for (const Bounds& b : doubles) {
    // Overwrites the long bounds that the records gave Px, type included, since the type selects
    // how the value is read. The earlier Px checks therefore have to come before this loop.
    frame->min.numerics[0].type = frame->max.numerics[0].type = MT_NUMERIC_DOUBLE;
    frame->min.numerics[0].value.d = b.min;
    frame->max.numerics[0].value.d = b.max;
    EXPECT_EQ(mfr_compareNumericIndexLong(frame.get(), b.low, b.high, 0), b.expected)
        << b.min << ".." << b.max << " against " << b.low << ".." << b.high;
  }
}

}  // namespace
