// MBIM framing: the splitter over a byte stream, fragments, information buffers and
// their strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mbim_builders.h"
#include "wwanproto/mbim_message.h"

using namespace hx::wwan::mbim;
using mbimtest::Bytes;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every message the splitter gives for `stream` fed in pieces of `piece` bytes
// (0: all at once), as "type/transaction/body size".
std::vector<std::string> split(const Bytes &stream, size_t piece = 0) {
    MessageSplitter splitter;
    std::vector<std::string> out;
    auto drain = [&] {
        while (auto m = splitter.next())
            out.push_back(std::to_string(m->type & 0xff) + "/" + std::to_string(m->transaction) + "/" +
                          std::to_string(m->body.size()));
    };
    if (piece == 0) piece = stream.size();
    for (size_t at = 0; at < stream.size(); at += piece) {
        splitter.feed(std::span<const uint8_t>(stream).subspan(at, std::min(piece, stream.size() - at)));
        drain();
    }
    return out;
}

}  // namespace

TEST(MbimSplitter, SplitsByLengthAndResynchronisesPastGarbage) {
    const Bytes open = mbimtest::statusMessage(kOpenDone, 1, 0);
    const Bytes done = mbimtest::commandDone(2, kBasicConnect, 1, 0, Bytes(10, 0xAA));
    const Bytes indication = mbimtest::commandDone(0, kBasicConnect, 11, 0, Bytes(8, 1), 1, kIndicateStatus);
    struct Row {
        const char *name;
        Bytes stream;
        std::vector<std::string> want;
    };
    const std::vector<Row> rows = {
        {"two messages", cat({open, done}), {"1/1/4", "3/2/46"}},
        {"text before", cat({Bytes{'A', 'T', '\r', '\n', 'O', 'K'}, open}), {"1/1/4"}},
        {"an indication between", cat({open, indication, done}), {"1/1/4", "7/0/40", "3/2/46"}},
        // A known type with a length below its least, then one past any bound.
        {"bad lengths", cat({Bytes{0x01, 0, 0, 0x80, 4, 0, 0, 0}, Bytes{0x03, 0, 0, 0x80, 0xff, 0xff, 0xff, 0x7f}, done}),
         {"3/2/46"}},
        // A fragment header naming fragment 3 of 2.
        {"bad fragment header",
         cat({Bytes{0x03, 0, 0, 0x80, 20, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, open}), {"1/1/4"}},
        {"a message cut short stays", cat({open, Bytes(done.begin(), done.end() - 1)}), {"1/1/4"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(split(row.stream), row.want);
        for (size_t piece = 1; piece < row.stream.size(); ++piece) ASSERT_EQ(split(row.stream, piece), row.want) << piece;
    }
}

TEST(MbimSplitter, KeepsAPartialMessageUntilItsRest) {
    const Bytes done = mbimtest::commandDone(5, kBasicConnect, 3, 0, Bytes(8, 1));
    MessageSplitter splitter;
    splitter.feed(std::span<const uint8_t>(done).first(30));
    EXPECT_FALSE(splitter.next());
    EXPECT_EQ(splitter.buffered(), 30u);
    splitter.feed(std::span<const uint8_t>(done).subspan(30));
    const auto m = splitter.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->transaction, 5u);
    EXPECT_EQ(splitter.discarded(), 0u);
}

TEST(MbimFragments, JoinInOrderAndDropWhatComesOutOfOrder) {
    Bytes buffer(300);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i);
    auto messages = [](const Bytes &stream) {
        MessageSplitter s;
        s.feed(stream);
        std::vector<Message> out;
        while (auto m = s.next()) out.push_back(*m);
        return out;
    };
    auto whole = messages(mbimtest::commandDone(7, kBasicConnect, 1, 0, buffer, 3));
    ASSERT_EQ(whole.size(), 3u);

    // In order, with a one-fragment indication between: the command as one message.
    {
        FragmentAssembler a;
        EXPECT_FALSE(a.add(whole[0]));
        const auto between = messages(mbimtest::commandDone(0, kBasicConnect, 11, 0, Bytes(4), 1, kIndicateStatus));
        EXPECT_TRUE(a.add(between[0]));
        EXPECT_FALSE(a.add(whole[1]));
        const auto joined = a.add(whole[2]);
        ASSERT_TRUE(joined);
        const auto done = commandDone(*joined);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->transaction, 7u);
        EXPECT_EQ(done->cid, 1u);
        EXPECT_EQ(done->buffer, buffer);
        EXPECT_FALSE(a.pending());
    }
    // Out of order, a repeated fragment, another transaction's: nothing, then a
    // complete run works again.
    {
        FragmentAssembler a;
        EXPECT_FALSE(a.add(whole[0]));
        EXPECT_FALSE(a.add(whole[2]));
        EXPECT_FALSE(a.add(whole[1]));
        EXPECT_FALSE(a.pending());
        auto other = whole[1];
        other.transaction = 8;
        EXPECT_FALSE(a.add(whole[0]));
        EXPECT_FALSE(a.add(other));
        EXPECT_FALSE(a.add(whole[2]));
        for (const auto &m : whole) {
            const auto joined = a.add(m);
            EXPECT_EQ(bool(joined), &m == &whole.back());
        }
    }
}

TEST(MbimFragments, ACommandDoneWhoseBufferRunsPastItIsRefused) {
    auto bytes = mbimtest::commandDone(1, kBasicConnect, 1, 0, Bytes(8));
    bytes[44] = 9;  // buffer length 9 of the 8 there
    MessageSplitter s;
    s.feed(bytes);
    const auto m = s.next();
    ASSERT_TRUE(m);
    EXPECT_FALSE(commandDone(*m));
    bytes[44] = 8;
    s.feed(bytes);
    EXPECT_TRUE(commandDone(*s.next()));
}

TEST(MbimStrings, Utf16Decoding) {
    struct Row {
        Bytes in;
        std::optional<std::string> want;
    };
    const std::vector<Row> rows = {
        {mbimtest::utf16("26201"), "26201"},
        {{0x41, 0x00, 0x00, 0x00, 0x42, 0x00}, "A"},               // NUL counted in
        {{0xe4, 0x00, 0xac, 0x20}, "\xc3\xa4\xe2\x82\xac"},         // U+00E4, U+20AC
        {{0x3d, 0xd8, 0x01, 0xde}, "\xf0\x9f\x98\x81"},             // a surrogate pair
        {{0x41, 0x00, 0x42}, std::nullopt},                         // odd size
        {{0x3d, 0xd8, 0x41, 0x00}, std::nullopt},                   // high without low
        {{0x3d, 0xd8}, std::nullopt},                               // high at the end
        {{0x01, 0xde, 0x41, 0x00}, std::nullopt},                   // low alone
        {{}, ""},
    };
    for (const auto &row : rows) EXPECT_EQ(utf16ToUtf8(row.in), row.want);
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16("/dev/cdc-wdm0 \xc3\xa4\xf0\x9f\x98\x81")), "/dev/cdc-wdm0 \xc3\xa4\xf0\x9f\x98\x81");
}

TEST(MbimInfoBuffer, PairsAndArraysInsideTheirBytesOnly) {
    const Bytes buffer = mbimtest::Info().u32(7).str("abc").none().u64(0x1122334455667788ull).build();
    const InfoReader r(buffer);
    EXPECT_EQ(r.u32(0), 7u);
    EXPECT_EQ(r.string(4), "abc");
    EXPECT_EQ(r.string(12), "");
    EXPECT_EQ(r.u64(20), 0x1122334455667788ull);
    EXPECT_FALSE(r.u32(buffer.size() - 3));
    EXPECT_FALSE(r.u64(SIZE_MAX - 2));

    struct Row {
        uint32_t offset, size;
        bool ok;
    };
    for (const auto &row : std::vector<Row>{{28, 6, true},
                                            {28, 7, true},  // in bounds; odd, so no string
                                            {28, 9, false},
                                            {0xFFFFFFF0u, 0x20, false},
                                            {4, 0xFFFFFFFFu, false},
                                            {36, 0, true}}) {
        Bytes b = buffer;
        for (size_t i = 0; i < 4; ++i) {
            b[4 + i] = static_cast<uint8_t>(row.offset >> (8 * i));
            b[8 + i] = static_cast<uint8_t>(row.size >> (8 * i));
        }
        EXPECT_EQ(bool(InfoReader(b).pair(4)), row.ok) << row.offset << "," << row.size;
    }

    // Elements' strings count from each element's start.
    std::vector<mbimtest::Info> elements(3);
    for (uint32_t i = 0; i < 3; ++i) elements[i].str("cell" + std::to_string(i)).u32(100 + i);
    const Bytes area = mbimtest::Info::array(elements);
    const Bytes outer = mbimtest::Info().u32(1).data(area).build();
    const auto cells = InfoReader(outer).structArray(4, 12, {0});
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*cells)[i].string(0), "cell" + std::to_string(i));
        EXPECT_EQ((*cells)[i].u32(8), 100 + i);
    }
    // A count the bytes cannot hold (72 after the count, at least 12 each).
    Bytes tooMany = outer;
    tooMany[12] = 7;
    EXPECT_FALSE(InfoReader(tooMany).structArray(4, 12, {0}));
    EXPECT_FALSE(InfoReader(outer).structArray(4, 0));
}

TEST(MbimRequests, Layouts) {
    EXPECT_EQ(openMessage(1), (Bytes{1, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0}));
    EXPECT_EQ(closeMessage(9), (Bytes{2, 0, 0, 0, 12, 0, 0, 0, 9, 0, 0, 0}));
    const Bytes query = commandMessage(3, kBasicConnect, 11, false, Bytes{1, 2, 3, 4});
    ASSERT_EQ(query.size(), 52u);
    EXPECT_EQ(query[4], 52);
    EXPECT_EQ(query[12], 1);  // one fragment
    EXPECT_EQ(query[16], 0);  // the first
    EXPECT_EQ(Bytes(query.begin() + 20, query.begin() + 36), Bytes(kBasicConnect.begin(), kBasicConnect.end()));
    EXPECT_EQ(query[36], 11);
    EXPECT_EQ(query[40], 0);  // query
    EXPECT_EQ(query[44], 4);
    EXPECT_EQ(commandMessage(3, kProxyControl, 1, true)[40], 1);  // set
}
